// The local models as the settings screen and the re-vectorise dialog see them: the rows and the key state
// asked on opening (the key state again after each change of the key), and which model a screen offers for
// a kind of work ("embed", "generate", "judge").
import { useCallback, useEffect, useRef, useState } from 'react';
import type { EstadoClave, FilaModelo, Nucleo } from '../core/tipos';

/**
 * The model of kind `tipo` to use or to offer: the first downloaded and recommended row, else the first
 * downloaded one, else the smallest candidate (the first of equals): for "embed" the text-only rows
 * (an id with "text" and without "q4"), when there are any; every row of the kind otherwise. Undefined when
 * the kind has no row.
 */
export function elegirModelo(filas: readonly FilaModelo[], tipo: string): FilaModelo | undefined {
  const delTipo = filas.filter((f) => f.tipo === tipo);
  const elegida = delTipo.find((f) => f.descargado && f.recomendado) ?? delTipo.find((f) => f.descargado);
  if (elegida) return elegida;
  let candidatas = delTipo;
  if (tipo === 'embed') {
    const texto = delTipo.filter((f) => f.id.includes('text') && !f.id.includes('q4'));
    if (texto.length) candidatas = texto;
  }
  return candidatas.reduce<FilaModelo | undefined>((menor, f) => (menor === undefined || f.bytes < menor.bytes ? f : menor), undefined);
}

export interface ModelosYClave {
  /** The model rows: null until the first answer, empty when the list fails. */
  filas: FilaModelo[] | null;
  /** Asks for the rows again; never rejects. */
  cargarFilas: () => Promise<void>;
  /** "ninguna" until the core answers. */
  estadoClave: EstadoClave;
  /**
   * Asks the core for the key state again, as after the key is kept or forgotten: the answer to the last
   * ask is shown (an earlier one arriving later is dropped), and a failed ask leaves the state shown.
   */
  refrescarClave: () => void;
  /** Why the last ask could not tell the key state (the system key store failed), or null. */
  falloClave: unknown;
}

/** The model rows and the key state, asked of the core once when the screen opens. */
export function useModelosYClave(nucleo: Nucleo): ModelosYClave {
  const [filas, setFilas] = useState<FilaModelo[] | null>(null);
  const [estadoClave, setEstadoClave] = useState<EstadoClave>('ninguna');
  const ultimaPeticion = useRef(0);
  const [falloClave, setFalloClave] = useState<unknown>(null);
  const cargarFilas = useCallback(
    () =>
      nucleo.modelos().then(
        (f) => setFilas(f),
        () => setFilas([]),
      ),
    [nucleo],
  );
  const refrescarClave = useCallback(() => {
    const peticion = ++ultimaPeticion.current;
    nucleo.estadoClave().then(
      (e) => {
        if (peticion !== ultimaPeticion.current) return;
        setEstadoClave(e);
        setFalloClave(null);
      },
      (e: unknown) => peticion === ultimaPeticion.current && setFalloClave(e),
    );
  }, [nucleo]);
  useEffect(() => {
    void cargarFilas();
    refrescarClave();
  }, [cargarFilas, refrescarClave]);
  return { filas, cargarFilas, estadoClave, refrescarClave, falloClave };
}
