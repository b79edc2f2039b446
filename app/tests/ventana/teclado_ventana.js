// Drives the reader of the real page with keys of the window system alone (window.__teclado: {nota}): Tab
// until the text pane has the focus and shows its caret, Control+Shift+Right three times to select the
// first three words, Tab to the selection bubble, the right arrow to its third button (the note), Enter, the
// note typed key by key, Tab to the dialog's last button (save) and Enter. The page is only read, never
// acted on. Reports through the "teclado" message handler what it saw; the last record (with "estado") ends
// the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('teclado', () => paso, 20000);
  const pedido = window.__teclado;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, tecla, comprobar, describirFoco, teclaHasta: pulsar } = conductor;
  const activo = () => document.activeElement;
  const nombreDeTecla = (c) => (c === ' ' ? 'space' : c);

  async function recorrer() {
    paso = 'lector';
    const panel = await hasta('el texto de la unidad', () => {
      const p = uno('.capa-texto');
      return p && p.querySelector('[data-o]') && p;
    });

    paso = 'Tab hasta el texto';
    for (let i = 0; i < 40 && activo() !== panel; i++) {
      const antes = activo();
      await pulsar('Tab', 'el foco movido', () => activo() !== antes);
    }
    comprobar(activo() === panel, `Tab no llega al texto: el foco en ${describirFoco()}`);
    await hasta('el cursor en el texto', () => uno('.capa-texto .cursor-texto'));

    paso = 'selección';
    for (let n = 1; n <= 3; n++) {
      const antes = getSelection().toString();
      await pulsar('<Shift><Control>Right', `la palabra ${n} seleccionada`, () => getSelection().toString() !== antes);
    }
    const burbuja = await hasta('la burbuja', () => uno('.burbuja-seleccion'));
    const exacto = getSelection().toString();
    comprobar(location.hash.endsWith('/1'), `la página cambió: ${location.hash}`);

    paso = 'burbuja';
    const botones = todos('button', burbuja);
    await pulsar('Tab', 'el primer botón de la burbuja', () => activo() === botones[0]);
    await pulsar('Right', 'el segundo botón de la burbuja', () => activo() === botones[1]);
    await pulsar('Right', 'el botón de la nota', () => activo() === botones[2]);

    paso = 'nota';
    const area = await pulsar('Return', 'el campo de la nota', () => activo() === uno('dialog[open] #texto-nota') && activo());
    for (const c of pedido.nota) tecla(nombreDeTecla(c));
    await hasta('la nota escrita', () => area.value === pedido.nota, 10000);
    const pie = todos('dialog[open] .dialogo-pie button');
    const guardar = pie[pie.length - 1];
    await pulsar('Tab', 'el primer botón del pie', () => activo() === pie[0]);
    await pulsar('Tab', 'el botón de guardar', () => activo() === guardar);
    await pulsar('Return', 'la nota guardada', () => !uno('dialog[open]') && uno('mark.subrayado[data-nota]'));
    await hasta('el foco de vuelta en el texto', () => activo() === panel);

    decir({ estado: 0, mensaje: 'nota por teclado', exacto, marcado: uno('mark.subrayado[data-nota]').textContent });
  }

  recorrer().catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
})();
