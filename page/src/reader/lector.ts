// The reader screen's own rules, kept apart from its markup: positions and the window of units around
// the one shown, the unit cache, the folio field, the keys, the swipe and the names of exported files.
//
// A position is 1-based and counts the document's units in their order (the summary's `ids`); a unit's
// `ord` is the document's own number, which may skip values or repeat. The core answers units by `ord`,
// so the cache turns the answered units back into positions through their ids.

/** How many positions on each side of the current one the reader asks for. */
export const RADIO_VENTANA = 2;
/** The most units the cache keeps; beyond it, those farthest from the current position go. */
export const LIMITE_CACHE = 120;

/** The number of reading positions: one per unit in the summary, else the document's own count. */
export function totalDe(resumen: { folios: readonly unknown[]; document: { unit_count: number } } | null): number {
  if (!resumen) return 0;
  return resumen.folios.length > 0 ? resumen.folios.length : Math.max(0, resumen.document.unit_count);
}

/** `n` within 1 and the last position (1 when there is none). */
export const acotar = (n: number, total: number): number => Math.min(Math.max(1, total), Math.max(1, Math.trunc(n)));

const positivo = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

/** The position to show: the route's, else the one last read, else the first; always within the document. */
export function posicionActual(deRuta: unknown, ultimaUnidad: unknown, total: number): number {
  const n = positivo(deRuta) ? deRuta : positivo(ultimaUnidad) ? ultimaUnidad : 1;
  return acotar(n, total);
}

/** The positions to hold around `posicion`, or null for a document without units. */
export function ventanaDe(posicion: number, total: number): [number, number] | null {
  if (total <= 0) return null;
  return [Math.max(1, posicion - RADIO_VENTANA), Math.min(total, posicion + RADIO_VENTANA)];
}

export interface UnidadConOrden {
  id: string;
  ord: number;
}

const MIN_ORD = Number.MIN_SAFE_INTEGER;
const MAX_ORD = Number.MAX_SAFE_INTEGER;

/**
 * The units of one open document by position. Without ids (a summary that lists no units) a unit's
 * position is taken to be its `ord`.
 */
export class CacheUnidades<U extends UnidadConOrden> {
  readonly #porPosicion = new Map<number, U>();
  readonly #posicionDeId: Map<string, number>;

  constructor(
    ids: readonly string[],
    readonly limite = LIMITE_CACHE,
  ) {
    this.#posicionDeId = new Map(ids.map((id, i) => [id, i + 1]));
  }

  get tamano(): number {
    return this.#porPosicion.size;
  }

  posicionDe(u: U): number | null {
    if (this.#posicionDeId.size === 0) return u.ord;
    return this.#posicionDeId.get(u.id) ?? null;
  }

  en(posicion: number): U | undefined {
    return this.#porPosicion.get(posicion);
  }

  /** Stores answered units (keeping those already held); past the limit drops those farthest from `centro`. */
  guardar(unidades: readonly U[], centro: number): void {
    for (const u of unidades) {
      const p = this.posicionDe(u);
      // A unit already held stays the same object, so that a screen showing it sees no change.
      if (p !== null && this.#porPosicion.get(p)?.id !== u.id) this.#porPosicion.set(p, u);
    }
    if (this.#porPosicion.size <= this.limite) return;
    const lejanas = [...this.#porPosicion.keys()].sort((a, b) => Math.abs(b - centro) - Math.abs(a - centro));
    for (const p of lejanas.slice(0, this.#porPosicion.size - this.limite)) this.#porPosicion.delete(p);
  }

  /** The positions of [desde, hasta] that are not held. */
  faltan(desde: number, hasta: number): number[] {
    const faltan: number[] = [];
    for (let p = desde; p <= hasta; p++) if (!this.#porPosicion.has(p)) faltan.push(p);
    return faltan;
  }

  /**
   * The ords to ask for positions [desde, hasta]: shifted by the difference between position and ord
   * of the held unit nearest to the first missing position; unshifted when none is held.
   */
  ordenesPara(desde: number, hasta: number): [number, number] {
    const primera = this.faltan(desde, hasta)[0] ?? desde;
    let mejor: number | null = null;
    for (const p of this.#porPosicion.keys()) {
      if (mejor === null || Math.abs(p - primera) < Math.abs(mejor - primera) || (Math.abs(p - primera) === Math.abs(mejor - primera) && p < mejor)) mejor = p;
    }
    const d = mejor === null ? 0 : this.#porPosicion.get(mejor)!.ord - mejor;
    return [desde + d, hasta + d];
  }

  /**
   * The ords that surely hold the missing positions: from the ord of the nearest held unit before the
   * first to that of the nearest held unit after the last (open-ended where none is held), since ords
   * never go down along the document.
   */
  ordenesQueCubren(faltan: readonly number[]): [number, number] {
    const primera = Math.min(...faltan);
    const ultima = Math.max(...faltan);
    let antes: number | null = null;
    let despues: number | null = null;
    for (const p of this.#porPosicion.keys()) {
      if (p < primera && (antes === null || p > antes)) antes = p;
      if (p > ultima && (despues === null || p < despues)) despues = p;
    }
    return [antes === null ? MIN_ORD : this.#porPosicion.get(antes)!.ord, despues === null ? MAX_ORD : this.#porPosicion.get(despues)!.ord];
  }
}

/** What the folio field asks for. */
export type PedidoFolio = { tipo: 'nada' } | { tipo: 'posicion'; n: number } | { tipo: 'folio'; folio: string };

export function pedidoDeFolio(texto: string): PedidoFolio {
  const t = texto.trim();
  if (!t) return { tipo: 'nada' };
  const m = /^#(\d+)$/.exec(t);
  return m ? { tipo: 'posicion', n: Number(m[1]) } : { tipo: 'folio', folio: t };
}

/**
 * The positions of the units that `unidades_por_folio` answered by ord (in unit order), through the
 * summary's `ords` (the ord of each position): each ord answered takes the first position of that ord
 * not taken yet. The core alone matches the labels. An ord the list lacks stands for itself.
 */
export function posicionesDeOrdenes(ords: readonly number[], ordenes: readonly number[]): number[] {
  let desde = 0;
  return ordenes.map((ord) => {
    const i = ords.indexOf(ord, desde);
    if (i < 0) return ord;
    desde = i + 1;
    return i + 1;
  });
}

/** The search hits of the document shown, and where the hit being shown stands among them. */
export interface AciertosPropios {
  /** The hits' indices in the whole list of hits, in its order. */
  indices: number[];
  /** The hit being shown among `indices`, or -1 when it is none of them (a hit of another document). */
  posicion: number;
}

/** Of a search's hits (a library search holds other documents' too), those of the document `id`. */
export function aciertosPropios(aciertos: readonly { documento: string }[], id: string, actual: number): AciertosPropios {
  const indices: number[] = [];
  aciertos.forEach((a, i) => {
    if (a.documento === id) indices.push(i);
  });
  return { indices, posicion: indices.indexOf(actual) };
}

/**
 * The hit the keys "n" (`paso` 1) and "N" (−1) go to: the document's next or previous hit, staying at
 * either end, or its first when none of its hits is shown; null when it has none.
 */
export function aciertoVecino({ indices, posicion }: AciertosPropios, paso: 1 | -1): number | null {
  if (indices.length === 0) return null;
  if (posicion < 0) return indices[0]!;
  return indices[Math.min(indices.length - 1, Math.max(0, posicion + paso))]!;
}

export type Vista = 'ambos' | 'texto' | 'facsimil';

export const siguienteVista = (v: Vista): Vista => (v === 'ambos' ? 'texto' : v === 'texto' ? 'facsimil' : 'ambos');

export type AccionTecla =
  | 'siguiente'
  | 'anterior'
  | 'folio'
  | 'buscar'
  | 'citar'
  | 'indice'
  | 'ficha'
  | 'vista'
  | 'resultadoSiguiente'
  | 'resultadoAnterior'
  | 'atajos'
  | 'cerrar';

export interface Tecla {
  key: string;
  target: EventTarget | null;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  /** With Shift, the left and right arrows stretch a selection in the text pane rather than turn the page. */
  shiftKey?: boolean;
}

const CAMPOS = 'input, textarea, select, [contenteditable], dialog';
// Groups whose arrow keys, Home and End move within them (a menu, a tab list, a radio group, a toolbar).
const GRUPOS = '[role=menu], [role=tablist], [role=radiogroup], [role=toolbar]';
const DE_GRUPO = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

const TECLAS: Readonly<Record<string, [AccionTecla, boolean]>> = {
  ArrowRight: ['siguiente', true],
  PageDown: ['siguiente', true],
  j: ['siguiente', true],
  ArrowLeft: ['anterior', true],
  PageUp: ['anterior', true],
  k: ['anterior', true],
  g: ['folio', true],
  '/': ['buscar', true],
  c: ['citar', true],
  i: ['indice', false],
  f: ['ficha', false],
  v: ['vista', false],
  n: ['resultadoSiguiente', false],
  N: ['resultadoAnterior', false],
  '?': ['atajos', false],
  Escape: ['cerrar', false],
};

/**
 * The reader's action for a key press and whether its default action is cancelled; null for keys typed
 * into a field (but Escape outside a dialog) or a dialog, keys with Meta, Control or Alt, the left and right
 * arrows with Shift (they stretch a selection), the arrows in a menu, tab list, radio group or toolbar, and
 * page moves in a recording.
 */
export function accionDeTecla(e: Tecla, grabacion: boolean): { accion: AccionTecla; cancelar: boolean } | null {
  if (e.metaKey || e.ctrlKey || e.altKey) return null;
  if (e.shiftKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) return null;
  if (e.target instanceof Element) {
    // Escape in a field of a side panel (the search field, the question) closes it as it does elsewhere;
    // a dialog takes its own Escape.
    const campo = e.target.closest(CAMPOS);
    if (campo && !(e.key === 'Escape' && !campo.closest('dialog'))) return null;
    if (DE_GRUPO.has(e.key) && e.target.closest(GRUPOS)) return null;
  }
  const fila = TECLAS[e.key];
  if (!fila) return null;
  const [accion, cancelar] = fila;
  if (grabacion && (accion === 'siguiente' || accion === 'anterior')) return null;
  return { accion, cancelar };
}

export interface Toque {
  x: number;
  y: number;
  t: number;
}

/** A swipe on the text pane: 1 forward (to the left), −1 back, 0 for no page move. */
export function direccionDeslizar(inicio: Toque | null, fin: Toque, haySeleccion: boolean): -1 | 0 | 1 {
  if (!inicio || fin.t - inicio.t > 600 || haySeleccion) return 0;
  const dx = fin.x - inicio.x;
  const dy = fin.y - inicio.y;
  if (Math.abs(dx) <= 70 || Math.abs(dx) <= 2 * Math.abs(dy)) return 0;
  return dx < 0 ? 1 : -1;
}

/** The base name of exported files: the entry's file name without ".tolm", or "documento". */
export const nombreBase = (nombre: string | undefined): string => (nombre ?? 'documento').replace(/\.tolm$/i, '');

/**
 * The file name a saved copy of a document is proposed under: the entry's file name with `marca` (such as
 * " (copia)") put before its extension (".tolm" or ".tolm.gz", in any case; ".tolm" added to a name with
 * neither), never the name of the document's own file (`ruta`, when it is kept where the user has it), so
 * that the save dialog never offers to write the document over itself.
 */
export function nombreDeCopia(nombre: string | undefined, ruta: string | undefined, marca: string): string {
  const completo = nombre || 'documento.tolm';
  const extension = /\.tolm(\.gz)?$/i.exec(completo)?.[0] ?? '';
  const base = completo.slice(0, completo.length - extension.length);
  const propio = ruta ? ruta.slice(ruta.lastIndexOf('/') + 1) : undefined;
  let marcas = marca;
  while (`${base}${marcas}${extension || '.tolm'}` === propio) marcas += marca;
  return `${base}${marcas}${extension || '.tolm'}`;
}

/** The marks of a quotation in the page language. */
export const comillas = (lengua: string): [string, string] => (lengua === 'es' ? ['«', '»'] : ['“', '”']);

export const colapsarEspacios = (texto: string): string => texto.replace(/\s+/g, ' ').trim();

export const escaparHtml = (texto: string): string => texto.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
