// What the window tests' drivers share, read into the same user script before each driver: the report to the
// test program through the driver's message handler, a request the test program answers, the user's own
// clicks and keys (sent through the window system by the test program), typing into a field, waiting for a
// condition until a deadline, and finding the page's elements. `conductorDePrueba(nombre, pasoActual, plazo)`
// answers null where the handler is missing or in a frame, and the driver then does nothing; `pasoActual()`
// names the step a wait failed in, and the step the test program names when the driver runs out of time.
'use strict';

function conductorDePrueba(nombre, pasoActual, plazo = 20000) {
  const informe = window.webkit?.messageHandlers?.[nombre];
  if (!informe || window.top !== window) return null;
  const decir = (registro) => informe.postMessage(JSON.stringify(registro));
  // The step under way, told to the test program whenever it changes: a run that the program ends for lack
  // of time (a wait that never ends) then names it.
  let pasoDicho;
  setInterval(() => {
    const paso = String(pasoActual() ?? '');
    if (paso !== pasoDicho) decir({ paso: (pasoDicho = paso) });
  }, 250);
  const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
  // A request the test program answers through window.__respuestaPrueba.
  function pedir(registro) {
    return new Promise((resolver, rechazar) => {
      const reloj = setTimeout(() => rechazar(new Error(`${pasoActual()}: sin respuesta a ${JSON.stringify(registro)}`)), 15000);
      window.__respuestaPrueba = (r) => {
        clearTimeout(reloj);
        window.__respuestaPrueba = null;
        resolver(r);
      };
      decir(registro);
    });
  }
  async function hasta(descripcion, condicion, ms = plazo) {
    const fin = performance.now() + ms;
    for (;;) {
      const valor = condicion();
      if (valor) return valor;
      if (performance.now() > fin) throw new Error(`${pasoActual()}: ${descripcion} no llegó (${queSeVe()})`);
      await esperar(50);
    }
  }
  const todos = (selector, dentro = document) => [...dentro.querySelectorAll(selector)];
  // Where the page is and the start of what it shows, for a wait that failed.
  const queSeVe = () =>
    `${location.hash || location.pathname}: «${(document.body?.innerText ?? '').replace(/\s+/g, ' ').slice(0, 200)}»`;
  const falla = (texto) => {
    throw new Error(`${pasoActual()}: ${texto}`);
  };
  // What holds the focus, for a failure's words.
  const describirFoco = () => {
    const el = document.activeElement;
    return !el || el === document.body
      ? 'el cuerpo de la página'
      : `${el.tagName.toLowerCase()}.${el.className} «${(el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 40)}»`;
  };
  return {
    decir,
    // A failure of the step under way, and a check that fails it.
    falla,
    comprobar: (condicion, texto) => condicion || falla(texto),
    pedir,
    esperar,
    hasta,
    uno: (selector, dentro = document) => dentro.querySelector(selector),
    todos,
    // A click of the user's at the middle of `el`, and a key of the user's by its GDK name, both through the
    // window system (where the test program takes {"pulsar"}, {"tecla"} and {"rueda"} records).
    pulsarDeVerdad(el) {
      if (!el) falla(`no hay nada que pulsar (${queSeVe()})`);
      const r = el.getBoundingClientRect();
      decir({ pulsar: [r.left + r.width / 2, r.top + r.height / 2] });
    },
    tecla: (nombre) => decir({ tecla: nombre }),
    describirFoco,
    // A key of the user's, then a wait until `condicion` holds (its value answered); a wait that fails says
    // what held the focus.
    async teclaHasta(nombre, que, condicion) {
      decir({ tecla: nombre });
      try {
        return await hasta(que, condicion);
      } catch (e) {
        throw new Error(`${e.message} (tras ${nombre}, el foco en ${describirFoco()})`);
      }
    },
    // The window made `px` pixels wide by the test program (which takes {"ancho"} requests), when it is not.
    async anchoDeVentana(px) {
      if (innerWidth === px) return;
      await pedir({ ancho: px });
      await hasta(`la ventana de ${px} px`, () => innerWidth === px);
    },
    // `pasos` notches of the user's mouse wheel over the middle of `el` (positive: down the content).
    rueda(el, pasos) {
      const r = el.getBoundingClientRect();
      decir({ rueda: [r.left + r.width / 2, r.top + r.height / 2, pasos] });
    },
    // The button whose label or text is `etiqueta`.
    boton: (etiqueta, dentro = document) =>
      todos('button', dentro).find((b) => b.getAttribute('aria-label') === etiqueta || b.textContent.trim() === etiqueta),
    // Typing into a field, as the page's change tracking sees it.
    escribir(campo, valor) {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(campo, valor);
      campo.dispatchEvent(new Event('input', { bubbles: true }));
    },
    // A failure shown in place or in a notice: its words (the text without the detail under them) and the
    // detail, the program's own text, or null.
    falloEn(el) {
      const detalle = el.querySelector(':scope > .detalle-fallo');
      const texto = [...el.childNodes].filter((n) => n !== detalle).map((n) => n.textContent).join('');
      return { texto, detalle: detalle ? detalle.textContent : null };
    },
  };
}
