// Drives the real page by keyboard and clicks of the window system (window.__foco: {id}) and reports, through
// the "foco" message handler, what holds the focus after each step: the reader's main content once the
// document opens from its card, the search button once Escape in the search field closes the panel, the
// export menu's items under the arrow keys and its button after Escape, the menu's button once Escape closes
// the citation dialog opened from it (the desk's panes scrolling not while it is open, so that no scroll bar
// of theirs is drawn over it), the text pane once the note dialog closes, no tooltip left of the search
// panel's close button once a click on it closed the panel, the document's card in the library after the way
// back (with no tooltip left of the back button the pointer rested on), and the
// settings' language choice walked as a radio group (one Tab stop, the arrows moving the choice, Enter
// choosing nothing, its focus ring drawn whole). The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('foco', () => paso, 20000);
  const pedido = window.__foco;
  if (!conductor || !pedido) return;
  const { decir, pedir, hasta, esperar, uno, todos, pulsarDeVerdad, tecla, boton } = conductor;
  const describir = (el) =>
    !el || el === document.body ? 'el cuerpo de la página' : `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''} «${(el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 40)}»`;
  const vistos = {};
  // Waits until `destino()` holds the focus, and notes what held it.
  async function foco(que, destino) {
    paso = que;
    try {
      await hasta(`el foco en ${que}`, () => {
        const d = destino();
        return d && document.activeElement === d;
      });
    } finally {
      vistos[que] = describir(document.activeElement);
    }
  }

  // Waits until the view offers a tooltip where the pointer is (`ofrece`) or offers none.
  async function hastaGlobo(ofrece, que) {
    const fin = performance.now() + 20000;
    for (;;) {
      const { globo } = await pedir({ globo: true });
      if (globo === ofrece) return;
      if (performance.now() > fin) throw new Error(`${paso}: ${que} no llegó`);
      await esperar(100);
    }
  }

  async function recorrer() {
    paso = 'biblioteca';
    const tarjeta = await hasta('la ficha del documento', () => uno('.ficha-libro'));
    pulsarDeVerdad(uno('h3', tarjeta) || tarjeta);
    await hasta('el lector', () => location.hash.startsWith(`#/leer/${pedido.id}`) && uno('.capa-texto .hoja'));
    await foco('el contenido del lector', () => uno('main#contenido.nerith'));

    paso = 'búsqueda';
    pulsarDeVerdad(await hasta('el botón de buscar', () => boton('Buscar')));
    const campo = await hasta('el campo de búsqueda', () => uno('aside.panel input#q'));
    await hasta('el foco en el campo', () => document.activeElement === campo);
    tecla('Escape');
    await hasta('el panel cerrado', () => !uno('aside.panel'));
    await foco('el botón de buscar', () => boton('Buscar'));

    paso = 'menú';
    const menu = await hasta('el botón del menú', () => boton('Exportar'));
    pulsarDeVerdad(menu);
    const items = await hasta('el menú', () => {
      const i = todos('[role=menu] [role=menuitem]').filter((b) => getComputedStyle(b).display !== 'none');
      return i.length > 1 && i;
    });
    await foco('el primer elemento del menú', () => items[0]);
    tecla('Down');
    await foco('el segundo elemento del menú', () => items[1]);
    tecla('End');
    await foco('el último elemento del menú', () => items[items.length - 1]);
    tecla('Escape');
    await hasta('el menú cerrado', () => !uno('[role=menu]'));
    await foco('el botón del menú tras Escape', () => menu);

    paso = 'cita';
    pulsarDeVerdad(menu);
    const referencia = await hasta('el elemento Referencia', () => boton('Referencia', uno('[role=menu]') || document.createElement('div')));
    pulsarDeVerdad(referencia);
    await hasta('el diálogo de cita', () => uno('dialog[open] .cita-grande'));
    // The desk's panes behind the dialog scroll no more, so the web view draws no scroll bar of theirs over it,
    // and scroll again once it closes.
    const desplazables = () => todos('.mesa .facsimil, .mesa .capa-texto').map((p) => getComputedStyle(p).overflowY);
    await hasta('los paneles quietos tras el diálogo', () => desplazables().length === 2 && desplazables().every((o) => o === 'hidden'));
    tecla('Escape');
    await hasta('el diálogo cerrado', () => !uno('dialog[open]'));
    await hasta('los paneles desplazables', () => desplazables().every((o) => o === 'auto'));
    await foco('el botón del menú tras el diálogo de cita', () => menu);

    paso = 'nota';
    const pieza = await hasta('el texto de la unidad', () => todos('.capa-texto [data-o]').find((s) => (s.textContent || '').length >= 12));
    const rango = document.createRange();
    rango.setStart(pieza.firstChild, 0);
    rango.setEnd(pieza.firstChild, 12);
    getSelection().removeAllRanges();
    getSelection().addRange(rango);
    uno('.capa-texto').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    const burbuja = await hasta('la burbuja', () => uno('.burbuja-seleccion'));
    pulsarDeVerdad(await hasta('el botón de la nota', () => boton('Nota', burbuja)));
    await hasta('el campo de la nota', () => document.activeElement === uno('#texto-nota'));
    tecla('Escape');
    await hasta('el diálogo de la nota cerrado', () => !uno('dialog[open]'));
    await foco('el texto tras la nota', () => uno('main#contenido .capa-texto'));

    // The same within a screen: the search panel closed by its button, the pointer resting where the button
    // was, leaves no tooltip of it.
    paso = 'cerrar la búsqueda';
    pulsarDeVerdad(boton('Buscar'));
    const cerrar = await hasta('el botón de cerrar la búsqueda', () => uno('aside.panel') && boton('Cerrar', uno('aside.panel')));
    const c = cerrar.getBoundingClientRect();
    decir({ sobre: [c.left + c.width / 2, c.top + c.height / 2] });
    await hastaGlobo(true, 'el globo del botón de cerrar');
    pulsarDeVerdad(cerrar);
    await hasta('el panel cerrado', () => !uno('aside.panel'));
    await hastaGlobo(false, 'ningún globo donde estaba el botón de cerrar');

    // The back button's tooltip, shown while the pointer rests on it, goes with the reader: the pointer does
    // not move, and the view must not go on offering the tooltip of a button that is gone.
    paso = 'volver';
    const volver = await hasta('el botón de volver', () => boton('Volver a la biblioteca'));
    const r = volver.getBoundingClientRect();
    decir({ sobre: [r.left + r.width / 2, r.top + r.height / 2] });
    await hastaGlobo(true, 'el globo del botón de volver');
    pulsarDeVerdad(volver);
    await hasta('la biblioteca', () => uno('.ficha-libro'));
    await hastaGlobo(false, 'ningún globo en la biblioteca');
    await foco('la ficha del documento leído', () => todos('.ficha-libro').find((f) => f.dataset.entrada === pedido.id));

    // The settings' language choice, a radio group: one Tab stop on the chosen language, its focus ring drawn
    // whole, the arrows moving the choice, Enter choosing nothing, and the next Tab on the theme's group.
    paso = 'ajustes';
    pulsarDeVerdad(await hasta('el botón de los ajustes', () => boton('Ajustes')));
    await foco('el contenido de los ajustes', () => uno('main#contenido.ajustes'));
    const grupos = todos('.ajustes [role=radiogroup]');
    const radios = (g) => todos('[role=radio]', g);
    const elegido = (g) => radios(g).find((r) => r.getAttribute('aria-checked') === 'true');
    tecla('Tab');
    await foco('el idioma elegido', () => elegido(grupos[0]));
    const anillo = getComputedStyle(document.activeElement);
    if (!document.activeElement.matches(':focus-visible') || anillo.outlineStyle !== 'solid' || anillo.outlineWidth !== '2px') {
      throw new Error(`el idioma elegido no muestra el anillo del foco (${anillo.outlineStyle} ${anillo.outlineWidth})`);
    }
    if (getComputedStyle(grupos[0]).overflow !== 'visible') throw new Error('el grupo del idioma recorta el anillo del foco');
    tecla('Right');
    await foco('English, elegido con la flecha', () => elegido(grupos[0]) && elegido(grupos[0]).lang === 'en' && elegido(grupos[0]));
    await hasta('la página en inglés', () => uno('main.ajustes h1').textContent === 'Settings');
    tecla('Left');
    await foco('Español, elegido de nuevo con la flecha', () => elegido(grupos[0]) && elegido(grupos[0]).lang === 'es' && elegido(grupos[0]));
    await hasta('la página en español', () => uno('main.ajustes h1').textContent === 'Ajustes');
    tecla('Tab');
    await foco('el tema elegido, en la siguiente parada', () => elegido(grupos[1]));
    tecla('<Shift>Tab');
    await foco('el idioma elegido, de vuelta', () => elegido(grupos[0]));
    // Enter on a language that is not the chosen one (focused by the page itself) chooses nothing.
    const sistema = radios(grupos[0])[0];
    sistema.focus();
    await foco('el idioma del sistema, sin elegir', () => sistema);
    tecla('Return');
    await esperar(500);
    if (elegido(grupos[0]).lang !== 'es' || uno('main.ajustes h1').textContent !== 'Ajustes') throw new Error('Enter cambió el idioma');

    decir({ estado: 0, mensaje: 'foco recorrido', vistos });
  }

  recorrer().catch((e) => decir({ estado: 1, mensaje: String(e && e.message ? e.message : e), vistos }));
})();
