// Walks a whole document in the real page (window.__recorrido: {id, vista, ancho, unidades, consulta,
// paneles, tamanos}), so that every unit is laid out as the user would have it, and reports through the "recorrido"
// message handler: in the window `ancho` pixels wide and the reader's view `vista`, it opens the first unit
// of `unidades` and pages to the last with the right-arrow key of the window system; on each unit of
// `paneles` it opens and closes the search panel (a hit opened, then closed by its button and again by
// Escape), the document panel on each of its tabs (the wheel turned over each, which must never scroll the
// page), the ask panel, the citation dialog and the keyboard help; with `tamanos` it first does the same with
// the document panel of the generated document, whose figures are web images waiting for consent, lays the
// document's second unit out at each reading size of that range, then checks the library screen's layout
// and keys with the document in a collection and in a library search. After every
// step the page is laid out at once and drawn, and the unit shown is told to the test program ({"en"}),
// which fails the run, naming it, if the view's web process ends. The last record (with "estado") ends the
// run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('recorrido', () => paso, 20000);
  const pedido = window.__recorrido;
  if (!conductor || !pedido) return;
  const { decir, esperar, hasta, uno, todos, tecla, rueda, boton, escribir, comprobar, anchoDeVentana } = conductor;
  const cuadro = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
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
  // The unit `n` shown, looked for every 10 ms: a page turn takes a few of them, and a whole walk hundreds.
  async function llega(n, que, ms = 20000) {
    const fin = performance.now() + ms;
    while (!mostrada(n)()) {
      if (performance.now() > fin) throw new Error(`${paso}: ${que} no llegó`);
      await esperar(10);
    }
  }

  async function irA(n) {
    decir({ en: `hacia la unidad ${n}, vista ${pedido.vista}, ${innerWidth} px` });
    location.hash = `#/leer/${pedido.id}/${n}`;
    await llega(n, `la unidad ${n}`);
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
      await llega(n, `la unidad ${n} tras la flecha`);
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

  // The wheel turned over the side panel's body, down past its end: the body scrolls its own content, the
  // page itself never scrolls (the reader's bar stays at the window's top). A hidden text laid out outside
  // the box that scrolls it once made the page taller than the window, and the wheel then took the bar away.
  async function ruedaEnPanel(que) {
    const cuerpo = uno('.panel-cuerpo', panel());
    const barra = uno('.nerith > .barra');
    const raiz = document.scrollingElement;
    const recorrido = cuerpo.scrollHeight - cuerpo.clientHeight;
    // Until the wheel's scrolling has settled.
    const quieto = async () => {
      for (let antes = -1; antes !== cuerpo.scrollTop + raiz.scrollTop; ) {
        antes = cuerpo.scrollTop + raiz.scrollTop;
        await esperar(150);
      }
    };
    cuerpo.scrollTop = 0;
    await cuadro();
    // Down to the body's end, then a few notches more once it is there (a new turn of the wheel, which a
    // body at its end would pass on to the page).
    rueda(cuerpo, Math.min(120, Math.ceil(Math.max(0, recorrido) / 40) + 2));
    if (recorrido > 1) await hasta(`${que}: el panel movido por la rueda`, () => cuerpo.scrollTop > 0);
    await quieto();
    rueda(cuerpo, 6);
    await quieto();
    comprobar(raiz.scrollTop === 0 && barra.getBoundingClientRect().top === 0,
      `${que}: la rueda sobre el panel movió la página ${raiz.scrollTop} px (la barra a ${barra.getBoundingClientRect().top} px)`);
    comprobar(raiz.scrollHeight <= raiz.clientHeight,
      `${que}: la página mide ${raiz.scrollHeight} px en una ventana de ${raiz.clientHeight}`);
  }

  // The document panel on each of its tabs, the wheel turned over each once its content is there, then
  // closed by Escape.
  async function pestanasDelDocumento() {
    soltarFoco();
    tecla('f');
    await hasta('el panel del documento', () => panel() && uno('[role="tab"]', panel()));
    for (const pestana of todos('[role="tab"]', panel())) {
      const nombre = pestana.textContent.trim();
      pestana.click();
      await hasta(`la pestaña ${nombre}`, () => pestana.getAttribute('aria-selected') === 'true');
      await hasta(`el contenido de la pestaña ${nombre}`, () => !uno('.panel-cuerpo .progreso', panel()), 30000);
      await asentado(`pestaña ${nombre}`);
      await ruedaEnPanel(`la pestaña ${nombre}`);
    }
    soltarFoco();
    tecla('Escape');
    await cerrado('el panel del documento');
  }

  // 2. Each side panel and dialog opened and closed on unit `n`.
  async function paneles(n) {
    paso = `paneles en la unidad ${n}`;
    await irA(n);

    paso = `paneles en la unidad ${n}: búsqueda`;
    await buscarYCerrar(palabraDe());

    paso = `paneles en la unidad ${n}: documento`;
    await pestanasDelDocumento();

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

  // With the generated document: its figures are web images, shown as places to consent to load them.
  async function figurasWeb() {
    paso = 'las figuras de la web';
    await irA(1);
    soltarFoco();
    tecla('f');
    await hasta('el panel del documento', () => panel() && uno('[role="tab"]', panel()));
    const figuras = todos('[role="tab"]', panel()).find((p) => p.textContent.startsWith('Figuras'));
    figuras.click();
    await hasta('las figuras', () => todos('.panel-cuerpo ol.resultados > li', panel()).length === 3);
    comprobar(todos('.panel-cuerpo button', panel()).filter((b) => b.textContent.startsWith('Cargar desde')).length === 3,
      'las figuras de la web no esperan a que se consienta cargarlas');
    soltarFoco();
    tecla('Escape');
    await cerrado('el panel del documento');
    await pestanasDelDocumento();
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

  const describir = (el) => (el ? `${el.tagName.toLowerCase()}.${el.className.baseVal ?? el.className}` : 'nada');

  // 4. The library screen with the document in a collection: the rail's buttons with their icon beside
  // their label, the card's collection menu drawn whole over everything, the collection's tools each on one
  // line, a library search whose hits keep their sources beside the (long) title, and Escape in the search
  // field closing the panel, then emptying the field.
  async function biblioteca() {
    paso = 'la biblioteca';
    const obra = (await window.__nerith.invocar('biblioteca', {})).find((e) => e.id === pedido.id);
    await window.__nerith.invocar('guardar_coleccion', { c: { id: 'c0a1b2c3', nombre: 'Manuales de sistemas', items: [obra.source_sha256] } });
    for (const [id, nombre] of [['c0a1b2c4', 'Lecturas pendientes'], ['c0a1b2c5', 'Para citar en la tesis']])
      await window.__nerith.invocar('guardar_coleccion', { c: { id, nombre, items: [] } });
    location.hash = '#/';
    const ficha = await hasta('la ficha', () => uno('.ficha-libro'));
    await asentado('la biblioteca');

    // The rail (wide windows only): each button's label right after its icon.
    for (const b of todos('.rail > .boton').filter((x) => x.offsetWidth > 0)) {
      const icono = uno('svg', b).getBoundingClientRect();
      const texto = [...b.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      const rango = document.createRange();
      rango.selectNodeContents(texto);
      const hueco = rango.getBoundingClientRect().left - icono.right;
      comprobar(hueco >= 0 && hueco <= 16, `«${b.textContent.trim()}» tiene su texto a ${Math.round(hueco)} px del icono`);
    }

    // The card's collection menu: every point of it is the menu's, none the thumbnail's or another card's.
    paso = 'el menú de colecciones de la ficha';
    const mas = await hasta('el botón de colecciones', () => boton('Añadir a una colección', ficha));
    mas.click();
    const menu = await hasta('el menú', () => uno('[role="menu"]', ficha));
    await hasta('las tres colecciones del menú', () => todos('[role="menuitemcheckbox"]', menu).length === 3);
    await asentado('el menú de colecciones');
    const caja = menu.getBoundingClientRect();
    for (const fy of [0.05, 0.3, 0.5, 0.7, 0.95]) {
      for (const fx of [0.05, 0.5, 0.95]) {
        const el = document.elementFromPoint(caja.left + fx * caja.width, caja.top + fy * caja.height);
        comprobar(el && menu.contains(el), `el menú queda tapado en (${fx}, ${fy}) por ${describir(el)}`);
      }
    }
    boton('Cerrar', menu).click();
    await hasta('el menú cerrado', () => !uno('[role="menu"]', ficha));

    paso = 'la colección';
    location.hash = '#/c/c0a1b2c3';
    const exportar = await hasta('la colección', () => boton('Exportar colección (.tolml.json)'));
    await asentado('la colección');
    const alto = parseFloat(getComputedStyle(exportar).lineHeight) * 1.5 + 16;
    comprobar(exportar.offsetHeight <= alto, `el botón de exportar ocupa ${exportar.offsetHeight} px de alto`);
    const orden = uno('#orden');
    comprobar(orden.scrollWidth <= orden.clientWidth + 1, `la lista del orden se recorta (${orden.clientWidth} px)`);

    const campo = uno('#q-biblioteca');
    campo.focus();
    escribir(campo, 'núcleo');
    campo.form.requestSubmit();
    await hasta('los aciertos de la biblioteca', () => todos('aside.panel .resultado .doc').length > 0, 15000);
    await asentado('aciertos de la biblioteca');
    for (const acierto of todos('aside.panel .resultado')) {
      const [doc, via, cita] = ['.doc', '.via', '.cita'].map((c) => uno(c, acierto).getBoundingClientRect());
      comprobar(Math.abs(via.top - doc.top) < doc.height, `las fuentes de «${uno('.cita', acierto).textContent}» van en otra línea que el título`);
      comprobar(cita.right <= acierto.getBoundingClientRect().right + 1, 'la cita sale del panel');
    }
    campo.focus();
    tecla('Escape');
    await hasta('el panel cerrado por Escape', () => !panel());
    comprobar(document.activeElement === campo && campo.value === 'núcleo', 'Escape cerró el panel pero el campo no quedó igual');
    tecla('Escape');
    await hasta('el campo vaciado por Escape', () => campo.value === '');
  }

  (async () => {
    try {
      await hasta('el arranque de la página', () => document.documentElement.dataset.arranque);
      await anchoDeVentana(pedido.ancho);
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
      if (pedido.tamanos) {
        await figurasWeb();
        await tamanos(pedido.tamanos);
        await biblioteca();
      }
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
