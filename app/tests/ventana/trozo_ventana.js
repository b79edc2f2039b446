// Drives the real page while the search panel's and the ask panel's chunks each fail to load once
// (window.__trozo: {id, lengua}) and reports through the "trozo" message handler: the search panel shows the
// failure in the interface's language (never the engine's own English) and its retry loads the panel; the
// ask panel shows the failure, the record panel opens meanwhile, and the ask panel then loads. The last
// record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('trozo', () => paso, 20000);
  const pedido = window.__trozo;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, boton, comprobar } = conductor;
  const en = pedido.lengua === 'en';
  const T = en
    ? { fallo: 'This part of the window could not be loaded.', reintentar: 'Try again', buscar: 'Search', preguntar: 'Ask', ficha: 'Record' }
    : { fallo: 'No se pudo cargar esta parte de la ventana.', reintentar: 'Reintentar', buscar: 'Buscar', preguntar: 'Preguntar', ficha: 'Ficha' };
  const alerta = () => uno('[role=alert]');
  const pulsar = (etiqueta) => {
    const b = boton(etiqueta);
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

  (async () => {
    try {
      await hasta('el arranque', () => document.documentElement.dataset.arranque === 'hecho');
      location.hash = `#/leer/${pedido.id}/1`;
      await hasta('el lector', () => uno('.capa-texto .hoja'));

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
