// The import hook that every way of bringing in files goes through: the import button, dropped files and
// the files given at launch.
import { useCallback } from 'react';
import { type ElementoImportar, type Nucleo, type ResultadoImportacion } from '../core/tipos';
import { detalleDeFallo, type Avisar } from '../contexto/avisos';
import { parametrosDeImportacion } from '../core/fallo';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import type { Ir } from '../core/rutas';
import { causaDeFallo, type FuncionTexto, type Lengua } from '../contexto/textos';

export interface OpcionesImportar {
  /** Open the first imported document, and say nothing of files already in the library. */
  abrir?: boolean;
}

export type Importar = (items: readonly ElementoImportar[], opciones?: OpcionesImportar) => Promise<ResultadoImportacion[]>;

const ES_FICHERO_TOLM = /\.(tolm|tolm\.gz|db)$/i;

/** Whether an item may be imported: a file object, or a path of a TOLM file or a content URI. */
export const esImportable = (item: unknown): item is ElementoImportar =>
  typeof item === 'string'
    ? ES_FICHERO_TOLM.test(item) || item.startsWith('content://')
    : typeof File !== 'undefined' && item instanceof File;

export interface DependenciasImportar {
  nucleo: Nucleo;
  refrescar: () => Promise<void>;
  avisar: Avisar;
  ir: Ir;
  t: FuncionTexto;
  lengua: Lengua;
}

/** Imports the items that may be imported and tells the user how it went; resolves with the core's results. */
export async function importarConAvisos(
  items: readonly unknown[],
  opciones: OpcionesImportar,
  { nucleo, refrescar, avisar, ir, t }: DependenciasImportar,
): Promise<ResultadoImportacion[]> {
  // A dropped file of any size is handed over in pieces.
  const kept: ElementoImportar[] = items.filter(esImportable);
  if (kept.length === 0) return [];
  if (kept.length > 1) avisar(t('importando', { n: 0, total: kept.length }));

  const resultados = await nucleo.importar(kept);
  await refrescar();

  for (const r of resultados) {
    if (r.ok && r.repetido && !opciones.abrir) avisar(t('repetido', { nombre: r.nombre }));
    if (!r.ok) {
      const parametros = parametrosDeImportacion(r);
      // Under the words, what they cannot say: the path whose length is the cause, an engine's reason...
      const detalle = detalleDeFallo(r.codigo, r.error, parametros);
      avisar(t('noImportado', { nombre: r.nombre, error: causaDeFallo(r.codigo, t, parametros) }), {
        tipo: 'error',
        ...(detalle ? { detalle } : {}),
      });
    }
  }
  const importados = resultados.filter((r) => r.ok && r.entrada);
  if (importados.length > 1) avisar(t('importados', { n: importados.length }));
  const primera = importados[0]?.entrada;
  if ((opciones.abrir || importados.length === 1) && primera) {
    ir({ vista: 'leer', id: primera.id, ...(primera.ultimaUnidad !== undefined ? { u: primera.ultimaUnidad } : {}) });
  }
  return resultados;
}

/** The import function of the application, in the language in force. */
export function useImportar(): Importar {
  const { nucleo, refrescar, avisar, ir } = useApp();
  const { t, lengua } = useTextos();
  return useCallback(
    (items, opciones = {}) => importarConAvisos(items, opciones, { nucleo, refrescar, avisar, ir, t, lengua }),
    [nucleo, refrescar, avisar, ir, t, lengua],
  );
}
