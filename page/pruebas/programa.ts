// What the test program offers the page's half of the window tests: the handler the result is reported
// through, the user's own clicks and keys (sent through the window system by the test program), and the
// resident memory of the web process and of the program.

import { aTiempo, PlazoVencido } from './esperas';

/** A message handler of the test program. */
export interface Manejador {
  postMessage(texto: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { prueba?: Manejador; pulsar?: Manejador } };
  }
}

/** The handler of the window test's result, which the program registers only in its window test mode. */
export const informe = (): Manejador | undefined => window.webkit?.messageHandlers?.prueba;

/**
 * Hands the test program a click of the user's at the point `[x, y]` of the view, or a key by its GDK name;
 * false where the test program takes neither.
 */
export function pulsar(que: { pulsar: [number, number] } | { tecla: string }): boolean {
  const manejador = window.webkit?.messageHandlers?.pulsar;
  manejador?.postMessage(JSON.stringify(que));
  return !!manejador;
}

/** Resident memory in kilobytes: of the web process, and of the program; null where the program cannot say. */
export interface Memoria {
  web: number | null;
  programa: number | null;
}

/** The memory the program reports; a program that does not answer in time fails the step, naming it. */
export async function memoria(): Promise<Memoria> {
  const numero = (v: unknown) => (typeof v === 'number' ? v : null);
  try {
    const pedida = window.__nerith?.invocar('memoria_prueba') ?? Promise.resolve(undefined);
    const r = (await aTiempo('la memoria de los procesos (memoria_prueba)', pedida)) as { kb?: unknown; propia?: unknown } | undefined;
    return { web: numero(r?.kb), programa: numero(r?.propia) };
  } catch (e) {
    if (e instanceof PlazoVencido) throw e;
    return { web: null, programa: null };
  }
}
