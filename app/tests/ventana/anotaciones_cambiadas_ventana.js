// Drives the reader of the real page for the window test of annotations whose document's text changed, in one
// of two runs of the program (window.__anotaciones_cambiadas). First run ("anotar"): a word of the unit's text
// selected by script (its `vez`th occurrence) is noted through the bubble's note button and dialog, another
// (when given) highlighted through its highlight button. Second run ("comprobar", after the test program
// edited the unit's text in the file): the reader stops on the changed file's error page, whose "import again"
// button is clicked as a user does; in the document imported anew the moved word's mark must lie on that word
// of the new text (its `vez`th occurrence) and the replaced word's (when given) nowhere, and a click on the
// mark opens the annotations tab, which must say of the replaced one, and of it alone, that it is not found in
// this version of the text; so must the notes' Markdown export, saved from that tab through the native dialog,
// which the test program answers and whose text it hands back on request ({"leer_markdown": true}). The last
// record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('anotaciones_cambiadas', () => paso, 30000);
  const pedido = window.__anotaciones_cambiadas;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, boton, comprobar, pulsarDeVerdad, esperar, pedir } = conductor;
  const texto = () => uno('.capa-texto article');
  const marcas = () => todos('.capa-texto mark.subrayado');
  // Each annotation drawn: its id, its words and the offset in the unit's text where they start.
  const dibujadas = () => {
    const porId = new Map();
    for (const m of marcas()) {
      const pieza = m.querySelector('[data-o]');
      const ya = porId.get(m.dataset.anotacion);
      if (ya) ya.texto += m.textContent;
      else porId.set(m.dataset.anotacion, { id: m.dataset.anotacion, texto: m.textContent, o: Number(pieza?.dataset.o) });
    }
    return [...porId.values()];
  };

  // The offset of the `vez`th occurrence (from 1) of `palabra` in `t`, or -1.
  const ocurrencia = (t, palabra, vez = 1) => {
    let i = -1;
    for (let k = 0; k < vez; k++) {
      i = t.indexOf(palabra, i + 1);
      if (i < 0) break;
    }
    return i;
  };

  // Selects the `vez`th `palabra` of the text pane, as a user's drag would, and waits for the bubble.
  async function seleccionar(palabra, vez = 1) {
    const donde = await hasta(`«${palabra}» ${vez} en el texto`, () => {
      let antes = 0;
      for (const s of todos('.capa-texto [data-o]')) {
        const i = ocurrencia(s.textContent, palabra, vez - antes);
        if (i >= 0) return { pieza: s, i };
        antes += s.textContent.split(palabra).length - 1;
      }
      return null;
    });
    const nodo = donde.pieza.firstChild;
    const i = donde.i;
    const rango = document.createRange();
    rango.setStart(nodo, i);
    rango.setEnd(nodo, i + palabra.length);
    getSelection().removeAllRanges();
    getSelection().addRange(rango);
    uno('.capa-texto').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return hasta('la burbuja', () => uno('.burbuja-seleccion'));
  }

  async function anotar() {
    const { botones } = pedido;
    paso = 'la nota';
    await hasta('el texto de la unidad', texto);
    let burbuja = await seleccionar(pedido.anotar, pedido.vez);
    boton(botones.nota, burbuja).click();
    const area = await hasta('el diálogo de la nota', () => uno('#texto-nota'));
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, pedido.nota);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    boton(botones.guardar, uno('dialog[open]')).click();
    await hasta('la nota dibujada', () => !uno('#texto-nota') && dibujadas().length === 1);
    // The test program checks the range saved: the words chosen, not another copy of them.
    if (!pedido.subrayar) return { estado: 0, paso, dibujadas: dibujadas().map((d) => d.texto) };

    paso = 'el subrayado';
    burbuja = await seleccionar(pedido.subrayar);
    boton(botones.subrayar, burbuja).click();
    // The bubble stays while the highlight is not saved.
    await hasta('el subrayado guardado', () => dibujadas().length === 2 && !uno('.burbuja-seleccion'));
    const vistas = dibujadas().map((d) => d.texto).sort();
    comprobar(JSON.stringify(vistas) === JSON.stringify([pedido.anotar, pedido.subrayar].sort()), `dibujadas: ${JSON.stringify(vistas)}`);
    return { estado: 0, paso, dibujadas: vistas };
  }

  async function comprobarDeNuevo() {
    paso = 'la página de error';
    const main = await hasta('la página de error', () => uno('main#contenido.vacio'));
    const inicial = location.hash;
    await esperar(200);
    pulsarDeVerdad(todos('button', main).find((b) => b.textContent.trim() === pedido.importar));

    paso = 'el documento importado de nuevo';
    await hasta('el documento nuevo', () => location.hash !== inicial && !uno('main#contenido.vacio') && texto());
    const leido = todos('[data-o]', texto())
      .map((s) => s.textContent)
      .join('');
    comprobar(leido === pedido.texto, `el texto de la unidad es «${leido}»`);
    // The moved word's mark comes with the others: what is drawn then is all that is drawn.
    await hasta('una anotación dibujada', () => dibujadas().length > 0);
    await esperar(300);
    const vistas = dibujadas();
    const esperada = { texto: pedido.movida, o: ocurrencia(pedido.texto, pedido.movida, pedido.vez) };
    comprobar(
      vistas.length === 1 && vistas[0].texto === esperada.texto && vistas[0].o === esperada.o,
      `dibujadas ${JSON.stringify(vistas)}, no solo «${esperada.texto}» en ${esperada.o}`,
    );

    paso = 'la pestaña de anotaciones';
    pulsarDeVerdad(marcas()[0]);
    const lista = await hasta('la lista de anotaciones', () => {
      const items = todos('ol.resultados > li.afirmacion');
      return items.length === (pedido.perdida ? 2 : 1) ? items : null;
    });
    const filas = lista.map((li) => ({
      exacto: li.querySelector('.fragmento')?.textContent,
      sello: li.querySelector('.sello')?.textContent ?? null,
    }));
    const bien = filas.every((f) => (f.exacto === `«${pedido.perdida}»` ? f.sello === pedido.dicho : f.exacto === `«${pedido.movida}»` && f.sello === null));
    comprobar(bien && filas.some((f) => f.sello) === Boolean(pedido.perdida), `la pestaña muestra ${JSON.stringify(filas)}`);
    if (!pedido.perdida) return { estado: 0, paso, dibujadas: vistas, filas };

    // The Markdown export says it too: under the lost one's quotation, not found instead of its link; under
    // the moved one's, its link.
    paso = 'el Markdown';
    pulsarDeVerdad(boton(pedido.exportar));
    // Whole once it ends with its line feed: the program may be writing it when it is first seen.
    const entero = (t) => typeof t === 'string' && t.endsWith('\n');
    let md = null;
    for (let fin = performance.now() + 20000; !entero(md) && performance.now() < fin; ) {
      ({ markdown: md } = await pedir({ leer_markdown: true }));
      if (!entero(md)) await esperar(200);
    }
    comprobar(entero(md), `el Markdown no se guardó entero: ${JSON.stringify(md)}`);
    const lineas = md.split('\n');
    const bajo = (palabra) => lineas[lineas.findIndex((l) => l.startsWith(`> «${palabra}» `)) + 1];
    comprobar(
      bajo(pedido.perdida) === `> *${pedido.dicho}.*` && /^> <tolm:.*char=\d+,\d+>$/.test(bajo(pedido.movida)),
      `el Markdown dice ${JSON.stringify(md)}`,
    );
    return { estado: 0, paso, dibujadas: vistas, filas, markdown: md };
  }

  const correr = () =>
    (pedido.fase === 'anotar' ? anotar() : comprobarDeNuevo()).then(decir, (e) => decir({ estado: 1, paso, error: String(e?.message ?? e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
