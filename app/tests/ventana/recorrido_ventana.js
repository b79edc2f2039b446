// Walks a whole document in the real page (window.__recorrido: {id, vista, ancho, unidades, consulta,
// paneles, tamanos}), so that every unit is laid out as the user would have it, and reports through the "recorrido"
// message handler: in the window `ancho` pixels wide and the reader's view `vista`, it opens the first unit
// of `unidades` and pages to the last with the right-arrow key of the window system; on each unit of
// `paneles` it opens and closes the search panel (a hit opened, then closed by its button and again by
// Escape), the document panel on each of its tabs, the ask panel, the citation dialog and the keyboard help;
// with `tamanos` it lays the document's second unit out at each reading size of that range. After every
// step the page is laid out at once and drawn, and the unit shown is told to the test program ({"en"}),
// which fails the run, naming it, if the view's web process ends. The last record (with "estado") ends the
// run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('recorrido', () => paso, 20000);
  const pedido = window.__recorrido;
  if (!conductor || !pedido) return;
  const { decir, pedir, esperar, hasta, uno, todos, tecla, boton, escribir, comprobar } = conductor;
  const cuadro = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const fisica = () => uno('.capa-texto .hoja .fisica');
  const soltarFoco = () => document.activeElement && document.activeElement.blur && document.activeElement.blur();
  const inicio = performance.now();
  let total = 0;
  let visitas = 0;

  // Laid out and drawn: a dead web process ends the run here, at the unit told just before.
  async function asentado(donde) {
    decir({ en: `${donde}, vista ${pedido.vista}, ${innerWidth} px` });
    void document.body.getBoundingClientRect().height;
    await cuadro();
  }

  const mostrada = (n) => () => fisica() && fisica().textContent === `${n}/${total}` && uno('.capa-texto .hoja article');

  async function irA(n) {
    decir({ en: `hacia la unidad ${n}, vista ${pedido.vista}, ${innerWidth} px` });
    location.hash = `#/leer/${pedido.id}/${n}`;
    await hasta(`la unidad ${n}`, mostrada(n));
    await asentado(`unidad ${n}`);
  }

  // 1. Every unit of the range, one right-arrow key each.
  async function paginar([desde, hasta_]) {
    paso = `paginar de ${desde} a ${hasta_}`;
    await irA(desde);
    for (let n = desde + 1; n <= hasta_; n++) {
      decir({ en: `hacia la unidad ${n}, vista ${pedido.vista}, ${innerWidth} px` });
      soltarFoco();
      tecla('Right');
      await hasta(`la unidad ${n} tras la flecha`, mostrada(n));
      await asentado(`unidad ${n}`);
      visitas++;
    }
  }

  const panel = () => uno('aside.panel');
  async function cerrado(que) {
    await hasta(`${que} cerrado`, () => !panel() && !uno('dialog[open]'));
    await asentado(`${que} cerrado`);
  }
  // A word of the unit's own text to search for: its longest, so that it is rare.
  const palabraDe = () =>
    (todos('.capa-texto .hoja article span[data-o]').map((s) => s.textContent).join(' ').match(/\p{L}{6,}/gu) || ['documento'])
      .sort((a, b) => b.length - a.length)[0];

  // The search panel with `palabra`: its first hit opened, the panel closed by its button; opened again and
  // closed by Escape in its field. Answers the unit of the hit.
  async function buscarYCerrar(palabra) {
    soltarFoco();
    tecla('slash');
    const campo = await hasta('el campo de búsqueda', () => uno('aside.panel #q'));
    escribir(campo, palabra);
    const acierto = await hasta(`los aciertos de «${palabra}»`, () => uno('aside.panel .resultado'), 15000);
    acierto.click();
    await hasta('el acierto abierto', () => uno('.pasaje.destacado'));
    const unidad = Number(fisica().textContent.split('/')[0]);
    await asentado(`unidad ${unidad}, acierto de «${palabra}»`);
    // A narrow window closes the panel by itself to show the passage.
    if (panel()) boton('Cerrar', panel()).click();
    await cerrado(`el panel de búsqueda en la unidad ${unidad}`);
    soltarFoco();
    tecla('slash');
    await hasta('el panel de búsqueda de nuevo', () => uno('aside.panel #q'));
    uno('aside.panel #q').focus();
    tecla('Escape');
    await cerrado(`el panel de búsqueda en la unidad ${unidad} (Escape)`);
    return unidad;
  }

  // 2. Each side panel and dialog opened and closed on unit `n`.
  async function paneles(n) {
    paso = `paneles en la unidad ${n}`;
    await irA(n);

    paso = `paneles en la unidad ${n}: búsqueda`;
    await buscarYCerrar(palabraDe());

    // The document panel on each of its tabs, then closed by Escape.
    paso = `paneles en la unidad ${n}: documento`;
    soltarFoco();
    tecla('f');
    await hasta('el panel del documento', () => panel() && uno('[role="tab"]', panel()));
    for (const pestana of todos('[role="tab"]', panel())) {
      pestana.click();
      await hasta(`la pestaña ${pestana.textContent}`, () => pestana.getAttribute('aria-selected') === 'true');
      await asentado(`pestaña ${pestana.textContent.trim()}`);
    }
    soltarFoco();
    tecla('Escape');
    await cerrado('el panel del documento');

    paso = `paneles en la unidad ${n}: preguntas`;
    // The ask panel (from the bar, or the export menu on a narrow window), closed by its button.
    const preguntar = boton('Preguntar');
    if (preguntar && preguntar.offsetParent) preguntar.click();
    else {
      boton('Exportar').click();
      await hasta('el menú', () => uno('.menu-flotante'));
      todos('.menu-flotante [role="menuitem"]').find((b) => b.textContent.trim() === 'Preguntar').click();
    }
    await hasta('el panel de preguntas', () => panel());
    await asentado('panel de preguntas');
    boton('Cerrar', panel()).click();
    await cerrado('el panel de preguntas');

    paso = `paneles en la unidad ${n}: diálogos`;
    // The citation dialog from the export menu, and the keyboard help, each closed by Escape.
    boton('Exportar').click();
    await hasta('el menú', () => uno('.menu-flotante'));
    todos('.menu-flotante [role="menuitem"]').find((b) => b.textContent.trim() === 'Referencia').click();
    await hasta('el diálogo de cita', () => uno('dialog[open]'));
    await asentado('diálogo de cita');
    tecla('Escape');
    await cerrado('el diálogo de cita');
    soltarFoco();
    tecla('question');
    await hasta('la ayuda de teclado', () => uno('dialog[open]'));
    await asentado('ayuda de teclado');
    tecla('Escape');
    await cerrado('la ayuda de teclado');
    comprobar(mostrada(n)() || location.hash.startsWith(`#/leer/${pedido.id}/`), `el lector dejó el documento: ${location.hash}`);
  }

  // 3. The second unit at every reading size of the range, by quarter pixels.
  async function tamanos([de, a]) {
    paso = `tamaños de ${de} a ${a} px`;
    await irA(2);
    for (let t = de; t <= a; t += 0.25) {
      document.documentElement.style.setProperty('--tam-lectura', `${t}px`);
      await asentado(`unidad 2 a ${t} px`);
      visitas++;
    }
    // The search panel opened and closed narrows and widens the text.
    soltarFoco();
    tecla('slash');
    await hasta('el panel de búsqueda', () => uno('aside.panel #q'));
    await asentado('unidad 2 con el panel de búsqueda');
    boton('Cerrar', panel()).click();
    await cerrado('el panel de búsqueda');
  }

  (async () => {
    try {
      await hasta('el arranque de la página', () => document.documentElement.dataset.arranque);
      if (innerWidth !== pedido.ancho) {
        await pedir({ ancho: pedido.ancho });
        await hasta(`la ventana de ${pedido.ancho} px`, () => innerWidth === pedido.ancho);
      }
      location.hash = `#/leer/${pedido.id}/1`;
      await hasta('el lector', () => fisica());
      total = Number(fisica().textContent.split('/')[1]);
      const paneles_ = todos('.mesa > section').filter((s) => s.offsetWidth > 0).length;
      if (pedido.unidades) await paginar(pedido.unidades);
      let acierto = null;
      if (pedido.consulta) {
        paso = `la búsqueda de «${pedido.consulta}»`;
        acierto = await buscarYCerrar(pedido.consulta);
      }
      for (const n of pedido.paneles) await paneles(n);
      if (pedido.tamanos) await tamanos(pedido.tamanos);
      decir({
        estado: 0,
        mensaje: 'documento recorrido',
        vista: pedido.vista,
        px: innerWidth,
        paneles: paneles_,
        total,
        visitas,
        conPaneles: pedido.paneles,
        acierto,
        ms: Math.round(performance.now() - inicio),
      });
    } catch (e) {
      const mensaje = String((e && e.message) || e);
      decir({ estado: 1, mensaje: mensaje.startsWith(paso) ? mensaje : `${paso}: ${mensaje}`, px: innerWidth });
    }
  })();
})();
