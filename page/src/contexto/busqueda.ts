// The search state that survives changing screens: the search panel fills it, the reader steps through its
// hits and the library screen types into it.
import type { ModoBusqueda, ResultadoBusqueda } from '../core/tipos';

/** What a search asked: its query as typed, its mode and its scope. */
export interface Pregunta {
  consulta: string;
  modo: ModoBusqueda;
  ambito: string;
}

export interface EstadoBusqueda {
  consulta: string;
  modo: ModoBusqueda;
  /** Empty, "biblioteca" or a document id. */
  ambito: string;
  resultado: ResultadoBusqueda | null;
  /** What the held result answers (null with none): the query, mode and scope may since have changed. */
  respondida: Pregunta | null;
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
  respondida: null,
  actual: -1,
  scroll: 0,
});
