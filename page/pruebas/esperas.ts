// Waiting in the page's half of the window tests: for the next animation frame, for a while, for a condition
// or a promise with a deadline, and the gaps between frames while something runs.

export const cuadro = () => new Promise<number>((r) => requestAnimationFrame(r));
export const esperar = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Every gap between animation frames, in milliseconds, from now until `parar` is called. */
export function registrarHuecos(): { huecos: number[]; parar: () => void } {
  const huecos: number[] = [];
  let midiendo = true;
  void (async () => {
    let antes = await cuadro();
    while (midiendo) {
      const ahora = await cuadro();
      huecos.push(ahora - antes);
      antes = ahora;
    }
  })();
  return { huecos, parar: () => void (midiendo = false) };
}

/** A wait of `aTiempo` that ran out; its message names the step. */
export class PlazoVencido extends Error {}

/** What `promesa` settles with, or a `PlazoVencido` naming `paso` when it has not settled within `ms`. */
export function aTiempo<T>(paso: string, promesa: PromiseLike<T>, ms = 30000): Promise<T> {
  let reloj: ReturnType<typeof setTimeout> | undefined;
  const vencido = new Promise<never>((_, rechazar) => {
    reloj = setTimeout(() => rechazar(new PlazoVencido(`${paso}: sin respuesta en ${ms / 1000} s`)), ms);
  });
  return Promise.race([Promise.resolve(promesa), vencido]).finally(() => clearTimeout(reloj));
}

/**
 * The first truthy value of `valor`, asked at once and then every few milliseconds (often enough to time a
 * page turn by it); null after `ms`.
 */
export async function hasta<T>(valor: () => T | null | undefined | false, ms: number): Promise<T | null> {
  const fin = performance.now() + ms;
  for (;;) {
    const v = valor();
    if (v) return v;
    if (performance.now() > fin) return null;
    await esperar(2);
  }
}
