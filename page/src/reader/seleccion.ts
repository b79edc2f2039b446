// A selection in the text pane as the reader uses it: its place in the unit's text (UTF-16 offsets, as
// the page counts), the anchor built from it (code points, as anchors count), and the text around it.
import type { Fragment, Unit } from '../core/tipos';
import { posicionEnTexto, puntoDeIndice } from '../core/texto';
import { localizarPasajes } from './pasajes';

/** The selection under the bubble: the viewport point above it and its range in the unit's text. */
export interface Seleccion {
  x: number;
  y: number;
  desde: number;
  hasta: number;
  texto: string;
}

/** How many UTF-16 code units of context an annotation keeps on each side. */
export const CONTEXTO = 32;

/**
 * The selection of the bubble, from the document's selection: none when it is empty or collapsed, when its
 * first range does not lie inside `panel`, or when its ends are not places of the unit's text in order.
 */
export function seleccionEnTexto(sel: Selection | null, panel: Node | null, textoUnidad: string): Seleccion | null {
  if (!sel || !panel || sel.isCollapsed || sel.rangeCount === 0) return null;
  const r = sel.getRangeAt(0);
  if (!panel.contains(r.startContainer) || !panel.contains(r.endContainer)) return null;
  const desde = posicionEnTexto(r.startContainer, r.startOffset, false);
  const hasta = posicionEnTexto(r.endContainer, r.endOffset, true);
  if (desde === null || hasta === null || hasta <= desde || hasta > textoUnidad.length) return null;
  const caja = r.getBoundingClientRect();
  return { x: caja.left + caja.width / 2, y: caja.top, desde, hasta, texto: textoUnidad.slice(desde, hasta) };
}

const objeto = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

/**
 * The anchor of a selection: where in the work it stands is where the passage that holds its first
 * character stands (the section and paragraph of its anchor, or its page), so that a note or a citation on
 * words of the third section of a page names that section and not the page's first. The passage's anchor
 * lies over the unit's when both are of one type (members it lacks, such as a page's printed label, are the
 * unit's), and stands alone when not; its own extent (`chars`, `region`) is never taken. A selection that
 * begins outside every passage of the unit keeps the unit's anchor. `chars` is always the selection's range
 * in the unit's text, in code points.
 */
export function anclaSeleccion(
  unidad: Pick<Unit, 'id' | 'anchor' | 'text'>,
  fragmentos: readonly Fragment[],
  s: Pick<Seleccion, 'desde' | 'hasta'>,
): Record<string, unknown> & { chars: [number, number] } {
  const texto = typeof unidad.text === 'string' ? unidad.text : '';
  const base = objeto(unidad.anchor) ?? {};
  // White space the selection begins with lies between passages as often as not: its first word decides.
  let inicio = s.desde;
  while (inicio < s.hasta - 1 && /\s/.test(texto[inicio] ?? '')) inicio++;
  const propios = fragmentos.filter((f) => f.unit === unidad.id);
  const pasaje = localizarPasajes(texto, unidad.id, propios).find((p) => p.desde <= inicio && inicio < p.hasta);
  let lugar = base;
  const delPasaje = objeto(pasaje?.fragmento.anchor);
  if (delPasaje) {
    const { chars: _chars, region: _region, ...suyo } = delPasaje;
    lugar = suyo.type === base.type ? { ...base, ...suyo } : suyo;
  }
  return { ...lugar, chars: [puntoDeIndice(texto, s.desde), puntoDeIndice(texto, s.hasta)] };
}

/** Whether offset `i` of `texto` falls between the two halves of a character outside the BMP. */
const partePar = (texto: string, i: number) =>
  i > 0 && i < texto.length && /[\uD800-\uDBFF]/.test(texto[i - 1]!) && /[\uDC00-\uDFFF]/.test(texto[i]!);

/**
 * Up to `CONTEXTO` code units of the text just before and just after the selection, never half a character:
 * a lone half would make the annotation file JSON that the program refuses to keep.
 */
export function contextoSeleccion(textoUnidad: string, s: Pick<Seleccion, 'desde' | 'hasta'>): { prefijo: string; sufijo: string } {
  let inicio = Math.max(0, s.desde - CONTEXTO);
  if (partePar(textoUnidad, inicio)) inicio++;
  let fin = Math.min(textoUnidad.length, s.hasta + CONTEXTO);
  if (partePar(textoUnidad, fin)) fin--;
  return { prefijo: textoUnidad.slice(inicio, s.desde), sufijo: textoUnidad.slice(s.hasta, fin) };
}

/** The place of UTF-16 offset `o` of the unit's text among the text pieces under `raiz`; null when none holds it. */
function puntoDeTexto(raiz: Element, o: number): [Node, number] | null {
  for (const pieza of raiz.querySelectorAll<HTMLElement>('[data-o]')) {
    const v = Number(pieza.dataset.o);
    const texto = pieza.firstChild;
    const largo = texto?.textContent?.length ?? 0;
    if (texto && o >= v && o <= v + largo) return [texto, o - v];
  }
  return null;
}

/** The range of the unit's text from `desde` to `hasta` (UTF-16 offsets) under `raiz`, or null. */
export function rangoEnTexto(raiz: Element, desde: number, hasta: number): Range | null {
  const a = puntoDeTexto(raiz, desde);
  const b = puntoDeTexto(raiz, hasta);
  if (!a || !b) return null;
  const r = document.createRange();
  r.setStart(...a);
  r.setEnd(...b);
  return r;
}
