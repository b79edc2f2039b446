// What the window tests' drivers share, read into the same user script before each driver: the report to the
// test program through the driver's message handler, waiting for a condition until a deadline, and finding
// the page's elements. `conductorDePrueba(nombre, pasoActual, plazo)` answers null where the handler is
// missing or in a frame, and the driver then does nothing; `pasoActual()` names the step a wait failed in.
'use strict';

function conductorDePrueba(nombre, pasoActual, plazo = 20000) {
  const informe = window.webkit?.messageHandlers?.[nombre];
  if (!informe || window.top !== window) return null;
  const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
  async function hasta(descripcion, condicion, ms = plazo) {
    const fin = performance.now() + ms;
    for (;;) {
      const valor = condicion();
      if (valor) return valor;
      if (performance.now() > fin) throw new Error(`${pasoActual()}: ${descripcion} no llegó`);
      await esperar(50);
    }
  }
  return {
    decir: (registro) => informe.postMessage(JSON.stringify(registro)),
    esperar,
    hasta,
    uno: (selector, dentro = document) => dentro.querySelector(selector),
    todos: (selector, dentro = document) => [...dentro.querySelectorAll(selector)],
  };
}
