// The page's loader of its own chunks. The web engine keeps a failed module import for its address: asked
// again at the same address it answers the same failure without fetching anything, so a chunk that failed
// once (a disk that could not read, a file that was not there) would stay broken until the page reloads.
// Here each chunk that failed is asked for next time under a fresh address, its own with a query the
// program's page scheme ignores. A chunk that failed because one of the chunks it imports failed (a piece
// several chunks share) would fail again at its fresh address, importing that one at its own: so before a
// chunk is asked for again, the chunks it imports are read anew, which the engine then takes instead of the
// failure it held. The build turns every dynamic import of a chunk into a call of this loader, with the
// chunks that one imports (build/trozos.ts), and the entry module installs it before anything loads.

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
// The chunks that failed at a fresh address with every chunk they import read anew: what fails then is held
// by the engine for good (a module that threw as it ran), and only the page loaded again can load it.
const sinArreglo = new Set<string>();

/** How a chunk is imported at an address, and how a file of the page is read anew (failing when it cannot be). */
export interface MediosDeCarga {
  importar: (direccion: string) => Promise<unknown>;
  leer: (direccion: string) => Promise<unknown>;
}

const MEDIOS: MediosDeCarga = {
  importar: (direccion) => import(/* @vite-ignore */ direccion),
  leer: (direccion) =>
    fetch(direccion).then((r) => {
      if (!r.ok) throw new Error(`${direccion}: ${r.status}`);
    }),
};

/**
 * Imports the chunk at `ruta` (relative to the importing module's address `base`), which imports the chunks at
 * `dependencias` (relative to `base` too). After a failure it is asked for at a fresh address, once those have
 * been read anew. A failure is a `FalloCarga`.
 */
export function importarTrozo(
  ruta: string,
  base: string,
  dependencias: readonly string[] = [],
  medios: MediosDeCarga = MEDIOS,
): Promise<unknown> {
  const url = new URL(ruta, base).href;
  const fallos = fallidos.get(url) ?? 0;
  let leidas = false;
  const antes =
    fallos > 0 ? Promise.all(dependencias.map((d) => medios.leer(new URL(d, base).href))).then(() => void (leidas = true)) : Promise.resolve();
  return antes
    .then(() => medios.importar(direccionDeTrozo(url, fallos)))
    .catch((e: unknown) => {
      fallidos.set(url, fallos + 1);
      if (leidas) sinArreglo.add(url);
      throw e instanceof FalloCarga ? e : new FalloCarga(e);
    });
}

/**
 * Whether some chunk failed at a fresh address with the chunks it imports read anew: what fails is held by the
 * engine for good, and only loading the page again (at the same route) can load it.
 */
export const trozoSinArreglo = (): boolean => sinArreglo.size > 0;

/** Forgets every failure (tests). */
export const olvidarFallosDeTrozos = (): void => {
  fallidos.clear();
  sinArreglo.clear();
};

/** Makes the loader reachable by the build's calls. */
export function instalarCargadorDeTrozos(destino: Record<string, unknown> = globalThis as unknown as Record<string, unknown>): void {
  destino[NOMBRE_CARGADOR] = importarTrozo;
}
