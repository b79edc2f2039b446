// The reader screen's selection: the one under the bubble, read from the text pane, and the one waiting in
// the note dialog with its unit. Reading the pane shows or clears the bubble; a move, a scroll, Escape, a
// copied citation or a saved annotation clears it; the bubble's note button moves its selection into the
// note dialog, which keeps it until it closes.
import { useMemo, useReducer } from 'react';
import type { Unit } from '../core/tipos';
import type { Seleccion } from './seleccion';

export interface EstadoSeleccion {
  burbuja: Seleccion | null;
  pendiente: { seleccion: Seleccion; unidad: Unit } | null;
}

export type MovimientoSeleccion =
  | { tipo: 'mostrar'; seleccion: Seleccion | null }
  | { tipo: 'soltar' }
  | { tipo: 'apartar'; seleccion: Seleccion; unidad: Unit }
  | { tipo: 'cerrarNota' };

export const SIN_SELECCION: EstadoSeleccion = { burbuja: null, pendiente: null };

/** The state after a move; the same object when nothing changes, so the screen is not drawn again. */
export function seleccionTras(e: EstadoSeleccion, m: MovimientoSeleccion): EstadoSeleccion {
  switch (m.tipo) {
    case 'mostrar':
      return e.burbuja === m.seleccion ? e : { ...e, burbuja: m.seleccion };
    case 'soltar':
      return e.burbuja === null ? e : { ...e, burbuja: null };
    case 'apartar':
      return { burbuja: null, pendiente: { seleccion: m.seleccion, unidad: m.unidad } };
    case 'cerrarNota':
      return e.pendiente === null ? e : { ...e, pendiente: null };
  }
}

export function useSeleccionLector() {
  const [estado, mover] = useReducer(seleccionTras, SIN_SELECCION);
  const movimientos = useMemo(
    () => ({
      mostrar: (seleccion: Seleccion | null) => mover({ tipo: 'mostrar', seleccion }),
      soltar: () => mover({ tipo: 'soltar' }),
      apartar: (seleccion: Seleccion, unidad: Unit) => mover({ tipo: 'apartar', seleccion, unidad }),
      cerrarNota: () => mover({ tipo: 'cerrarNota' }),
    }),
    [],
  );
  return { ...estado, ...movimientos };
}

/** The selections and their moves; each module is handed the members it uses. */
export type SeleccionLector = ReturnType<typeof useSeleccionLector>;
