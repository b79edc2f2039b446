// The page's loader of its own chunks. The web engine keeps a failed module import for its address: asked
// again at the same address it answers the same failure without fetching anything, so a chunk that failed
// once (a disk that could not read, a file that was not there) would stay broken until the page reloads.
// Here each chunk that failed is asked for next time under a fresh address, its own with a query the
// program's page scheme ignores. The build turns every dynamic import of a chunk into a call of this loader
// (build/trozos.ts), which the entry module installs before anything loads.

/** A chunk of the page that could not be loaded, with the engine's own failure as its cause. */
export class FalloCarga extends Error {
  readonly causa: unknown;
  constructor(causa: unknown) {
    super(causa instanceof Error ? causa.message : String(causa));
    this.name = 'FalloCarga';
    this.causa = causa;
  }
}

/** The name under which the build's calls find the loader. */
export const NOMBRE_CARGADOR = '__nerithTrozo';

/** The address to ask for a chunk at `url` after `fallos` failures: its own first, then a fresh one each time. */
export function direccionDeTrozo(url: string, fallos: number): string {
  if (fallos <= 0) return url;
  return `${url}${url.includes('?') ? '&' : '?'}reintento=${fallos}`;
}

// How many times each chunk (by its own address) has failed to load.
const fallidos = new Map<string, number>();

/**
 * Imports the chunk at `ruta` (relative to the importing module's address `base`) with `importar`, at a fresh
 * address when it failed before. A failure is a `FalloCarga`.
 */
export function importarTrozo(
  ruta: string,
  base: string,
  importar: (direccion: string) => Promise<unknown> = (direccion) => import(/* @vite-ignore */ direccion),
): Promise<unknown> {
  const url = new URL(ruta, base).href;
  const fallos = fallidos.get(url) ?? 0;
  return importar(direccionDeTrozo(url, fallos)).catch((e: unknown) => {
    fallidos.set(url, fallos + 1);
    throw e instanceof FalloCarga ? e : new FalloCarga(e);
  });
}

/**
 * Whether some chunk failed at a fresh address too: what it imports in turn failed for good in the engine,
 * and only loading the page again (at the same route) can load it.
 */
export const trozoSinArreglo = (): boolean => [...fallidos.values()].some((n) => n >= 2);

/** Forgets every failure (tests). */
export const olvidarFallosDeTrozos = (): void => fallidos.clear();

/** Makes the loader reachable by the build's calls. */
export function instalarCargadorDeTrozos(destino: Record<string, unknown> = globalThis as unknown as Record<string, unknown>): void {
  destino[NOMBRE_CARGADOR] = importarTrozo;
}
