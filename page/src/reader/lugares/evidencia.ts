// What the surroundings of a copy of an annotation's words give as evidence that they are the annotated
// words: each side of the context measured whole or cut short (`lado.ts`), and the letters that stand nearest.
import { CONTEXTO } from '../seleccion';
import { CONTRA, esCorte, ladoEnteroAntes, ladoEnteroDespues, letraODigito, medida, medirLado, type Evidencia, type Lado } from './lado';

/**
 * How many units may differ beside a copy one of whose sides is taken only up to its paragraph's or clause's edge:
 * a paragraph or a clause that moved keeps the words' surroundings within it; a sentence of the same shape
 * elsewhere, cut short the same way, seldom does.
 */
const TOLERANCIA_CORTE = 2;

/** How many letters or digits nearest each side of a copy are compared with the context's own (`juntas`). */
export const LETRAS = 3;

// Where each copy's two sides are measured, again and again.
const medidaAntes = medida();
const medidaDespues = medida();

/**
 * What the surroundings of the copy at `i` (of `largo` code units) repeat of the sides `antes` and `despues`:
 * each side whole, or cut short at its paragraph's or clause's edge where then no more than `TOLERANCIA_CORTE`
 * units differ, whichever gives the better evidence; and how many sides repeat whole.
 */
export function evidenciaDeCopia(texto: string, i: number, largo: number, antes: Lado, despues: Lado): EvidenciaDeCopia {
  const p = medirLado(texto, i, -1, antes, medidaAntes);
  const s = medirLado(texto, i + largo, 1, despues, medidaDespues);
  const enteroAntes = ladoEnteroAntes(texto, i, antes);
  const enteroDespues = ladoEnteroDespues(texto, i + largo, despues);
  // A side that met the text's edge, and meets it still, is kept whole: as much evidence as a whole side.
  if (enteroAntes) p.peso = p.igual = pesoEntero(antes);
  if (enteroDespues) s.peso = s.igual = pesoEntero(despues);
  let peso = p.peso + s.peso;
  let igual = p.igual + s.igual;
  // Each side repeating all its units compared, or up to its end (`limpio`).
  const todoAntes = enteroAntes || (p.distancia === 0 && p.peso === antes.largo) || (p.limpio && p.pesoCorta === p.peso);
  const todoDespues = enteroDespues || (s.distancia === 0 && s.peso === despues.largo) || (s.limpio && s.pesoCorta === s.peso);
  let limpia = todoAntes && todoDespues;
  // A side cut short, or both, where that is better evidence (written out with no closure or array: a drawing's
  // first round runs this before anything is compiled).
  if (mejorCorta(p.pesoCorta + s.peso, p.igualCorta + s.igual, peso, igual)) {
    peso = p.pesoCorta + s.peso;
    igual = p.igualCorta + s.igual;
    limpia = p.limpio && todoDespues;
  }
  if (mejorCorta(p.peso + s.pesoCorta, p.igual + s.igualCorta, peso, igual)) {
    peso = p.peso + s.pesoCorta;
    igual = p.igual + s.igualCorta;
    limpia = todoAntes && s.limpio;
  }
  if (mejorCorta(p.pesoCorta + s.pesoCorta, p.igualCorta + s.igualCorta, peso, igual)) {
    peso = p.pesoCorta + s.pesoCorta;
    igual = p.igualCorta + s.igualCorta;
    limpia = p.limpio && s.limpio;
  }
  // What the words' own paragraph repeats: each side up to its paragraph's edge, whatever lies past it.
  const pesoPropio = (enteroAntes && antes.alBorde ? p.peso : p.pesoParrafo) + (enteroDespues && despues.alBorde ? s.peso : s.pesoParrafo);
  const igualPropio = (enteroAntes && antes.alBorde ? p.igual : p.igualParrafo) + (enteroDespues && despues.alBorde ? s.igual : s.igualParrafo);
  const propia = igualPropio - CONTRA * (pesoPropio - igualPropio);
  const completa = (todoAntes || p.igualCorta === p.pesoCorta) && (todoDespues || s.igualCorta === s.pesoCorta);
  return { peso, igual, enteros: Number(enteroAntes) + Number(enteroDespues), limpia, completa, propia };
}

/** Whether `pe` units compared, `ig` of them repeating, no more than `TOLERANCIA_CORTE` apart, are better evidence than `peso` and `igual`. */
const mejorCorta = (pe: number, ig: number, peso: number, igual: number) => pe - ig <= TOLERANCIA_CORTE && ig - CONTRA * (pe - ig) > igual - CONTRA * (peso - igual);

/** What a copy's surroundings give (`evidenciaDeCopia`): the evidence, how many sides stand whole, and whether each stands whole or repeats up to its paragraph's or clause's end. */
export interface EvidenciaDeCopia extends Evidencia {
  enteros: number;
  limpia: boolean;
  /** Whether each side repeats whole or up to its paragraph's or clause's end, whatever the text has there. */
  completa: boolean;
  /** The evidence of the words' own paragraph alone: each side up to its paragraph's edge. */
  propia: number;
}

/** The evidence of side `l` standing whole: its units, or a full side's where it met the text's edge. */
export const pesoEntero = (l: Lado) => (l.alBorde ? CONTEXTO - 1 : l.largo);

/**
 * How many letters or digits of the annotation's context stand unchanged nearest the copy at `i` (of `largo`
 * code units): at most `LETRAS` on each side, other characters passed over, so that blanks and marks made otherwise,
 * such as a table's " | " made a tab, change nothing. `antes` and `despues` are the context's own (`letrasDesde`).
 * A side whose letters before its paragraph's edge (fewer than `LETRAS`) all stand, where the text beside the copy meets
 * a break or the edge right after them too, counts in full.
 */
export function juntas(t: string, i: number, largo: number, antes: readonly string[], despues: readonly string[]): number {
  return juntasDe(t, i, -1, antes) + juntasDe(t, i + largo, 1, despues);
}

/** How many of the letters `propias` (up to `LETRAS`) stand as the first letters of `t` from offset `i` outwards; `LETRAS` where all do and `t` has no more before its paragraph's edge. */
export function juntasDe(t: string, i: number, paso: 1 | -1, propias: readonly string[]): number {
  let k = 0;
  for (let d = 0; d < CONTEXTO && k < LETRAS; d++) {
    const p = paso === 1 ? i + d : i - 1 - d;
    if (p < 0 || p >= t.length || esCorte(t, p, paso)) break;
    if (!letraODigito(t, p)) continue;
    if (t[p] !== propias[k]) return k;
    k++;
  }
  return k === propias.length ? LETRAS : k;
}

/** The first `LETRAS` letters or digits of `t` from offset `i` outwards, within its paragraph and a context's length. */
export function letrasDesde(t: string, i: number, paso: 1 | -1): string[] {
  const res: string[] = [];
  for (let k = 0; k < CONTEXTO && res.length < LETRAS; k++) {
    const p = paso === 1 ? i + k : i - 1 - k;
    if (p < 0 || p >= t.length || esCorte(t, p, paso)) break;
    if (letraODigito(t, p)) res.push(t[p]!);
  }
  return res;
}

