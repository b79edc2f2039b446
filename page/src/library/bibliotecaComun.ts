// What the library screen's jobs share: the collection the address shows, the import button's pick of
// files (bar and welcome), and the reload of the lists when the screen shows again. Each job keeps its own
// state in a module of its own and is handed the collection shown, never another job's state.
import { useCallback, useEffect, useRef } from 'react';
import type { Coleccion } from '../core/tipos';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { coleccionMostrada } from './estante';
import { useImportar } from './importar';

/** The collection the address names, when it exists; else none (the whole library). */
export function useColeccionMostrada(): Coleccion | undefined {
  const { colecciones, ruta } = useApp();
  return coleccionMostrada(colecciones, ruta.vista === 'biblioteca' ? ruta.coleccion : undefined);
}

/** The import button: the files picked go to the import hook; a cancelled pick imports nothing. */
export function useElegirEImportar() {
  const { nucleo } = useApp();
  const importar = useImportar();
  const sinAviso = useAvisarFallo();
  return useCallback(() => {
    nucleo
      .elegirFicheros()
      .then((rutas) => (rutas.length ? importar(rutas) : undefined))
      .catch(sinAviso);
  }, [nucleo, importar, sinAviso]);
}

/**
 * The reader records where each document was left as it goes: the screen shown again reloads the list, so
 * that a card opens where its document was left and the recently read come first. The first load of the
 * page is the frame's own.
 */
export function useRecargarAlMostrar() {
  const { entradas, refrescar } = useApp();
  const { t } = useTextos();
  const sinAviso = useAvisarFallo();
  const listaAlMostrar = useRef(entradas);
  useEffect(() => {
    if (listaAlMostrar.current !== null) refrescar().catch((e: unknown) => sinAviso(e, t('falloRecargarBiblioteca')));
    // Once per showing of the screen, not again for a new language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refrescar]);
}
