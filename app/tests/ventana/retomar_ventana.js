// Drives the real page as a user coming back to what was read and searched (window.__retomar: {a, b}, a
// document of forty units and a shorter one), with clicks and keys sent through the window system, and
// reports each step through the "retomar" message handler: the first document read from unit 34 to 37 opens
// at 37 from the library, which lists it first among the recently read; words typed while a slow search
// runs stay in the field and the next Enter searches them, each Enter searching once (the timing log says
// so); a library search's hits are walked document by document; and in an 820 pixel window a hit opened
// shows its passage and the document panel covers the body. Each check runs whatever became of the ones
// before; the last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('retomar', () => paso, 20000);
  const pedido = window.__retomar;
  if (!conductor || !pedido) return;
  const { decir, pedir, esperar, hasta, uno, todos, pulsarDeVerdad, tecla, boton, escribir, falla, comprobar } = conductor;

  // A fault noted without ending its step, so that the checks after it run too.
  const fallos = [];
  const anotar = (condicion, texto) => {
    if (condicion) return;
    fallos.push(`${paso}: ${texto}`);
    decir({ paso, fallo: texto });
  };
  const invocar = (nombre, argumentos) => window.__nerith.invocar(nombre, argumentos);
  const hoja = () => uno('.capa-texto .hoja');
  const titulos = () => todos('.ficha-libro h3').map((h) => h.textContent);
  const soltarFoco = () => document.activeElement && document.activeElement.blur && document.activeElement.blur();
  const palabras = (texto) => texto.replace(/[^\p{L}\s]/gu, ' ').split(/\s+/).filter((p) => p.length > 5);
  const navegador = () => uno('.navegador-resultados .mono') && uno('.navegador-resultados .mono').textContent;
  const cuantasBusquedas = async (consulta) => (await pedir({ medidas: consulta })).medidas;
  let ids = [];
  let entradas = [];
  const titulo = (id) => entradas.find((e) => e.id === id).titulo;
  // The reader of the first document shows the unit at `posicion` (the documents' unit ids are alike).
  const enUnidad = (posicion) => () =>
    hoja() && hoja().dataset.unidad === ids[posicion - 1] && uno('.titulo-doc') && uno('.titulo-doc').textContent === titulo(pedido.a);

  // The panel has drawn the answer to `consulta`: not busy, its status line answering that query.
  const respondido = (consulta) => () => {
    const panel = uno('aside.panel');
    if (!panel || uno('.panel-cuerpo[aria-busy="true"]', panel)) return null;
    const linea = uno('.susurro', panel);
    // The status line names the query its result answers (a page without that name is taken at its word).
    const de = linea && linea.getAttribute('data-consulta');
    return linea && (de === null || de === consulta) && panel;
  };
  // Waits for it, or fails saying what the panel shows.
  function respuesta(consulta, ms = 8000) {
    return hasta(`la respuesta a «${consulta}»`, respondido(consulta), ms).catch((e) => {
      const panel = uno('aside.panel');
      const linea = panel && uno('.susurro', panel);
      const estado = panel
        ? `campo «${uno('#q', panel) ? uno('#q', panel).value : '-'}», ocupado ${uno('.panel-cuerpo', panel).getAttribute('aria-busy')}, ` +
          `línea «${linea ? linea.textContent : '-'}» de «${linea ? linea.getAttribute('data-consulta') : '-'}», ` +
          `aviso «${uno('.aviso-busqueda', panel) ? uno('.aviso-busqueda', panel).textContent : ''}»`
        : 'sin panel';
      throw new Error(`${e.message}: ${estado}`);
    });
  }

  async function volverABiblioteca() {
    pulsarDeVerdad(boton('Volver a la biblioteca'));
    await hasta('el estante', () => titulos().length === 2);
  }

  async function abrirFicha(id, que) {
    const ficha = await hasta(`la ficha de ${que}`, () => todos('.ficha-libro').find((f) => f.querySelector('h3').textContent === titulo(id)));
    ficha.scrollIntoView({ block: 'nearest' });
    await esperar(200);
    pulsarDeVerdad(ficha.querySelector('h3'));
    await hasta(`el lector de ${que}`, () => location.hash.startsWith(`#/leer/${id}`) && hoja());
  }

  // 1. Read from 34 to 37, back to the library: the card opens at 37, and the document comes first.
  async function retomar() {
    paso = 'retomar la lectura';
    await abrirFicha(pedido.a, 'el documento largo');
    location.hash = `#/leer/${pedido.a}/34`;
    await hasta('la unidad 34', enUnidad(34));
    for (let p = 35; p <= 37; p++) {
      await esperar(800);
      soltarFoco();
      tecla('Right');
      await hasta(`la unidad ${p}`, enUnidad(p));
    }
    // The reader records the unit shown 600 ms after it shows; asked until then, and twenty seconds at most.
    const fin = performance.now() + 20000;
    let guardada;
    do {
      await esperar(300);
      guardada = (await invocar('biblioteca', {})).find((e) => e.id === pedido.a).ultimaUnidad;
    } while (guardada !== 37 && performance.now() < fin);
    comprobar(guardada === 37, `biblioteca.json guarda ${guardada}`);
    await volverABiblioteca();
    await hasta('el documento leído primero entre los leídos hace poco', () => titulos()[0] === titulo(pedido.a)).catch(() =>
      falla(`el estante muestra ${JSON.stringify(titulos())}`),
    );
    const estante = titulos();
    await abrirFicha(pedido.a, 'el documento leído');
    await esperar(300);
    const total = uno('.folio-nav .total').textContent;
    comprobar(hoja().dataset.unidad === ids[36] && location.hash === `#/leer/${pedido.a}/37`, `se abrió ${location.hash} (${total})`);
    decir({ paso, guardada, direccion: location.hash, total, estante });
  }

  // A search seen under way and then answered.
  async function buscado(consulta) {
    await hasta(`la búsqueda de «${consulta}» en curso`, () => uno('aside.panel .panel-cuerpo[aria-busy="true"]'), 4000);
    return respuesta(consulta);
  }

  // 3. Enter searches once; words typed while a slow search runs stay, and the next Enter searches them.
  async function buscarLento() {
    paso = 'búsqueda lenta';
    location.hash = `#/leer/${pedido.a}/5`;
    await hasta('la unidad 5', enUnidad(5));
    // Three queries of two words each, from passages of their own.
    const fragmentos = await invocar('fragmentos', { id: pedido.a, unidad: null });
    const [c, a, b] = [3, 9, 15].map((i) => [...new Set(palabras(fragmentos[i].text))].slice(0, 2).join(' '));
    soltarFoco();
    tecla('slash');
    const campo = await hasta('el panel de búsqueda', () => uno('aside.panel #q'));
    await pedir({ retraso: 1500 });
    // Lexical: the words typed, then Enter at once.
    campo.focus();
    escribir(campo, c);
    tecla('Return');
    await buscado(c);
    await esperar(800);
    const deC = await cuantasBusquedas(c);
    anotar(deC === 1, `«${c}» se buscó ${deC} veces con un Enter`);
    // Semantic: Enter, and other words typed while the search runs.
    pulsarDeVerdad(boton('Semántica'));
    await buscado(c);
    campo.focus();
    escribir(campo, a);
    tecla('Return');
    await hasta('la búsqueda en curso', () => uno('aside.panel .panel-cuerpo[aria-busy="true"]'));
    escribir(campo, b);
    await hasta('la búsqueda acabada', () => uno('aside.panel .panel-cuerpo[aria-busy="false"]'), 8000);
    await esperar(300);
    anotar(campo.value === b, `el campo dice «${campo.value}», no «${b}»`);
    if (campo.value !== b) escribir(campo, b);
    tecla('Return');
    await respuesta(b);
    await esperar(500);
    const [deA, deB] = [await cuantasBusquedas(a), await cuantasBusquedas(b)];
    comprobar(deA === 1 && deB === 1, `búsquedas en el registro: «${a}» ${deA}, «${b}» ${deB}`);
    await pedir({ retraso: 0 });
    pulsarDeVerdad(boton('Léxica'));
    await hasta('el modo léxico', () => boton('Léxica').getAttribute('aria-pressed') === 'true');
    await esperar(500);
    decir({ paso, consultas: { [c]: deC, [a]: deA, [b]: deB }, campo: campo.value });
  }

  // 4. The hits of a library search, walked in each document: from a hit of the first document next to one
  // of the other in the list, "n" (or "N") goes to the first document's next (or previous) hit.
  async function aciertosDeBiblioteca() {
    paso = 'aciertos de la biblioteca';
    const [enA, enB] = await Promise.all([pedido.a, pedido.b].map((id) => invocar('fragmentos', { id, unidad: null })));
    const deB = new Set(enB.flatMap((f) => palabras(f.text).map((p) => p.toLowerCase())));
    const consulta = [...new Set(enA.flatMap((f) => palabras(f.text).map((p) => p.toLowerCase())))].find((p) => deB.has(p));
    comprobar(consulta, 'ninguna palabra está en los dos documentos');
    const esperado = await invocar('buscar', { p: { ambito: 'biblioteca', consulta, modo: 'lexica', limite: 60, lengua: 'es' } });
    const deA = esperado.aciertos.map((x, i) => (x.documento === pedido.a ? i : -1)).filter((i) => i >= 0);
    const j = esperado.aciertos.findIndex((x, i) => i > 0 && (x.documento === pedido.a) !== (esperado.aciertos[i - 1].documento === pedido.a));
    comprobar(deA.length > 1 && j > 0, `«${consulta}»: ${deA.length} de ${esperado.aciertos.length} aciertos en el primero`);
    // The first document's hit beside the other's, and the key that would step onto the other's.
    const [desde, clave, paso2] = esperado.aciertos[j].documento === pedido.a ? [j, 'N', -1] : [j - 1, 'n', 1];
    const k = deA.indexOf(desde);
    const destino = deA[Math.min(deA.length - 1, Math.max(0, k + paso2))];

    location.hash = '#/';
    await hasta('el estante', () => titulos().length === 2);
    const campo = uno('#q-biblioteca');
    campo.focus();
    escribir(campo, consulta);
    tecla('Return');
    const panel = await respuesta(consulta);
    const acierto = todos('.resultado', panel)[desde];
    acierto.scrollIntoView({ block: 'nearest' });
    await esperar(200);
    pulsarDeVerdad(acierto);
    await hasta('el lector del acierto', () => location.hash.startsWith(`#/leer/${pedido.a}/`) && hoja());
    await hasta('el navegador de aciertos', () => navegador(), 4000).catch(() => falla('sin navegador de aciertos'));
    const antes = navegador();
    anotar(antes === `${k + 1}/${deA.length}`, `el navegador dice ${antes}, no ${k + 1}/${deA.length}`);
    const direccion = location.hash;
    soltarFoco();
    tecla(clave === 'N' ? 'N' : 'n');
    if (destino !== desde) await hasta('el acierto vecino', () => location.hash !== direccion, 4000);
    else await esperar(800);
    await esperar(300);
    const esperada = esperado.aciertos[destino];
    anotar(location.hash.startsWith(`#/leer/${pedido.a}/`) && location.hash.includes(`f=${encodeURIComponent(esperada.fragment_id)}`), `«${clave}» llevó a ${location.hash}`);
    const despues = navegador();
    anotar(despues === `${deA.indexOf(destino) + 1}/${deA.length}`, `tras «${clave}» el navegador dice ${despues}`);
    // The other document opened from its card: no panel, no navigator of the hit held.
    await volverABiblioteca();
    await abrirFicha(pedido.b, 'el documento corto');
    await esperar(800);
    comprobar(!uno('aside.panel') && !uno('.navegador-resultados'), `se abrió con ${uno('aside.panel') ? 'el panel' : ''} ${navegador() || ''}`);
    decir({ paso, consulta, propios: deA.length, aciertos: esperado.aciertos.length, clave, navegador: [antes, despues] });
  }

  // 5. At 820 pixels: a hit opened shows its passage, and the document panel covers the body.
  async function estrecha() {
    paso = 'ventana estrecha';
    await pedir({ ancho: 820 });
    await hasta('la ventana de 820 px', () => innerWidth <= 820);
    // A fresh reader of the first document.
    location.hash = '#/';
    await hasta('el estante', () => titulos().length === 2);
    location.hash = `#/leer/${pedido.a}/1`;
    await hasta('el lector', enUnidad(1));
    const unidad = ids[19];
    const fragmentos = await invocar('fragmentos', { id: pedido.a, unidad });
    const hondo = fragmentos[fragmentos.length - 1];
    const consulta = palabras(hondo.text).slice(0, 6).join(' ');
    await esperar(500);
    anotar(!uno('aside.panel'), 'el lector se abrió con el panel de búsqueda sobre el texto');
    if (!uno('aside.panel')) pulsarDeVerdad(boton('Buscar'));
    const panel = await hasta('el panel de búsqueda', () => uno('aside.panel #q') && uno('aside.panel'));
    const documento = boton('Este documento', panel);
    if (documento && documento.getAttribute('aria-pressed') !== 'true') pulsarDeVerdad(documento);
    escribir(uno('#q', panel), consulta);
    await respuesta(consulta);
    const inicio = hondo.text.replace(/\s+/g, ' ').trim().replace(/^#+\s*/, '').replace(/\*/g, '').slice(0, 30);
    const buscado = await hasta('el acierto del pasaje', () =>
      todos('.resultado', panel).find((r) => uno('.fragmento', r).textContent.replace(/\s+/g, ' ').trim().startsWith(inicio)),
    );
    buscado.scrollIntoView({ block: 'nearest' });
    await esperar(200);
    pulsarDeVerdad(buscado);
    const marcado = await hasta('el pasaje marcado', () => uno(`.capa-texto .pasaje.destacado[data-fragmento="${hondo.id}"]`), 8000);
    const aLaVista = () => {
      const r = marcado.getBoundingClientRect();
      const capa = uno('.capa-texto').getBoundingClientRect();
      const encima = document.elementFromPoint(r.left + Math.min(r.width / 2, 40), r.top + Math.min(r.height / 2, 10));
      return r.height > 0 && r.top >= capa.top - 1 && r.bottom <= Math.min(capa.bottom, innerHeight) + 1 && encima && marcado.contains(encima);
    };
    await hasta('el pasaje a la vista', aLaVista, 4000).catch(() => {
      const r = marcado.getBoundingClientRect();
      const encima = document.elementFromPoint(r.left + 20, r.top + 5);
      anotar(false, `el pasaje está en ${Math.round(r.top)}..${Math.round(r.bottom)}, tapado por ${encima ? encima.outerHTML.slice(0, 60) : 'nada'}`);
    });
    // A panel left over the text is closed, to reach the export menu's rows.
    const cerrar = uno('aside.panel') && boton('Cerrar', uno('aside.panel'));
    if (cerrar) pulsarDeVerdad(cerrar);
    await hasta('el panel cerrado', () => !uno('aside.panel'));
    // The document panel, from the export menu's row for narrow windows.
    pulsarDeVerdad(boton('Exportar'));
    const ficha = await hasta('la fila de la ficha', () => todos('.menu-flotante button').find((b) => b.textContent.trim() === 'Ficha'));
    pulsarDeVerdad(ficha);
    const hojaFicha = await hasta('el panel del documento', () => uno('aside.panel [role=tablist]') && uno('aside.panel'));
    await esperar(400);
    const caja = hojaFicha.getBoundingClientRect();
    const cuerpo = uno('.cuerpo').getBoundingClientRect();
    const cubre = Math.abs(caja.left - cuerpo.left) <= 1 && Math.abs(caja.width - cuerpo.width) <= 1 && Math.abs(caja.height - cuerpo.height) <= 1;
    comprobar(cubre, `el panel ocupa ${Math.round(caja.left)}+${Math.round(caja.width)}×${Math.round(caja.height)}, el cuerpo ${Math.round(cuerpo.left)}+${Math.round(cuerpo.width)}×${Math.round(cuerpo.height)}`);
    decir({ paso, fragmento: hondo.id, direccion: location.hash, panel: [Math.round(caja.width), Math.round(caja.height)] });
  }

  async function intentar(comprobacion) {
    try {
      return await comprobacion();
    } catch (e) {
      const error = String((e && e.message) || e);
      fallos.push(error);
      decir({ paso, fallo: error });
      await pedir({ retraso: 0 }).catch(() => {});
      for (const d of todos('dialog[open]')) d.close();
      await esperar(300);
      return undefined;
    }
  }

  async function correr() {
    await hasta('el estante', () => titulos().length === 2, 30000);
    ids = (await invocar('abrir', { id: pedido.a })).ids;
    entradas = await invocar('biblioteca', {});
    await intentar(retomar);
    await intentar(buscarLento);
    await intentar(aciertosDeBiblioteca);
    await intentar(estrecha);
    decir({ estado: fallos.length ? 1 : 0, paso: 'hecho', fallos });
  }

  const empezar = () => correr().catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', empezar, { once: true });
  else empezar();
})();
