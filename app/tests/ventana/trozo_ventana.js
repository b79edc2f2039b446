// Drives the real page while chunks fail to load once (window.__trozo: {id, lengua, compartido}) and reports
// through the "trozo" message handler. Without `compartido`, the search panel's and the ask panel's own
// chunks fail: the search panel shows the failure in the interface's language (never the engine's own
// English) and its retry loads the panel; the ask panel shows the failure, the record panel opens meanwhile,
// and the ask panel then loads. With it, a chunk the ask panel shares with the re-vectorise dialog fails: the
// ask panel shows the failure, one retry brings it back without loading the page again, and the dialog,
// which imports the same chunk, then opens. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('trozo', () => paso, 20000);
  const pedido = window.__trozo;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, boton, comprobar } = conductor;
  // Loaded again, the page would run this driver anew: that is a failure of its own.
  if (sessionStorage.getItem('trozo-empezado')) {
    decir({ estado: 1, mensaje: 'la página se cargó de nuevo' });
    return;
  }
  sessionStorage.setItem('trozo-empezado', '1');
  const en = pedido.lengua === 'en';
  const T = en
    ? { fallo: 'This part of the window could not be loaded.', reintentar: 'Try again', buscar: 'Search', preguntar: 'Ask', ficha: 'Record',
        exportar: 'Export', revectorizar: 'Revectorize' }
    : { fallo: 'No se pudo cargar esta parte de la ventana.', reintentar: 'Reintentar', buscar: 'Buscar', preguntar: 'Preguntar', ficha: 'Ficha',
        exportar: 'Exportar', revectorizar: 'Revectorizar' };
  const alerta = () => uno('[role=alert]');
  const pulsar = (etiqueta, dentro) => {
    const b = boton(etiqueta, dentro);
    comprobar(b, `no hay botón «${etiqueta}»`);
    b.click();
  };

  // The area's failure: said in the interface's language, with its retry.
  async function fallo(que) {
    const a = await hasta(`el fallo de ${que}`, alerta);
    const texto = a.textContent;
    comprobar(texto.includes(T.fallo), `el fallo dice «${texto}»`);
    comprobar(!/Importing a module script failed/i.test(texto), `el fallo dice lo del motor: «${texto}»`);
    return texto;
  }

  // The chunk the ask panel shares with the re-vectorise dialog failed: one retry brings the panel back.
  async function compartido() {
    paso = 'preguntar';
    pulsar(T.preguntar);
    const dicho = await fallo('preguntar');
    paso = 'reintentar una vez';
    pulsar(T.reintentar, alerta());
    await hasta('el panel de preguntar', () => uno('aside.panel #pregunta') && !alerta());

    paso = 'revectorizar';
    pulsar(T.exportar);
    await hasta('el menú', () => uno('[role=menu]'));
    const item = todos('[role=menu] [role=menuitem]').find((b) => b.textContent.trim() === T.revectorizar);
    comprobar(item, `no hay elemento «${T.revectorizar}» en el menú`);
    item.click();
    await hasta('el diálogo de revectorizar', () => uno('dialog[open] .casilla') && !alerta());
    decir({ estado: 0, mensaje: 'trozo compartido cargado de nuevo', preguntar: dicho });
  }

  (async () => {
    try {
      await hasta('el arranque', () => document.documentElement.dataset.arranque === 'hecho');
      location.hash = `#/leer/${pedido.id}/1`;
      await hasta('el lector', () => uno('.capa-texto .hoja'));

      if (pedido.compartido) return await compartido();

      paso = 'buscar';
      pulsar(T.buscar);
      const dichoBuscar = await fallo('la búsqueda');
      pulsar(T.reintentar);
      await hasta('el panel de búsqueda', () => uno('aside.panel #q') && !alerta());
      decir({ paso, fallo: dichoBuscar });

      paso = 'preguntar';
      pulsar(T.preguntar);
      const dichoPreguntar = await fallo('preguntar');
      paso = 'ficha';
      pulsar(T.ficha);
      await hasta('la ficha', () => todos('aside.panel [role=tab]').length > 0 && !alerta());
      paso = 'preguntar otra vez';
      pulsar(T.preguntar);
      await hasta('el panel de preguntar', () => uno('aside.panel #pregunta') && !alerta());
      decir({ estado: 0, mensaje: 'trozos cargados de nuevo', buscar: dichoBuscar, preguntar: dichoPreguntar });
    } catch (e) {
      decir({ estado: 1, mensaje: String(e && e.message ? e.message : e), paso, alerta: alerta() && alerta().textContent });
    }
  })();
})();
