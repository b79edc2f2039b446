// The shell's script interface, `window.__nerith`, as the page sees it. Only the core adapter uses it, and
// the clipboard function, which writes through the program.

export interface CanalPuente {
  readonly id: number;
  alMensaje: ((registro: unknown) => void) | null;
}

export interface Puente {
  /** Calls a command; resolves with its JSON result or rejects with the message text. */
  invocar(nombre: string, argumentos?: Record<string, unknown>): Promise<unknown>;
  Canal: new (alMensaje?: ((registro: unknown) => void) | null) => CanalPuente;
  escuchar(evento: string, manejador: (carga: unknown) => void): Promise<() => Promise<unknown>>;
  dialogo: {
    abrir(opciones?: Record<string, unknown>): Promise<unknown>;
    guardar(opciones?: Record<string, unknown>): Promise<unknown>;
  };
  convertirRuta(ruta: string, esquema?: string): string;
}

declare global {
  interface Window {
    __nerith?: Puente;
    __tolm?: unknown;
  }
}

/** The shell's interface; fails when the page runs outside the program. */
export function puente(): Puente {
  const p = window.__nerith;
  if (!p) throw new Error('el puente con el programa no existe');
  return p;
}

/**
 * Puts `texto` (and its HTML form) on the desktop clipboard through the program, which needs no gesture of
 * the user's; false outside the program or when the program could not.
 */
export async function portapapelesDelPrograma(texto: string, html?: string): Promise<boolean> {
  const p = window.__nerith;
  if (!p) return false;
  try {
    await p.invocar('plugin:clipboard|write', html === undefined ? { text: texto } : { text: texto, html });
    return true;
  } catch {
    return false;
  }
}
