// The shell's native open and save dialogs. A chunk of its own, loaded by the core adapter on first use.
import type { Puente } from './puente';

export interface FiltroDialogo {
  name: string;
  extensions: string[];
}

export interface OpcionesDialogo {
  title?: string;
  defaultPath?: string;
  filters?: FiltroDialogo[];
  multiple?: boolean;
}

/** The open dialog: the chosen path, the list of them with `multiple`, or null when cancelled. */
export const abrirDialogo = (p: Puente, opciones: OpcionesDialogo): Promise<unknown> =>
  p.dialogo.abrir(Object.freeze({ ...opciones }) as Record<string, unknown>);

/** The save dialog: the chosen path, or null when cancelled. */
export const guardarDialogo = (p: Puente, opciones: OpcionesDialogo): Promise<unknown> =>
  p.dialogo.guardar(Object.freeze({ ...opciones }) as Record<string, unknown>);
