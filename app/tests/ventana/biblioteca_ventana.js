// Drives the library screen of the real page as a user would, step by step (with a look at the reader's
// document panel on the way), and reports each step and the
// outcome to the test program through the "biblioteca" message handler. The program answers the open and
// save dialogs and the page's file chooser. Runs as a user script once the page document is parsed.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('biblioteca', () => paso, 15000);
  if (!conductor) return;
  const { decir, esperar, hasta, uno, todos } = conductor;
  const boton = (texto) => todos('button').find((b) => b.textContent.trim() === texto || b.getAttribute('aria-label') === texto);
  function escribir(campo, valor) {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(campo, valor);
    campo.dispatchEvent(new Event('input', { bubbles: true }));
  }
  // A click the page takes for the user's own: the program sends it through the window system.
  function pulsarDeVerdad(el) {
    const r = el.getBoundingClientRect();
    decir({ pulsar: [r.left + r.width / 2, r.top + r.height / 2] });
  }
  const rail = () => todos('.rail > button').map((b) => b.textContent.trim());
  const titulos = () => todos('.ficha-libro h3').map((h) => h.textContent);

  async function recorrer() {
    paso = 'bienvenida';
    await hasta('la bienvenida de una biblioteca vacía', () => uno('section.bienvenida'));

    paso = 'importar';
    uno('.bienvenida .boton.tinta').click(); // the program answers the open dialog with the document
    // One document imported: the page goes to the reader; the library is one step back.
    await hasta('la ruta del lector', () => location.hash.startsWith('#/leer/'));
    const id = decodeURIComponent(location.hash.split('/')[2]);
    decir({ paso, id });

    paso = 'panel del documento';
    const ficha = await hasta('el botón de la ficha', () => uno('button[aria-label="Ficha"][aria-pressed]'));
    ficha.click();
    await hasta('las pestañas', () => uno('aside.panel [role=tablist]'));
    const pestanas = todos('aside.panel [role=tab]');
    const nombres = pestanas.map((p) => p.textContent);
    // The record validates the file: the document's profile asks for vectors it lacks, a warning.
    const sellos = await hasta('el informe de validación', () => {
      const s = todos('aside.panel .bloque .sello').map((x) => x.textContent);
      return s.includes('W100') ? s : null;
    });
    pestanas[1].click();
    const secciones = await hasta('las secciones', () => {
      const l = todos('aside.panel .indice > li button');
      return l.length ? l.map((b) => b.textContent) : null;
    });
    pestanas[2].click();
    const figuras = await hasta('las figuras', () => {
      const l = todos('aside.panel ol.resultados > li .etiqueta');
      return l.length ? l.map((e) => e.textContent) : null;
    });
    // The figure's image comes from the program; the figure shows its region once the image's size is known.
    const dibujada = await hasta('la imagen de la figura', () => {
      const marco = uno('aside.panel ol.resultados [role=img]');
      return marco && marco.querySelector('img').naturalWidth > 0 ? marco.getAttribute('style') : null;
    });
    pestanas[3].click();
    const anotaciones = await hasta('las anotaciones', () => uno('aside.panel .vacio > p')?.textContent);
    decir({ paso, pestanas: nombres, sellos, secciones, figuras, dibujada, anotaciones });
    const esperado = ['Ficha', 'Índice', 'Figuras 1', 'Anotaciones'];
    if (JSON.stringify(nombres) !== JSON.stringify(esperado)) throw new Error(`${paso}: pestañas ${nombres}`);
    location.hash = '#/';
    await hasta('la ficha importada', () => titulos().length === 1);

    paso = 'nueva colección';
    boton('Nueva colección').click();
    const campo = await hasta('el campo del nombre', () => uno('#nombre-col'));
    if (document.activeElement !== campo) throw new Error(`${paso}: el campo no tiene el foco`);
    escribir(campo, 'Tesis');
    await esperar(50);
    uno('.dialogo-pie .boton.tinta').click();
    await hasta('la colección vacía', () => location.hash.startsWith('#/c/') && uno('.estante > .vacio'));
    const coleccion = decodeURIComponent(location.hash.slice(4));
    decir({ paso, coleccion, rail: rail() });

    paso = 'añadir a la colección';
    boton('Toda la biblioteca 1').click();
    await hasta('la biblioteca entera', () => titulos().length === 1 && location.hash === '#/');
    uno('.ficha-libro [aria-label="Añadir a una colección"]').click();
    const casilla = await hasta('la casilla de Tesis', () =>
      todos('.ficha-libro [role=menu] [role=menuitemcheckbox]').find((l) => l.textContent === 'Tesis'),
    );
    casilla.click();
    await hasta('la colección con su obra', () => rail().includes('Tesis 1'));
    decir({ paso, rail: rail() });

    paso = 'exportar';
    boton('Tesis 1').click();
    await hasta('la colección con su ficha', () => uno('.estante-cabeza h1 em')?.textContent === 'Tesis' && titulos().length === 1);
    boton('Exportar colección (.tolml.json)').click(); // the program answers the save dialog
    await esperar(1500);
    decir({ paso });

    paso = 'reimportar';
    pulsarDeVerdad(boton('Importar colección')); // the program answers the file chooser with the exported manifest
    await hasta('la segunda colección', () => rail().filter((r) => r === 'Tesis 1').length === 2);
    const segunda = decodeURIComponent(location.hash.slice(4));
    if (segunda === coleccion) throw new Error(`${paso}: la colección importada tiene el id de la exportada`);
    await hasta('la ficha en la colección importada', () => titulos().length === 1);
    decir({ paso, coleccion: segunda, rail: rail() });

    paso = 'quitar';
    boton('Toda la biblioteca 1').click();
    await hasta('la biblioteca entera', () => location.hash === '#/' && titulos().length === 1);
    uno('.ficha-libro [aria-label="Quitar de la biblioteca"]').click();
    const pregunta = await hasta('la pregunta', () => uno('dialog[open] .dialogo-cuerpo'));
    const texto = pregunta.textContent;
    if (!texto.startsWith('¿Quitar «') || titulos().length !== 1) throw new Error(`${paso}: pregunta inesperada: ${texto}`);
    boton('Cancelar').click();
    await hasta('el diálogo cerrado', () => !uno('dialog[open]'));
    await esperar(300);
    if (titulos().length !== 1) throw new Error(`${paso}: cancelar quitó la ficha`);
    uno('.ficha-libro [aria-label="Quitar de la biblioteca"]').click();
    await hasta('la pregunta otra vez', () => uno('dialog[open] .boton.minio'));
    uno('dialog[open] .boton.minio').click();
    await hasta('la biblioteca vacía', () => uno('section.bienvenida'));
    decir({ paso, pregunta: texto, rail: rail() });
  }

  recorrer().then(
    () => decir({ estado: 0, mensaje: 'biblioteca recorrida' }),
    (e) => decir({ estado: 1, mensaje: String(e?.message ?? e), paso }),
  );
})();
