// The library screen's collections: the new-collection dialog with its name, a card put in or taken out of
// a collection, the collection shown deleted, and a collection exported to or imported from a manifest.
// Every change goes to the core and is followed by a reload of the lists.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { FalloPropio } from '../core/fallo';
import type { Coleccion, Entrada } from '../core/tipos';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { alternarObra } from './estante';
import { leerManifiesto, manifiestoColeccion, nuevoIdColeccion } from './manifiesto';

export function useColecciones() {
  const { nucleo, entradas, refrescar, ir } = useApp();
  const { t } = useTextos();
  // A failed change says so; the lists stay as they were.
  const sinAviso = useAvisarFallo();

  const [nuevaAbierta, setNuevaAbierta] = useState(false);
  const [nombreNueva, setNombreNueva] = useState('');
  const campoNombre = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (nuevaAbierta) campoNombre.current?.focus();
  }, [nuevaAbierta]);

  const alternarEnColeccion = useCallback(
    (e: Entrada, c: Coleccion) => {
      nucleo
        .guardarColeccion({ ...c, items: alternarObra(c.items, e.source_sha256) })
        .then(refrescar)
        .catch(sinAviso);
    },
    [nucleo, refrescar, sinAviso],
  );

  const crearColeccion = async (ev: FormEvent) => {
    ev.preventDefault();
    const nombre = nombreNueva.trim();
    if (!nombre) return;
    const nueva: Coleccion = { id: nuevoIdColeccion(), nombre, items: [] };
    await nucleo.guardarColeccion(nueva);
    await refrescar();
    setNuevaAbierta(false);
    setNombreNueva('');
    ir({ vista: 'biblioteca', coleccion: nueva.id });
  };

  const borrarColeccion = async (c: Coleccion) => {
    await nucleo.borrarColeccion(c.id);
    await refrescar();
    ir({ vista: 'biblioteca' });
  };

  const exportarColeccion = (c: Coleccion) =>
    nucleo.guardarComo(`${c.nombre}.tolml.json`, manifiestoColeccion(c, entradas ?? []), 'application/json');

  // A file that is not a manifest is refused in the interface language; a failure of the program's in its words.
  const importarColeccion = async (f: File) => {
    const que = t('falloImportarColeccion', { fichero: f.name });
    let nueva: Coleccion;
    try {
      nueva = leerManifiesto(await f.text());
    } catch {
      sinAviso(new FalloPropio('noEsManifiesto'), que);
      return;
    }
    try {
      await nucleo.guardarColeccion(nueva);
      await refrescar();
      ir({ vista: 'biblioteca', coleccion: nueva.id });
    } catch (e) {
      sinAviso(e, que);
    }
  };

  return {
    /** The new-collection dialog: whether it is open, its name field and the save. */
    nueva: {
      abierta: nuevaAbierta,
      abrir: () => setNuevaAbierta(true),
      cerrar: () => setNuevaAbierta(false),
      nombre: nombreNueva,
      escribir: setNombreNueva,
      campo: campoNombre,
      guardar: (ev: FormEvent) => void crearColeccion(ev).catch(sinAviso),
    },
    alternar: alternarEnColeccion,
    borrar: (c: Coleccion) => void borrarColeccion(c).catch(sinAviso),
    exportar: (c: Coleccion) => void exportarColeccion(c).catch(sinAviso),
    importar: (f: File) => void importarColeccion(f),
  };
}

/** The collections' dialog and moves. */
export type Colecciones = ReturnType<typeof useColecciones>;
