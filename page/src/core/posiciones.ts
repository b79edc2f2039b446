// Where a unit known by its `ord` sits in its document. A unit's `ord` is the document's own number, which
// may skip values and repeat; a position counts the document's units in their order from 1 (the summary's
// `ids`, the unit order of the core). Search hits and answers name units by ord, the reader's address by
// position: this module is the one conversion between the two, and the one rule of where a hit opens the
// reader, for the search panel and the reader alike.
import type { Ruta } from './rutas';
import type { Acierto, Nucleo } from './tipos';

export interface UnidadConOrden {
  id: string;
  ord: number;
}

/**
 * The position of the unit with `ord` among `candidatas` (the units the core answered for that ord): the one
 * with the id `elegida` when it is among them, else the first in the document's order; null when none of
 * them is among `ids`.
 */
export function posicionDeOrden(ids: readonly string[], candidatas: readonly UnidadConOrden[], ord: number, elegida?: string | null): number | null {
  const posiciones = candidatas
    .filter((u) => u.ord === ord)
    .map((u) => ({ id: u.id, p: ids.indexOf(u.id) + 1 }))
    .filter((u) => u.p > 0)
    .sort((a, b) => a.p - b.p);
  const propia = elegida ? posiciones.find((u) => u.id === elegida) : undefined;
  return (propia ?? posiciones[0])?.p ?? null;
}

/**
 * The position of the unit with `ord` in the document `documento`, asked of the core: the units with that
 * ord and, when several share it and a fragment is named, the one holding that fragment. `ids` are the
 * document's unit ids when the caller has its summary (else they are asked for). A unit the core does not
 * know gives position 1.
 */
export async function posicionEnDocumento(
  nucleo: Pick<Nucleo, 'abrir' | 'unidades' | 'fragmentos'>,
  documento: string,
  ord: number,
  fragmento?: string | null,
  ids?: readonly string[],
): Promise<number> {
  const [candidatas, lista] = await Promise.all([
    nucleo.unidades(documento, ord, ord),
    ids ? Promise.resolve(ids) : nucleo.abrir(documento).then((r) => r.ids),
  ]);
  let elegida: string | null = null;
  const mismas = candidatas.filter((u) => u.ord === ord);
  if (fragmento && mismas.length > 1) {
    for (const u of mismas) {
      if ((await nucleo.fragmentos(documento, u.id)).some((f) => f.id === fragmento)) {
        elegida = u.id;
        break;
      }
    }
  }
  return posicionDeOrden(lista, mismas, ord, elegida) ?? 1;
}

/**
 * Where a hit opens the reader: its document, the position `u` of its unit, its fragment, and its start for
 * a time anchor.
 */
export function rutaDeAcierto(a: Acierto, u: number): Ruta {
  const ancla = a.anchor as { type?: unknown; t0?: unknown } | null;
  const tiempo = ancla && ancla.type === 'time' && typeof ancla.t0 === 'number' ? { t: ancla.t0 } : {};
  return { vista: 'leer', id: a.documento, u, f: a.fragment_id, ...tiempo };
}

/** The route of a hit, its unit's position asked of the core; `ids` when the caller holds the document's summary. */
export async function direccionDeAcierto(
  nucleo: Pick<Nucleo, 'abrir' | 'unidades' | 'fragmentos'>,
  a: Acierto,
  ids?: readonly string[],
): Promise<Ruta> {
  return rutaDeAcierto(a, await posicionEnDocumento(nucleo, a.documento, a.unidad_ord, a.fragment_id, ids));
}
