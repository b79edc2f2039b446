// A selection in the text pane as the reader uses it: its place in the unit's text (UTF-16 offsets, as
// the page counts), the anchor built from it (code points, as anchors count), and the text around it.
import { posicionEnTexto, puntoDeIndice } from '../core/texto';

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

/** The unit's anchor with every member kept and `chars` set to the selection's range in code points. */
export function anclaSeleccion(anclaUnidad: unknown, textoUnidad: string, s: Pick<Seleccion, 'desde' | 'hasta'>): Record<string, unknown> & { chars: [number, number] } {
  const base = anclaUnidad && typeof anclaUnidad === 'object' && !Array.isArray(anclaUnidad) ? (anclaUnidad as Record<string, unknown>) : {};
  return { ...base, chars: [puntoDeIndice(textoUnidad, s.desde), puntoDeIndice(textoUnidad, s.hasta)] };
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
