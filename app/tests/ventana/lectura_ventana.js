// Drives the reader of the real page as a user would (window.__lectura: {id, otro}, the document with gapped
// and repeated ords and a second one), with clicks and keys sent through the window system and the desktop
// clipboard read back by the test program, and reports each step through the "lectura" message handler:
// the skip link, the four ways of citing, the note dialog, turning pages, opening search hits deep in
// long units, the citation dialog and the export menu at two widths, and a library search after a search
// of one document. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('lectura', () => paso, 20000);
  const pedido = window.__lectura;
  if (!conductor || !pedido) return;
  const { decir, pedir, esperar, hasta, uno, todos, pulsarDeVerdad, tecla, boton, escribir, falla, comprobar } = conductor;

  const portapapeles = () => pedir({ portapapeles: 'leer' });
  const ponerPortapapeles = (texto) => pedir({ portapapeles: 'poner', texto });
  const invocar = (nombre, argumentos) => window.__nerith.invocar(nombre, argumentos);
  const hoja = () => uno('.capa-texto .hoja');
  const avisos = () => todos('.avisos .aviso span').map((s) => s.textContent);
  const cortar = (texto) => texto.replace(/\s+/g, ' ').trim();
  const dentroDe = (a, b) => a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  const seCortan = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

  // The notice of the citation copied, and the clipboard read back.
  async function citaCopiada(que) {
    const aviso = await hasta(`el aviso de la cita (${que})`, () => avisos().find((t) => t.startsWith('Cita copiada: ')));
    const leido = await portapapeles();
    return { cita: aviso.slice('Cita copiada: '.length), leido };
  }
  // Before each copy: another program's text on the clipboard, and no notice left.
  async function limpiarPortapapeles(que) {
    const r = await ponerPortapapeles(`antes de ${que}`);
    comprobar(r.puesto, 'xclip no pudo poner el texto previo');
    for (const b of todos('.avisos .aviso button.icono')) b.click();
    await hasta('los avisos cerrados', () => avisos().length === 0);
  }

  async function saltoAlContenido() {
    paso = 'enlace de salto';
    await hasta('el texto de la unidad', () => hoja());
    const antes = location.hash;
    uno('a.saltar').focus();
    tecla('Return');
    await hasta('el foco en el contenido', () => document.activeElement && document.activeElement.id === 'contenido');
    await esperar(300);
    comprobar(location.hash === antes, `la dirección cambió a ${location.hash}`);
    comprobar(hoja(), 'el lector se fue');
    decir({ paso, direccion: location.hash, foco: document.activeElement.id });
  }

  async function citar() {
    const resultados = {};
    // 1. The cite button of the bar.
    paso = 'botón citar';
    await limpiarPortapapeles(paso);
    pulsarDeVerdad(boton('Copiar la cita'));
    let { cita, leido } = await citaCopiada(paso);
    comprobar(leido.UTF8_STRING === cita, `el portapapeles tiene «${leido.UTF8_STRING}», no «${cita}»`);
    comprobar(leido['text/plain'] === cita, `text/plain tiene «${leido['text/plain']}»`);
    resultados.porBoton = cita;
    await esperar(400);

    // 2. The key "c", with the focus on the page.
    paso = 'tecla c';
    await limpiarPortapapeles(paso);
    document.activeElement && document.activeElement.blur && document.activeElement.blur();
    tecla('c');
    ({ cita, leido } = await citaCopiada(paso));
    comprobar(leido.UTF8_STRING === cita, `el portapapeles tiene «${leido.UTF8_STRING}»`);
    resultados.porTecla = cita;

    // 3. A passage's cite button: the quotation with its citation, in plain text and HTML.
    paso = 'citar pasaje';
    await limpiarPortapapeles(paso);
    const pasaje = await hasta('un pasaje citable', () => uno('.capa-texto .pasaje .citar-pasaje'));
    pasaje.scrollIntoView({ block: 'center' });
    await esperar(300);
    pulsarDeVerdad(pasaje);
    ({ cita, leido } = await citaCopiada(paso));
    const texto = cortar(pasaje.closest('.pasaje').textContent);
    comprobar(leido.UTF8_STRING.startsWith('«') && leido.UTF8_STRING.endsWith(`» ${cita}`), `texto «${leido.UTF8_STRING}»`);
    comprobar(cortar(leido.UTF8_STRING).includes(texto.slice(0, 40)), 'el texto copiado no es el del pasaje');
    comprobar(leido['text/html'].startsWith('<blockquote>') && leido['text/html'].includes(`<p>${cita}</p>`), `HTML «${leido['text/html']}»`);
    comprobar(leido.TARGETS.includes('text/html'), 'sin el destino text/html');
    resultados.porPasaje = { texto: leido.UTF8_STRING.slice(0, 60), html: leido['text/html'].slice(0, 60) };

    // 4. The selection bubble.
    paso = 'citar selección';
    await limpiarPortapapeles(paso);
    const seleccion = await seleccionar();
    pulsarDeVerdad(boton('Citar la selección', uno('.burbuja-seleccion')));
    ({ cita, leido } = await citaCopiada(paso));
    comprobar(leido.UTF8_STRING === `«${cortar(seleccion)}» ${cita}`, `texto «${leido.UTF8_STRING}»`);
    resultados.porSeleccion = leido.UTF8_STRING;
    await hasta('la burbuja cerrada', () => !uno('.burbuja-seleccion'));
    decir({ paso: 'citas copiadas', ...resultados });
  }

  // Selects a piece of the unit's text by script, as a drag would, and waits for the bubble.
  async function seleccionar() {
    const pieza = await hasta('el texto de la unidad', () => todos('.capa-texto [data-o]').find((s) => (s.textContent || '').length >= 24));
    pieza.scrollIntoView({ block: 'center' });
    await esperar(200);
    const rango = document.createRange();
    rango.setStart(pieza.firstChild, 2);
    rango.setEnd(pieza.firstChild, 22);
    getSelection().removeAllRanges();
    getSelection().addRange(rango);
    const texto = getSelection().toString();
    uno('.capa-texto').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    await hasta('la burbuja', () => uno('.burbuja-seleccion'));
    return texto;
  }

  async function notaConFoco() {
    paso = 'diálogo de nota';
    await seleccionar();
    pulsarDeVerdad(boton('Nota', uno('.burbuja-seleccion')));
    await hasta('el diálogo de la nota', () => uno('dialog[open] #texto-nota'));
    await esperar(300);
    const foco = document.activeElement;
    comprobar(foco && foco.id === 'texto-nota', `el foco está en ${foco ? foco.outerHTML.slice(0, 80) : 'nada'}`);
    decir({ paso, foco: foco.id });
    tecla('Escape');
    await hasta('el diálogo cerrado', () => !uno('dialog[open]'));
  }

  async function pasarPaginas() {
    paso = 'pasar página';
    const desplazamientos = [];
    for (let i = 0; i < 3; i++) {
      const capa = uno('.capa-texto');
      const antes = hoja().dataset.unidad;
      capa.scrollTop = 600;
      await hasta('el texto desplazado', () => capa.scrollTop > 0);
      document.activeElement && document.activeElement.blur && document.activeElement.blur();
      tecla('Right');
      await hasta('la unidad siguiente', () => hoja() && hoja().dataset.unidad !== antes);
      await esperar(400);
      desplazamientos.push(uno('.capa-texto').scrollTop);
    }
    comprobar(desplazamientos.every((d) => d === 0), `la unidad siguiente se abrió en ${desplazamientos}`);
    decir({ paso, desplazamientos });
  }

  // Opens hits of passages deep in the units, by the search panel: each must open the unit that holds the
  // passage and show the marked passage inside the text pane's visible rectangle.
  async function abrirAciertos(ids) {
    paso = 'aciertos';
    if (!uno('aside.panel #q')) {
      document.activeElement && document.activeElement.blur && document.activeElement.blur();
      tecla('slash');
      await hasta('el panel de búsqueda', () => uno('aside.panel #q'));
    }
    const vistos = [];
    // Positions 2 to 8 (ords 1, 1, 7, 8, 40, 41, 1000), some twice: ten hits in all.
    const posiciones = [6, 3, 8, 7, 2, 5, 4, 6, 8, 3];
    for (const [k, posicion] of posiciones.entries()) {
      const unidad = ids[posicion - 1];
      const fragmentos = await invocar('fragmentos', { id: pedido.id, unidad });
      const hondo = fragmentos[fragmentos.length - 1 - (k % 3)];
      const palabras = hondo.text.replace(/[^\p{L}\s]/gu, ' ').split(/\s+/).filter((p) => p.length > 3);
      const consulta = palabras.slice(0, 6).join(' ');
      paso = `acierto ${k + 1}: ${hondo.id} en la posición ${posicion}`;
      const campo = uno('aside.panel #q');
      // The lexical search runs 280 ms after the last keystroke: its answer replaces the list, which must
      // then be the core's answer to the query.
      escribir(campo, consulta);
      const esperado = await invocar('buscar', { p: { ambito: pedido.id, consulta, modo: 'lexica', limite: 60, lengua: 'es' } });
      const claves = esperado.aciertos.map((a) => cortar(a.texto).replace(/^#+\s*/, '').replace(/\*/g, '')).join('\n');
      await hasta('los aciertos de la consulta', () => todos('aside.panel .resultado .fragmento').map((f) => cortar(f.textContent)).join('\n') === claves, 8000);
      const inicio = cortar(hondo.text).replace(/^#+\s*/, '').replace(/\*/g, '').slice(0, 30);
      const buscado = await hasta('el acierto del pasaje', () =>
        todos('aside.panel .resultado').find((b) => cortar(b.querySelector('.fragmento').textContent).startsWith(inicio)),
      );
      buscado.scrollIntoView({ block: 'nearest' });
      await esperar(100);
      pulsarDeVerdad(buscado);
      await hasta('la dirección del acierto', () => location.hash.endsWith(`/${posicion}?f=${encodeURIComponent(hondo.id)}`), 8000).catch(() => {
        const actual = todos('aside.panel .resultado').findIndex((x) => x.getAttribute('aria-current') === 'true');
        const indice = todos('aside.panel .resultado').indexOf(buscado);
        falla(`la dirección es ${location.hash}; el acierto ${indice} (${buscado.isConnected ? 'en la lista' : 'fuera'}), marcado ${actual}`);
      });
      const marcado = await hasta('el pasaje marcado', () => uno(`.capa-texto .pasaje.destacado[data-fragmento="${hondo.id}"]`));
      comprobar(hoja().dataset.unidad === unidad, `se abrió ${hoja().dataset.unidad}`);
      // The passage comes into view (a smooth scroll) and stays there. A failure says where the passage and
      // the pane are, and how far the pane is scrolled.
      const donde = () => {
        const a = marcado.getBoundingClientRect();
        const b = uno('.capa-texto').getBoundingClientRect();
        return `el pasaje está en ${Math.round(a.top)}..${Math.round(a.bottom)}, el panel en ${Math.round(b.top)}..${Math.round(b.bottom)}, desplazado ${Math.round(uno('.capa-texto').scrollTop)}`;
      };
      await hasta('el pasaje a la vista', () => dentroDe(marcado.getBoundingClientRect(), uno('.capa-texto').getBoundingClientRect()) && marcado, 4000).catch(() => falla(donde()));
      await esperar(600);
      comprobar(dentroDe(marcado.getBoundingClientRect(), uno('.capa-texto').getBoundingClientRect()), `el pasaje salió de la vista: ${donde()}`);
      vistos.push({ posicion, unidad, fragmento: hondo.id, desplazamiento: Math.round(uno('.capa-texto').scrollTop) });
    }
    decir({ paso: 'aciertos abiertos', vistos });
    return vistos[vistos.length - 1];
  }

  // The citation dialog: no copy button covers any text of the dialog.
  async function dialogoCitar(ancho) {
    paso = `diálogo de cita a ${ancho}`;
    pulsarDeVerdad(boton('Exportar'));
    const item = await hasta('el menú', () => todos('.menu-flotante button').find((b) => b.textContent.trim() === 'Referencia'));
    pulsarDeVerdad(item);
    const dialogo = await hasta('el diálogo de cita', () => uno('dialog[open] .cita-grande') && uno('dialog[open]'));
    await hasta('la cita, la referencia y el URI', () =>
      uno('.cita-grande', dialogo).textContent !== '…' && todos('.salida-cita .copiar', dialogo).length === 3 &&
      todos('.salida-cita pre.codigo', dialogo).every((p) => p.textContent.trim() && p.textContent !== '…') && dialogo,
    );
    await esperar(300);
    const botones = todos('.copiar', dialogo).map((b) => b.getBoundingClientRect());
    const textos = [];
    const recorrer = document.createTreeWalker(dialogo, NodeFilter.SHOW_TEXT);
    for (let nodo = recorrer.nextNode(); nodo; nodo = recorrer.nextNode()) {
      if (!nodo.textContent.trim() || nodo.parentElement.closest('button')) continue;
      const rango = document.createRange();
      rango.selectNodeContents(nodo);
      for (const r of rango.getClientRects()) if (r.width > 0 && r.height > 0) textos.push({ r, t: nodo.textContent.slice(0, 30) });
    }
    const choques = [];
    for (const b of botones) for (const { r, t } of textos) if (seCortan(b, r)) choques.push(t);
    comprobar(choques.length === 0, `los botones de copiar tapan ${JSON.stringify(choques)}`);
    decir({ paso, botones: botones.length, textos: textos.length });
    tecla('Escape');
    await hasta('el diálogo cerrado', () => !uno('dialog[open]'));
  }

  // The export menu's rows: on a wide window without the four rows for narrow ones; on a narrow window
  // with them, icon and text side by side like the other rows.
  async function menu(estrecho) {
    paso = estrecho ? 'menú estrecho' : 'menú ancho';
    pulsarDeVerdad(boton('Exportar'));
    await hasta('el menú', () => uno('.menu-flotante'));
    const filas = todos('.menu-flotante > button').filter((b) => getComputedStyle(b).display !== 'none');
    const moviles = filas.filter((b) => b.classList.contains('solo-movil'));
    comprobar(moviles.length === (estrecho ? 4 : 0), `${moviles.length} filas de móvil a la vista`);
    for (const b of filas) {
      const icono = b.querySelector('svg').getBoundingClientRect();
      const caja = b.getBoundingClientRect();
      comprobar(getComputedStyle(b).display === 'flex', `«${b.textContent}» se muestra ${getComputedStyle(b).display}`);
      comprobar(caja.height < 2 * icono.height + 16, `«${b.textContent}» ocupa ${caja.height} px de alto`);
    }
    decir({ paso, filas: filas.length, moviles: moviles.length });
    pulsarDeVerdad(boton('Exportar'));
    await hasta('el menú cerrado', () => !uno('.menu-flotante'));
  }

  // On the library screen, after a search of one document: a search of the library's field lists the new
  // query's hits.
  async function buscarBiblioteca() {
    paso = 'búsqueda en la biblioteca';
    const anterior = uno('aside.panel #q').value;
    pulsarDeVerdad(boton('Volver a la biblioteca'));
    const campo = await hasta('el campo de la biblioteca', () => uno('#q-biblioteca'));
    const fragmentos = await invocar('fragmentos', { id: pedido.otro, unidad: null });
    const palabras = fragmentos[1].text.replace(/[^\p{L}\s]/gu, ' ').split(/\s+/).filter((p) => p.length > 4);
    const consulta = `${palabras[0]} ${palabras[1]}`;
    comprobar(consulta !== anterior, 'la misma consulta');
    campo.focus();
    escribir(campo, consulta);
    tecla('Return');
    const panel = await hasta('el panel de la biblioteca', () => uno('aside.panel'));
    await hasta('los aciertos de la nueva consulta', () =>
      !uno('.progreso', panel) && uno('.susurro', panel) && todos('.resultado', panel).length > 0 && todos('.resultado .doc', panel).length > 0,
    );
    // The list is the core's answer to the new query in the library (asked again here, a second search).
    const esperado = await invocar('buscar', { p: { ambito: 'biblioteca', consulta, modo: 'lexica', limite: 60, lengua: 'es' } });
    const citas = todos('.resultado .cita', panel).map((c) => c.textContent);
    comprobar(JSON.stringify(citas) === JSON.stringify(esperado.aciertos.map((a) => a.cita)), `la lista no es la de «${consulta}»: ${citas.slice(0, 3)}`);
    const textos = todos('.resultado .fragmento', panel).map((f) => cortar(f.textContent));
    comprobar(textos.every((t, i) => t === cortar(esperado.aciertos[i].texto).replace(/^#+\s*/, '').replace(/\*/g, '')), 'otros textos');
    const cuenta = uno('.susurro', panel).textContent;
    comprobar(cuenta.startsWith(`${esperado.aciertos.length} resultado`), `la cuenta dice ${cuenta}`);
    decir({ paso, consulta, cuenta, marcas: todos('.resultado mark', panel).length });
    return consulta;
  }

  // Each check runs whatever became of the ones before: a failure is reported, its dialogs closed, and the
  // run goes on, so that one run shows every fault.
  const fallos = [];
  async function intentar(comprobacion) {
    try {
      return await comprobacion();
    } catch (e) {
      const error = String((e && e.message) || e);
      fallos.push(error);
      decir({ paso, fallo: error });
      for (const d of todos('dialog[open]')) d.close();
      await esperar(300);
      return undefined;
    }
  }

  async function correr() {
    const resumen = await invocar('abrir', { id: pedido.id });
    const ids = resumen.ids;
    const leer = async (posicion, ms) => {
      location.hash = `#/leer/${encodeURIComponent(pedido.id)}/${posicion}`;
      await hasta('el lector', () => hoja() && location.hash.includes(`/${posicion}`), ms).catch((e) => {
        falla(`${e.message} (dirección ${location.hash}, hoja ${hoja() ? hoja().dataset.unidad : 'ninguna'}, pantalla ${uno('main') ? uno('main').className : 'ninguna'})`);
      });
    };
    // The first reader waits for the page's first load of the reader's code and fonts, which two busy cores
    // have been seen to take more than the usual limit over.
    await leer(1, 60000);
    await intentar(saltoAlContenido);
    await leer(1);
    await intentar(citar);
    await intentar(notaConFoco);
    await intentar(pasarPaginas);
    await intentar(() => abrirAciertos(ids));
    await intentar(() => dialogoCitar(innerWidth));
    await intentar(() => menu(false));
    const consultaBiblioteca = await intentar(buscarBiblioteca);

    paso = 'ventana estrecha';
    await pedir({ ancho: 800 });
    await hasta('la ventana de 800 px', () => innerWidth <= 800);
    await leer(3);
    await intentar(() => dialogoCitar(innerWidth));
    await intentar(() => menu(true));
    decir({ estado: fallos.length ? 1 : 0, paso: 'hecho', fallos, consultaBiblioteca });
  }

  // The second start: the start-up script imports and opens a third document; back on the library screen,
  // the shelf lists the three documents.
  async function trasGuion() {
    paso = 'guion';
    await hasta('el lector del documento del guion', () => location.hash.startsWith('#/leer/') && hoja(), 30000);
    const abierto = decodeURIComponent(location.hash.split('/')[2]);
    pulsarDeVerdad(boton('Volver a la biblioteca'));
    await hasta('el estante', () => todos('.ficha-libro h3').length > 0 || uno('section.bienvenida'));
    await esperar(300);
    const titulos = todos('.ficha-libro h3').map((h) => h.textContent);
    comprobar(!uno('section.bienvenida'), 'la biblioteca muestra la bienvenida de una biblioteca vacía');
    comprobar(titulos.length === 3, `el estante muestra ${JSON.stringify(titulos)}`);
    decir({ estado: 0, paso, abierto, titulos });
  }

  const empezar = () => (pedido.fase === 'guion' ? trasGuion() : correr()).catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', empezar, { once: true });
  else empezar();
})();
