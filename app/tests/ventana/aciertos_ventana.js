// Searches the library and checks that every hit names its work (window.__aciertos: {ancho, largo: the id of
// the document with long citations, titulo: its title, documentos: the library's ids, the manual's last when
// it is there}). From the library
// screen's field, then from the reader's panel widened to the whole library, each query's hits (the core's
// own answer, asked again here) are checked as they are laid out: each hit's title element holds " · " and
// the whole title of its entry, stands inside the hit and inside the panel, and shows all of its text (not cut
// short, nothing scrolled out of it), and its citation stays inside the hit. The hits of the queries together
// come from every document. Reports through the "aciertos" message handler; the last record (with "estado")
// ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('aciertos', () => paso, 20000);
  const pedido = window.__aciertos;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, comprobar, escribir, boton, esperar, anchoDeVentana } = conductor;
  const invocar = (nombre, argumentos) => window.__nerith.invocar(nombre, argumentos);
  // Words of the generated documents ("página") and, with the manual, of the manual too.
  const CONSULTAS = pedido.documentos.length > 2 ? ['página', 'paquete sistema'] : ['página'];
  const panel = () => uno('aside.panel');
  const dentro = (a, b) => a.left >= b.left - 1 && a.right <= b.right + 1 && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
  const vistos = new Set();
  let titulos = new Map();

  // The panel's hits for `consulta`, once they are the core's answer to it; then each checked.
  async function comprobarAciertos(consulta, donde) {
    paso = `${donde}: «${consulta}»`;
    const esperado = await invocar('buscar', { p: { ambito: 'biblioteca', consulta, modo: 'lexica', limite: 60, lengua: 'es' } });
    comprobar(esperado.aciertos.length > 0, `«${consulta}» no halla nada`);
    const citas = () => todos('.resultado .cita', panel() ?? document).map((c) => c.textContent);
    await hasta(`los aciertos de «${consulta}»`, () => panel() && !uno('.progreso', panel()) && JSON.stringify(citas()) === JSON.stringify(esperado.aciertos.map((a) => a.cita)), 30000);
    // Laid out once fonts and the panel's width have settled.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await document.fonts.ready;
    const caja = panel().getBoundingClientRect();
    const aciertos = todos('.resultado', panel());
    let largos = 0;
    aciertos.forEach((acierto, i) => {
      const a = esperado.aciertos[i];
      const doc = uno('.doc', acierto);
      const cita = uno('.cita', acierto);
      const quien = `el acierto ${i + 1} («${cita.textContent.slice(0, 60)}…»)`;
      comprobar(doc, `${quien} no tiene título`);
      const titulo = titulos.get(a.documento);
      comprobar(titulo && doc.textContent === ` · ${titulo}`, `${quien} dice «${doc.textContent}», no « · ${titulo}»`);
      const r = doc.getBoundingClientRect();
      const ra = acierto.getBoundingClientRect();
      comprobar(r.width > 0 && r.height > 0, `el título de ${quien} no se ve (${r.width}×${r.height})`);
      comprobar(dentro(r, ra), `el título de ${quien} sale del acierto: ${JSON.stringify(r)} fuera de ${JSON.stringify(ra)}`);
      comprobar(r.left >= caja.left - 1 && r.right <= caja.right + 1, `el título de ${quien} sale del panel`);
      comprobar(doc.scrollWidth <= doc.clientWidth + 1 && doc.scrollHeight <= doc.clientHeight + 1,
        `el título de ${quien} se recorta: ${doc.scrollWidth}×${doc.scrollHeight} en ${doc.clientWidth}×${doc.clientHeight}`);
      const estilo = getComputedStyle(doc);
      comprobar(estilo.textOverflow !== 'ellipsis' || estilo.overflowX === 'visible', `el título de ${quien} puede acabar en puntos suspensivos`);
      const rc = cita.getBoundingClientRect();
      comprobar(dentro(rc, ra), `la cita de ${quien} sale del acierto`);
      comprobar(cita.scrollWidth <= cita.clientWidth + 1, `la cita de ${quien} se recorta`);
      if (a.documento === pedido.largo) largos++;
      vistos.add(a.documento);
    });
    decir({ paso, aciertos: aciertos.length, largos, documentos: new Set(esperado.aciertos.map((a) => a.documento)).size });
  }

  // From the library screen's field: the panel opens with the library's hits.
  async function desdeLaBiblioteca() {
    paso = 'la biblioteca';
    location.hash = '#/';
    const campo = await hasta('el campo de la biblioteca', () => uno('#q-biblioteca'));
    for (const consulta of CONSULTAS) {
      campo.focus();
      escribir(campo, consulta);
      campo.form.requestSubmit();
      await comprobarAciertos(consulta, 'desde la biblioteca');
    }
  }

  // From the reader of the long document: its search panel, widened to the whole library.
  async function desdeElLector() {
    paso = 'el lector';
    location.hash = `#/leer/${pedido.largo}/1`;
    const buscar = await hasta('el botón de búsqueda del lector', () => uno('.barra') && boton('Buscar', uno('.barra')));
    if (!panel()) buscar.click();
    await hasta('el panel de búsqueda', () => panel() && uno('#q', panel()));
    // In the other order: the last list shown holds every document's hits.
    for (const consulta of [...CONSULTAS].reverse()) {
      const campo = uno('#q', panel());
      escribir(campo, consulta);
      const toda = await hasta('el botón de toda la biblioteca', () => boton('Toda la biblioteca', panel()));
      if (toda.getAttribute('aria-pressed') !== 'true') toda.click();
      campo.form.requestSubmit();
      await comprobarAciertos(consulta, 'desde el lector');
    }
  }

  (async () => {
    try {
      await hasta('el arranque de la página', () => document.documentElement.dataset.arranque);
      await anchoDeVentana(pedido.ancho);
      titulos = new Map((await invocar('biblioteca', {})).map((e) => [e.id, e.titulo]));
      comprobar(titulos.get(pedido.largo) === pedido.titulo, `el documento largo se titula «${titulos.get(pedido.largo)}»`);
      await desdeLaBiblioteca();
      await desdeElLector();
      const faltan = pedido.documentos.filter((id) => !vistos.has(id)).map((id) => titulos.get(id));
      comprobar(faltan.length === 0, `ninguna consulta halla ${faltan.join(', ')}`);
      await esperar(100);
      decir({ estado: 0, mensaje: 'cada acierto muestra su obra', anchura: innerWidth, documentos: vistos.size });
    } catch (e) {
      decir({ estado: 1, mensaje: String(e && e.message ? e.message : e) });
    }
  })();
})();
