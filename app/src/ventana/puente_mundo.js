// The program's side of the command bridge inside the page. It lives in a script world of its own, which
// the shell injects only into the top frame of the program's page: the page's scripts cannot reach into it
// and documents of any other origin never have it. It carries each call from the page's interface
// (window.__nerith) to the program, together with the caller's true origin and frame, and hands answers and
// channel mail back, all as text events on the document.
(() => {
  'use strict';
  const manejador = window.webkit.messageHandlers.nerith;
  const documento = document;
  const avisar = (tipo, detalle) => documento.dispatchEvent(new CustomEvent(tipo, { detail: detalle }));

  documento.addEventListener('nerith-invocar', (evento) => {
    const detalle = evento.detail;
    if (typeof detalle !== 'string') return;
    const corte = detalle.indexOf('\n');
    if (corte < 0) return;
    let cabecera;
    try {
      cabecera = JSON.parse(detalle.slice(0, corte));
    } catch {
      return;
    }
    if (!Array.isArray(cabecera) || cabecera.length !== 2) return;
    const [id, nombre] = cabecera;
    evento.preventDefault(); // tells the caller that the bridge took the call
    // The document's own origin: "null" for a sandboxed document whatever its address.
    const llamada = [self.origin, window.top === window, String(nombre), detalle.slice(corte + 1)];
    manejador.postMessage(llamada).then(
      (respuesta) => avisar('nerith-respuesta', `${id}\n${respuesta}`),
      (error) => avisar('nerith-respuesta', `${id}\n${JSON.stringify([1, String(error?.message ?? error), []])}`),
    );
  });

  // The program delivers channel mail here, from its main thread and in sending order.
  window.__nerithEntregar = (lote) => avisar('nerith-canal', lote);
  // And its events: [name, payload] as JSON text.
  window.__nerithEvento = (evento) => avisar('nerith-evento', evento);
})();
