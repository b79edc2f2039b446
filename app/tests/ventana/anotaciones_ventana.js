// Drives the reader of the real page for the annotation window test, in one of two runs of the program
// (window.__anotaciones: {fase, nota}). First run: a selection made by script in the unit's text shows the
// bubble, its note button opens the note dialog, and the note is saved. Second run, after a restart: the
// note is drawn on the text again. Each outcome goes to the test program through the "anotaciones" message
// handler; the last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('anotaciones', () => paso);
  const pedido = window.__anotaciones;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos } = conductor;

  async function anotar() {
    paso = 'texto';
    const pieza = await hasta('el texto de la unidad', () => todos('.capa-texto [data-o]').find((s) => (s.textContent || '').length >= 12));
    paso = 'selección';
    const nodo = pieza.firstChild;
    const rango = document.createRange();
    rango.setStart(nodo, 0);
    rango.setEnd(nodo, 12);
    getSelection().removeAllRanges();
    getSelection().addRange(rango);
    const exacto = getSelection().toString();
    uno('.capa-texto').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    const burbuja = await hasta('la burbuja', () => uno('.burbuja-seleccion'));
    const botones = [...burbuja.querySelectorAll('button')].map((b) => b.textContent.trim());
    decir({ paso, exacto, botones });
    paso = 'nota';
    [...burbuja.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Nota').click();
    const area = await hasta('el diálogo de la nota', () => uno('#texto-nota'));
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, pedido.nota);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    todos('dialog button').find((b) => b.textContent.trim() === 'Guardar').click();
    const marca = await hasta('el subrayado guardado', () => !uno('#texto-nota') && uno('mark.subrayado[data-nota]'));
    decir({ estado: 0, paso, exacto, marcado: marca.textContent, titulo: marca.getAttribute('title') });
  }

  async function comprobar() {
    paso = 'tras reiniciar';
    const marca = await hasta('la nota guardada', () => uno('mark.subrayado[data-nota]'), 30000);
    decir({ estado: 0, paso, marcado: marca.textContent, titulo: marca.getAttribute('title') });
  }

  const correr = () =>
    (pedido.fase === 'anotar' ? anotar() : comprobar()).catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
