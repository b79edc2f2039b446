// The program's side of the bridge, faked for the page's tests. The page's own interface (window.__nerith,
// the script the program injects) is loaded as it is; this fake plays the program's world behind it: it
// takes each call event, answers it from a table of command handlers, and delivers channel records in
// batches and in any order, the way the program's mailbox does.
import fs from 'node:fs';
import path from 'node:path';
import type { Puente } from '../../src/core/puente';

const RUTA_INTERFAZ = path.resolve(__dirname, '../../../app/src/ventana/puente_pagina.js');

/** What a handler gets: the arguments as the program reads them, and a sender per channel in them. */
export interface Invocacion {
  nombre: string;
  argumentos: Record<string, unknown>;
  /** The channels named in the arguments, by key. */
  canales: Record<string, Emisor>;
}

export interface Emisor {
  numero: number;
  enviar(registro: unknown): void;
}

/** A handler answers a value, or throws a string for a rejected call. */
export type Manejador = (inv: Invocacion) => unknown;

let actual: PuenteFalso | null = null;

/** The program's side of the bridge; the latest one made answers every call of the page. */
export class PuenteFalso {
  readonly llamadas: Invocacion[] = [];
  manejadores: Record<string, Manejador> = {};
  /** When true, channel records are delivered in reverse order within each call (the page must reorder). */
  desordenar = false;

  constructor() {
    if (!window.__nerith) {
      // The interface injected by the program, run as the page sees it.
      new Function(fs.readFileSync(RUTA_INTERFAZ, 'utf8'))();
      document.addEventListener('nerith-invocar', (e) => void actual?.recibir(e as CustomEvent<string>));
    }
    // The interface is installed once per test file; its events go to the bridge made last.
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    actual = this;
  }

  get puente(): Puente {
    return window.__nerith!;
  }

  /** Sends the page a program event, as the program's world does. */
  emitir(evento: string, carga: unknown = null): void {
    document.dispatchEvent(new CustomEvent('nerith-evento', { detail: JSON.stringify([evento, carga]) }));
  }

  /** The names of the commands called, in order. */
  get nombres(): string[] {
    return this.llamadas.map((l) => l.nombre);
  }

  async recibir(evento: CustomEvent<string>): Promise<void> {
    evento.preventDefault();
    const texto = evento.detail;
    const corte = texto.indexOf('\n');
    const [id, nombre] = JSON.parse(texto.slice(0, corte)) as [number, string];
    const argumentos = JSON.parse(texto.slice(corte + 1)) as Record<string, unknown>;
    const canales: Record<string, Emisor> = {};
    const correo: [number, number | null, unknown][] = [];
    for (const [clave, valor] of Object.entries(argumentos)) {
      const m = typeof valor === 'string' ? /^__CHANNEL__:(\d+)$/.exec(valor) : null;
      if (!m) continue;
      const numero = Number(m[1]);
      let indice = 0;
      canales[clave] = { numero, enviar: (registro) => void correo.push([numero, indice++, structuredClone(registro)]) };
    }
    const inv: Invocacion = { nombre, argumentos, canales };
    this.llamadas.push(inv);
    await Promise.resolve(); // the program answers later, never inside the call
    let respuesta: [number, unknown, number[]];
    const manejador = this.manejadores[nombre];
    try {
      if (!manejador) throw `Command ${nombre} not found`;
      respuesta = [0, (await manejador(inv)) ?? null, []];
    } catch (fallo) {
      // A failure with a code travels as the program sends it: {mensaje, codigo}.
      respuesta = [1, typeof fallo === 'object' && fallo !== null ? fallo : String(fallo), []];
    }
    // Every channel of the call ends with its mark, which carries the number of records sent.
    for (const emisor of Object.values(canales)) {
      correo.push([emisor.numero, null, correo.filter(([n, i]) => n === emisor.numero && i !== null).length]);
      respuesta[2].push(emisor.numero);
    }
    // The answer may reach the page before the channel's mail: the page must wait for the mail.
    document.dispatchEvent(new CustomEvent('nerith-respuesta', { detail: `${id}\n${JSON.stringify(respuesta)}` }));
    if (correo.length) {
      const lote = this.desordenar ? [...correo].reverse() : correo;
      await Promise.resolve();
      document.dispatchEvent(new CustomEvent('nerith-canal', { detail: JSON.stringify(lote) }));
    }
  }
}
