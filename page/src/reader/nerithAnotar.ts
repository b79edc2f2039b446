// The reader screen's annotations: the document's list (through `useAnotaciones`) and a highlight or a note
// made from the selection.
import { useCallback, useRef } from 'react';
import type { Fragment, ResumenDocumento, Unit, ValorJson } from '../core/tipos';
import { useApp } from '../contexto/ProveedorApp';
import { uuid } from './anotaciones';
import { anclaSeleccion, contextoSeleccion, type Seleccion } from './seleccion';
import { useAnotaciones } from './useAnotaciones';

/** `soltarSeleccion` clears the selection's bubble once its annotation is saved. */
export function useAnotar(id: string, resumen: ResumenDocumento | null, soltarSeleccion: () => void) {
  const { nucleo, lengua } = useApp();
  const anotaciones = useAnotaciones(id, resumen);

  // 13. Highlighting the selection, with or without a note; rejects when the annotation was not saved.
  // A selection keeps its annotation's id, so a retry after a failed save replaces rather than repeats it.
  // The unit's passages place it in its own section (see `anclaSeleccion`).
  const idsDeSeleccion = useRef(new WeakMap<Seleccion, string>());
  const anotarSeleccion = useCallback(
    async (s: Seleccion, u: Unit, fragmentos: readonly Fragment[], nota?: string) => {
      const idAnotacion = idsDeSeleccion.current.get(s) ?? uuid();
      idsDeSeleccion.current.set(s, idAnotacion);
      const texto = u.text ?? '';
      const ancla = anclaSeleccion(u, fragmentos, s);
      const [uri, cita] = await Promise.all([nucleo.uriAncla(id, ancla as ValorJson), nucleo.citar(id, ancla as ValorJson, lengua)]);
      await anotaciones.anadir({
        id: idAnotacion,
        tipo: nota ? 'nota' : 'subrayado',
        unidad: u.id,
        ord: u.ord,
        desde: ancla.chars[0],
        hasta: ancla.chars[1],
        exacto: s.texto,
        ...contextoSeleccion(texto, s),
        ...(nota ? { nota } : {}),
        uri,
        cita,
      });
      getSelection()?.removeAllRanges();
      soltarSeleccion();
    },
    [nucleo, id, lengua, anotaciones, soltarSeleccion],
  );

  return { anotaciones, anotarSeleccion };
}
