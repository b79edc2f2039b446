// Drives the real page while the system key store never answers (window.__llavero: {lengua}) and reports
// through the "llavero" message handler: the page's start-up is over in its usual time (well under the 25
// seconds the bus gives a call), the settings first say the key store is being checked and then that it did
// not answer, in the interface's language, never that there is no key; then a key kept in memory only is
// kept once the store's wait is over, well before the bus gives up. The last record (with "estado") ends
// the run, with how many calls the fake store received.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('llavero', () => paso, 20000);
  const pedido = window.__llavero;
  if (!conductor || !pedido) return;
  const { decir, pedir, hasta, uno, comprobar, falloEn, escribir } = conductor;
  const en = pedido.lengua === 'en';
  const COMPROBANDO = en ? 'Checking the system keychain…' : 'Comprobando el llavero del sistema…';
  const SIN_RESPUESTA = en
    ? 'Could not read the saved key: the system keychain did not answer'
    : 'No se pudo leer la clave guardada: el llavero del sistema no respondió';
  const SIN_CLAVE = en ? 'No key.' : 'Sin clave.';
  const MEMORIA = en ? 'Key in memory (forgotten on close).' : 'Clave en memoria (se olvida al cerrar).';
  // Keeping a key waits for the key store a few seconds; the bus would wait 25.
  const CAMBIO_MAXIMO = 15000;
  // The start-up of a page in this window takes a second or two; the key store's bus gives up after 25.
  const ARRANQUE_MAXIMO = 10000;

  (async () => {
    try {
      await hasta('el arranque', () => document.documentElement.dataset.arranque === 'hecho', 30000);
      // From the start of the process, so that a wait before the window counts too.
      const { ms: arranque } = await pedir({ contar: true });
      comprobar(arranque < ARRANQUE_MAXIMO, `el arranque tardó ${arranque} ms`);
      decir({ paso, ms: arranque });

      paso = 'ajustes';
      location.hash = '#/ajustes';
      // The status line's words, without the store's own text under them.
      const estado = () => uno('form [role=status]') && falloEn(uno('form [role=status]')).texto;
      const vistos = [];
      await hasta('la respuesta del llavero', () => {
        const e = estado();
        if (e && vistos.at(-1) !== e) vistos.push(e);
        return e === SIN_RESPUESTA;
      });
      comprobar(!vistos.includes(SIN_CLAVE), `los ajustes dijeron «${SIN_CLAVE}»: ${JSON.stringify(vistos)}`);
      comprobar(vistos[0] === COMPROBANDO, `antes de la respuesta: ${JSON.stringify(vistos)}`);

      // No key is known to be kept in the store: one kept in memory only is taken once the store's wait is
      // over, and the status says so.
      paso = 'memoria';
      escribir(uno('#clave'), 'AIza-solo-en-memoria');
      const recordar = uno('form label.casilla input');
      if (recordar && recordar.checked) recordar.click();
      const antes = performance.now();
      uno('form button[type=submit]').click();
      await hasta('la clave en memoria', () => estado() === MEMORIA, 30000);
      const guardada = Math.round(performance.now() - antes);
      comprobar(guardada < CAMBIO_MAXIMO, `guardar la clave en memoria tardó ${guardada} ms`);

      const { llamadas } = await pedir({ contar: true });
      comprobar(llamadas > 0, 'nadie llamó al llavero');
      decir({ estado: 0, mensaje: 'el llavero no respondió', arranque, vistos, guardada, llamadas });
    } catch (e) {
      decir({ estado: 1, mensaje: String(e && e.message ? e.message : e), paso });
    }
  })();
})();
