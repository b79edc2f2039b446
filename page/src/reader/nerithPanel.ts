// The reader screen's side panel: the one open beside the document (search, ask or a tab of the document
// panel), or none. The bar's buttons, the keys, the panels themselves and a highlight in the text change it,
// each by one of the moves of `panelTras`.
import { useMemo, useReducer } from 'react';
import type { Acierto } from '../core/tipos';
import { ventanaEstrecha } from '../componentes/estrecha';
import { useApp } from '../contexto/ProveedorApp';

export type Panel = 'buscar' | 'preguntar' | 'indice' | 'figuras' | 'anotaciones' | 'ficha';
type PestanaDocumento = 'indice' | 'figuras' | 'anotaciones' | 'ficha';
const PESTANAS: readonly Panel[] = ['indice', 'figuras', 'anotaciones', 'ficha'];
export const esPestana = (p: Panel | null): p is PestanaDocumento => p !== null && PESTANAS.includes(p);

export type MovimientoPanel =
  | { tipo: 'abrir'; panel: Panel }
  /** Closes the panel when it is the one open, else opens it. */
  | { tipo: 'alternar'; panel: Panel }
  /** Closes any tab of the document panel, else opens the record. */
  | { tipo: 'alternarFicha' }
  | { tipo: 'cerrar' };

export function panelTras(panel: Panel | null, m: MovimientoPanel): Panel | null {
  switch (m.tipo) {
    case 'abrir':
      return m.panel;
    case 'alternar':
      return panel === m.panel ? null : m.panel;
    case 'alternarFicha':
      return esPestana(panel) ? null : 'ficha';
    case 'cerrar':
      return null;
  }
}

/**
 * The panel a fresh screen opens with: the search panel when the hit being followed (`seguido`) is of this
 * document, except in a narrow window, where the panel would cover the passage; else none.
 */
export const panelInicial = (seguido: Acierto | undefined, id: string, estrecha: boolean): Panel | null =>
  seguido?.documento === id && !estrecha ? 'buscar' : null;

export function usePanelLateral(id: string) {
  const { busqueda } = useApp();
  const [panel, mover] = useReducer(panelTras, null, () => panelInicial(busqueda.resultado?.aciertos[busqueda.actual], id, ventanaEstrecha()));
  const movimientos = useMemo(
    () => ({
      abrir: (p: Panel) => mover({ tipo: 'abrir', panel: p }),
      alternar: (p: Panel) => mover({ tipo: 'alternar', panel: p }),
      alternarFicha: () => mover({ tipo: 'alternarFicha' }),
      cerrar: () => mover({ tipo: 'cerrar' }),
    }),
    [],
  );
  return { panel, ...movimientos };
}

/** The side panel shown and its moves; each module is handed the members it uses. */
export type PanelLateral = ReturnType<typeof usePanelLateral>;
