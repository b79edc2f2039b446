// Drives the reader of the real page over a page of the real manual that holds several sections
// (window.__secciones: {nota, palabras: [the word to note, the word to cite and highlight]}), with the user's
// clicks sent through the window system and the desktop clipboard read back by the test program: a note on the
// first word, the second word's selection cited and then highlighted, and the page cited with the key "c".
// Selections are made by script, as a drag would make them. The last record (with "estado") ends the run, with
// the clipboard's texts of the two citations.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('secciones', () => paso, 30000);
  const pedido = window.__secciones;
  if (!conductor || !pedido) return;
  const { decir, pedir, esperar, hasta, uno, todos, pulsarDeVerdad, tecla, boton, comprobar } = conductor;

  const avisos = () => todos('.avisos .aviso span').map((s) => s.textContent);
  const burbuja = () => uno('.burbuja-seleccion');

  // The clipboard's plain text once the notice of a copied citation shows, the notices closed before.
  async function copiada(que, copiar) {
    for (const b of todos('.avisos .aviso button.icono')) b.click();
    await hasta('los avisos cerrados', () => avisos().length === 0);
    await copiar();
    const aviso = await hasta(`el aviso de la cita (${que})`, () => avisos().find((t) => t.startsWith('Cita copiada: ')));
    const leido = await pedir({ portapapeles: 'leer' });
    const cita = aviso.slice('Cita copiada: '.length);
    comprobar(leido.UTF8_STRING.endsWith(cita), `${que}: el portapapeles tiene «${leido.UTF8_STRING}», el aviso «${cita}»`);
    return leido.UTF8_STRING;
  }

  // Selects the first `palabra` of the unit's text standing as a word, brought into view first (a scroll
  // clears the bubble), and waits for the bubble.
  async function seleccionar(palabra) {
    const patron = new RegExp(`\\b${palabra}\\b`);
    const pieza = await hasta(`«${palabra}» en el texto`, () => todos('.capa-texto [data-o]').find((s) => patron.test(s.textContent || '')));
    pieza.scrollIntoView({ block: 'center' });
    await esperar(300);
    const i = pieza.textContent.search(patron);
    const rango = document.createRange();
    rango.setStart(pieza.firstChild, i);
    rango.setEnd(pieza.firstChild, i + palabra.length);
    getSelection().removeAllRanges();
    getSelection().addRange(rango);
    comprobar(getSelection().toString() === palabra, `seleccionado «${getSelection().toString()}»`);
    uno('.capa-texto').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return hasta('la burbuja', () => burbuja());
  }

  async function recorrer() {
    const [anotada, citada] = pedido.palabras;
    paso = 'lector';
    await hasta('el texto de la unidad', () => uno('.capa-texto [data-o]'));
    // The passages are in: each block of the text has its cite button.
    await hasta('los pasajes de la unidad', () => uno('.capa-texto .pasaje .citar-pasaje'));

    paso = `nota sobre «${anotada}»`;
    pulsarDeVerdad(boton('Nota', await seleccionar(anotada)));
    const area = await hasta('el diálogo de la nota', () => uno('dialog[open] #texto-nota'));
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, pedido.nota);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    pulsarDeVerdad(todos('dialog[open] button').find((b) => b.textContent.trim() === 'Guardar'));
    await hasta('la nota guardada', () => !uno('dialog[open]') && uno('mark.subrayado[data-nota]'));

    paso = `citar «${citada}»`;
    const seleccion = await copiada(paso, async () => pulsarDeVerdad(boton('Citar la selección', await seleccionar(citada))));
    await hasta('la burbuja cerrada', () => !burbuja());

    paso = `subrayar «${citada}»`;
    pulsarDeVerdad(boton('Subrayar', await seleccionar(citada)));
    await hasta('el subrayado guardado', () => todos('mark.subrayado').some((m) => m.textContent === citada && !m.hasAttribute('data-nota')));

    paso = 'citar la página';
    const pagina = await copiada(paso, () => {
      document.activeElement && document.activeElement.blur && document.activeElement.blur();
      tecla('c');
    });
    decir({ estado: 0, mensaje: 'secciones citadas', seleccion, pagina });
  }

  recorrer().catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
})();
