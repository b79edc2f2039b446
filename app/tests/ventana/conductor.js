// What the window tests' drivers share, read into the same user script before each driver: the report to the
// test program through the driver's message handler, waiting for a condition until a deadline, finding the
// page's elements, and the user's own clicks and keys. `conductorDePrueba(nombre, pasoActual, plazo)`
// answers null where the handler is missing or in a frame, and the driver then does nothing; `pasoActual()`
// names the step a wait failed in.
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
  const decir = (registro) => informe.postMessage(JSON.stringify(registro));
  const todos = (selector, dentro = document) => [...dentro.querySelectorAll(selector)];
  return {
    decir,
    esperar,
    hasta,
    uno: (selector, dentro = document) => dentro.querySelector(selector),
    todos,
    // A click of the user's at the middle of `el`, and a key of the user's by its GDK name, both through the
    // window system (where the test program takes {"pulsar"} and {"tecla"} records).
    pulsarDeVerdad(el) {
      const r = el.getBoundingClientRect();
      decir({ pulsar: [r.left + r.width / 2, r.top + r.height / 2] });
    },
    tecla: (nombre) => decir({ tecla: nombre }),
    // The button whose label or text is `etiqueta`.
    boton: (etiqueta, dentro = document) =>
      todos('button', dentro).find((b) => b.getAttribute('aria-label') === etiqueta || b.textContent.trim() === etiqueta),
  };
}
