// Which library cards the shelf shows and in what order: the collection shown, the filter text and the
// chosen order. Pure functions over the entries, so the screen can run them on every keystroke.
import type { Coleccion, Entrada } from '../core/tipos';

export type Orden = 'reciente' | 'titulo' | 'autor' | 'anio';

export const ORDENES: readonly Orden[] = ['reciente', 'titulo', 'autor', 'anio'];

/** Trimmed, lower-cased in `lengua`, decomposed and without combining marks: "García" gives "garcia". */
export function prepararTexto(texto: string, lengua: string): string {
  return texto.trim().toLocaleLowerCase(lengua).normalize('NFD').replace(/\p{M}/gu, '');
}

// The prepared text of each entry, made once per entry object and language: typing in the filter then
// only searches prepared texts.
const preparadas = new WeakMap<Entrada, { lengua: string; texto: string }>();

function textoDeEntrada(e: Entrada, lengua: string): string {
  const hecho = preparadas.get(e);
  if (hecho && hecho.lengua === lengua) return hecho.texto;
  const texto = prepararTexto(`${e.titulo} ${e.autores} ${e.anio ?? ''}`, lengua);
  preparadas.set(e, { lengua, texto });
  return texto;
}

/** The collection that the route names, when it still exists; none shows the whole library. */
export function coleccionMostrada(colecciones: readonly Coleccion[], id: string | undefined): Coleccion | undefined {
  return id === undefined ? undefined : colecciones.find((c) => c.id === id);
}

const colaciones = new Map<string, Intl.Collator>();

function colacion(lengua: string): Intl.Collator {
  let c = colaciones.get(lengua);
  if (!c) colaciones.set(lengua, (c = new Intl.Collator(lengua)));
  return c;
}

/** A sorted copy of `entradas`; equal keys keep their order. */
export function ordenarEntradas(entradas: readonly Entrada[], orden: Orden, lengua: string): Entrada[] {
  const copia = [...entradas];
  switch (orden) {
    case 'reciente': {
      const cuando = (e: Entrada) => e.abierto ?? e.anadido;
      return copia.sort((a, b) => {
        const x = cuando(a);
        const y = cuando(b);
        return x < y ? 1 : x > y ? -1 : 0;
      });
    }
    case 'titulo': {
      const c = colacion(lengua);
      return copia.sort((a, b) => c.compare(a.titulo, b.titulo));
    }
    case 'autor': {
      const c = colacion(lengua);
      return copia.sort((a, b) => c.compare(a.autores, b.autores));
    }
    case 'anio':
      return copia.sort((a, b) => (a.anio ?? Infinity) - (b.anio ?? Infinity) || 0);
  }
}

/**
 * The cards shown, in order: the entries of `coleccion` (all when none), those whose title, authors and
 * year hold the filter text, sorted by `orden`.
 */
export function fichasVisibles(
  entradas: readonly Entrada[],
  coleccion: Coleccion | undefined,
  filtro: string,
  orden: Orden,
  lengua: string,
): Entrada[] {
  let lista: readonly Entrada[] = entradas;
  if (coleccion) {
    const obras = new Set(coleccion.items);
    lista = lista.filter((e) => obras.has(e.source_sha256));
  }
  const buscado = prepararTexto(filtro, lengua);
  if (buscado) lista = lista.filter((e) => textoDeEntrada(e, lengua).includes(buscado));
  return ordenarEntradas(lista, orden, lengua);
}

/** The items with the work `obra` removed wherever it stands, or appended when it was not there. */
export function alternarObra(items: readonly string[], obra: string): string[] {
  return items.includes(obra) ? items.filter((i) => i !== obra) : [...items, obra];
}
