// The shell's interface for the page, window.__nerith:
//   invocar(nombre, argumentos)  calls a command; resolves with its JSON result or rejects with the plain
//                                message text (a string, not an Error).
//   new Canal(alMensaje)         a channel for one call: pass it inside the arguments (it travels as
//                                "__CHANNEL__:<n>"); alMensaje gets each record in the order sent. A call
//                                that used a channel settles only after the channel's last record.
//   escuchar(evento, manejador)  subscribes to a program event: manejador gets each one's payload, from the
//                                moment of the call; resolves with a function that ends it.
//   dialogo.abrir(opciones), dialogo.guardar(opciones)
//                                the native open and save dialogs; resolve with the chosen path(s) or null.
//   convertirRuta(ruta, esquema) the address of a path under a custom scheme ("tolm" when not given).
(() => {
  'use strict';
  if (window.__nerith) return;

  const documento = document;
  const pendientes = new Map(); // call id -> { resolver, rechazar, canales }
  const canales = new Map(); // channel number -> its state, from the call until its end mark
  let siguienteLlamada = 1;
  // Channel numbers start at random, so that mail of a command still running from before a reload cannot
  // reach a channel of the new page.
  let siguienteCanal = 1 + (crypto.getRandomValues(new Uint32Array(1))[0] >>> 2);
  let recogidos = null; // states of the channels met while the current call's arguments are written
  const oyentes = new Map(); // event name -> the set of its listeners

  const informar = (error) => (typeof reportError === 'function' ? reportError(error) : console.error(error));

  class Canal {
    #estado;
    constructor(alMensaje = null) {
      if (siguienteCanal > 0xffffffff) siguienteCanal = 1;
      this.#estado = { id: siguienteCanal++, alMensaje, siguiente: 0, retenidos: new Map(), total: null, alCerrar: [] };
    }
    get id() {
      return this.#estado.id;
    }
    get alMensaje() {
      return this.#estado.alMensaje;
    }
    set alMensaje(funcion) {
      this.#estado.alMensaje = funcion;
    }
    toJSON() {
      recogidos?.push(this.#estado);
      return `__CHANNEL__:${this.#estado.id}`;
    }
  }

  const cerrar = (estado) => {
    canales.delete(estado.id);
    for (const alCerrar of estado.alCerrar.splice(0)) alCerrar();
  };

  // Records may come in batches; each reaches its handler in index order, early ones held back.
  documento.addEventListener('nerith-canal', (evento) => {
    let correo;
    try {
      correo = JSON.parse(evento.detail);
    } catch {
      return;
    }
    for (const [numero, indice, valor] of correo) {
      const estado = canales.get(numero);
      if (!estado) continue;
      if (indice === null) estado.total = valor;
      else estado.retenidos.set(indice, valor);
      while (estado.retenidos.has(estado.siguiente)) {
        const registro = estado.retenidos.get(estado.siguiente);
        estado.retenidos.delete(estado.siguiente);
        estado.siguiente += 1;
        try {
          estado.alMensaje?.(registro);
        } catch (error) {
          informar(error);
        }
      }
      if (estado.total !== null && estado.siguiente >= estado.total) cerrar(estado);
    }
  });

  documento.addEventListener('nerith-respuesta', (evento) => {
    const detalle = evento.detail;
    if (typeof detalle !== 'string') return;
    const corte = detalle.indexOf('\n');
    const id = Number(detalle.slice(0, corte));
    const llamada = pendientes.get(id);
    if (!llamada) return;
    pendientes.delete(id);
    let fallo = 1;
    let valor = 'invalid answer from the program';
    let cerrados = [];
    try {
      [fallo, valor, cerrados] = JSON.parse(detalle.slice(corte + 1));
    } catch {}
    const asentar = () => (fallo ? llamada.rechazar(valor) : llamada.resolver(valor));
    // A channel the program closed settles the call after its last record; one it never took gets no mail.
    const esperar = [];
    for (const estado of llamada.canales) {
      if (!cerrados.includes(estado.id)) canales.delete(estado.id);
      else if (canales.get(estado.id) === estado) esperar.push(estado);
    }
    let faltan = esperar.length;
    if (faltan === 0) return asentar();
    for (const estado of esperar) estado.alCerrar.push(() => --faltan === 0 && asentar());
  });

  const invocar = (nombre, argumentos = {}) =>
    new Promise((resolver, rechazar) => {
      const id = siguienteLlamada++;
      let texto;
      recogidos = [];
      try {
        texto = JSON.stringify(argumentos) ?? '{}';
      } catch (error) {
        recogidos = null;
        rechazar(String(error?.message ?? error));
        return;
      }
      const propios = recogidos;
      recogidos = null;
      for (const estado of propios) canales.set(estado.id, estado);
      pendientes.set(id, { resolver, rechazar, canales: propios });
      const evento = new CustomEvent('nerith-invocar', {
        detail: `${JSON.stringify([id, String(nombre)])}\n${texto}`,
        cancelable: true,
      });
      if (documento.dispatchEvent(evento)) {
        // Nothing took the call: this document has no bridge.
        pendientes.delete(id);
        for (const estado of propios) canales.delete(estado.id);
        rechazar(`Command ${nombre} not allowed from this document`);
      }
    });

  documento.addEventListener('nerith-evento', (evento) => {
    let nombre;
    let carga;
    try {
      [nombre, carga] = JSON.parse(evento.detail);
    } catch {
      return;
    }
    for (const oyente of [...(oyentes.get(nombre) ?? [])]) {
      try {
        oyente(carga);
      } catch (error) {
        informar(error);
      }
    }
  });

  const escuchar = async (evento, manejador) => {
    const nombre = String(evento);
    // The listener is in place before the program hears of it, so no event sent meanwhile is missed.
    const oyente = (carga) => manejador(carga);
    if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
    oyentes.get(nombre).add(oyente);
    const quitar = () => oyentes.get(nombre)?.delete(oyente);
    let id;
    try {
      id = await invocar('plugin:event|listen', { event: nombre });
    } catch (error) {
      quitar();
      throw error;
    }
    let activa = true;
    return () => {
      if (!activa) return Promise.resolve(null);
      activa = false;
      quitar();
      return invocar('plugin:event|unlisten', { event: nombre, id });
    };
  };

  const dialogo = Object.freeze({
    abrir: (opciones = {}) => invocar('plugin:dialog|open', { options: opciones }),
    guardar: (opciones = {}) => invocar('plugin:dialog|save', { options: opciones }),
  });

  const convertirRuta = (ruta, esquema = 'tolm') => `${esquema}://localhost/${encodeURIComponent(ruta)}`;

  Object.defineProperty(window, '__nerith', {
    value: Object.freeze({ invocar, Canal, escuchar, dialogo, convertirRuta }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
