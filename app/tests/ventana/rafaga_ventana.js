// A page key held down in the real page (window.__rafaga: {id, ancho}), reported through the "rafaga" message
// handler: in a window `ancho` pixels wide, the reader opened at the first unit is sent bursts of presses of
// the right-arrow key, which the test program hands to the view all at once and answers once it has; the
// page then handles them one at a time. After each burst the reader must stand on the unit as many units on
// as there were presses (the last one at the end of the document), with at most the turn on its way and the
// last one drawn after the page handled the last press: a turn asked while one is being drawn takes the place
// of the one waiting, so the reader stops within one turn of the key's release. The presses are not each a
// turn: after they were all given, fewer turns are drawn than a quarter of the presses (a machine too busy to
// hand them over in time may show a few units between, never one a press). Then nothing turns any more.
// The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('rafaga', () => paso, 20000);
  const pedido = window.__rafaga;
  if (!conductor || !pedido) return;
  const { decir, pedir, esperar, hasta, uno, comprobar, anchoDeVentana } = conductor;
  const fisica = () => uno('.capa-texto .hoja .fisica');
  const mostrada = () => (fisica() ? Number(fisica().textContent.split('/')[0]) : 0);
  const cuadro = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

  // What the page sees: each press of the key handled, and each unit drawn after the first.
  let teclas = 0;
  let esperadas = 0;
  const dibujadas = [];
  // How many units were drawn when the page handled the last press of a burst.
  let trasLaUltima = -1;
  addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'ArrowRight' && ++teclas === esperadas) trasLaUltima = dibujadas.length;
    },
    true,
  );
  let ultima = 0;
  new MutationObserver(() => {
    const n = mostrada();
    if (n && n !== ultima) {
      ultima = n;
      dibujadas.push(n);
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });

  // A burst of `veces` presses from the unit shown: where the reader stands, and what was drawn after the
  // presses had all been given.
  async function rafaga(veces, total) {
    const desde = mostrada();
    const destino = Math.min(total, desde + veces);
    paso = `${veces} pulsaciones desde la unidad ${desde}`;
    teclas = 0;
    esperadas = veces;
    trasLaUltima = -1;
    await pedir({ rafaga: ['Right', veces] });
    const trasDarlas = dibujadas.length;
    // The view hands them over one by one, each once the page has answered the last.
    await hasta(`las ${veces} pulsaciones`, () => teclas >= veces, 40000);
    await hasta(`la unidad ${destino}`, () => mostrada() === destino, 10000);
    // Settled: a few frames more, and nothing turns.
    const quieta = dibujadas.length;
    for (let i = 0; i < 5; i++) await cuadro();
    await esperar(300);
    const despues = dibujadas.slice(trasDarlas);
    const ultimas = dibujadas.slice(trasLaUltima);
    comprobar(teclas === veces, `la página vio ${teclas} pulsaciones de ${veces}`);
    comprobar(dibujadas.length === quieta && mostrada() === destino,
      `las páginas siguieron pasando tras llegar a ${destino}: ${dibujadas.slice(quieta).join(', ')}`);
    comprobar(ultimas.length <= 2,
      `tras la última pulsación se dibujaron ${ultimas.length} páginas (${ultimas.join(', ')}), no la que iba de camino y la última`);
    comprobar(despues.length * 4 < veces,
      `tras dar las ${veces} pulsaciones se dibujaron ${despues.length} páginas (${despues.join(', ')}): casi una por pulsación`);
    return { veces, desde, destino, tras: despues, trasLaUltima: ultimas };
  }

  (async () => {
    try {
      await hasta('el arranque de la página', () => document.documentElement.dataset.arranque);
      await anchoDeVentana(pedido.ancho);
      location.hash = `#/leer/${pedido.id}/1`;
      await hasta('la primera unidad', () => mostrada() === 1 && uno('.capa-texto .hoja article'));
      const total = Number(fisica().textContent.split('/')[1]);
      document.activeElement && document.activeElement.blur && document.activeElement.blur();
      const rafagas = [];
      // Held for a while, then past the end of the document.
      for (const veces of [40, total]) rafagas.push(await rafaga(veces, total));
      decir({ estado: 0, mensaje: 'ráfagas recorridas', px: innerWidth, total, rafagas });
    } catch (e) {
      const mensaje = String((e && e.message) || e);
      decir({ estado: 1, mensaje: mensaje.startsWith(paso) ? mensaje : `${paso}: ${mensaje}`, dibujadas: dibujadas.slice(-50) });
    }
  })();
})();
