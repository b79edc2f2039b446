// The search state that survives changing screens: the search panel fills it, the reader steps through its
// hits and the library screen types into it.
import type { ModoBusqueda, ResultadoBusqueda } from '../core/tipos';

export interface EstadoBusqueda {
  consulta: string;
  modo: ModoBusqueda;
  /** Empty, "biblioteca" or a document id. */
  ambito: string;
  resultado: ResultadoBusqueda | null;
  /** The index of the hit being shown, -1 for none. */
  actual: number;
  /** The result list's scroll position. */
  scroll: number;
}

export const busquedaInicial = (): EstadoBusqueda => ({
  consulta: '',
  modo: 'lexica',
  ambito: '',
  resultado: null,
  actual: -1,
  scroll: 0,
});
