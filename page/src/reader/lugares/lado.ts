// One side of an annotation's context, and how much of it the text beside a copy of its words repeats: the
// side's units compared by edit distance, whole and cut short at its paragraph's or clause's edge, what lies
// beyond making no difference then; and what that is worth. The characters that make words, breaks and
// clauses, as the placing rule (`lugar.ts`) and the evidence (`evidencia.ts`) see them.
import { CONTEXTO } from '../seleccion';

/** What a unit of context that differs beside a copy costs against one that repeats. */
export const CONTRA = 1.5;

/**
 * The characters of a word in scripts written with spaces between words: letters (accented ones and those
 * outside the BMP too), digits and combining marks. In Chinese, Japanese, Thai and the like, where words are
 * not set apart, every character may begin or end one: a quote there never lies "inside a longer word".
 */
const DE_PALABRA = /^[\p{L}\p{N}\p{M}]$/u;
/** No script written without spaces has a character under U+0E00 (Thai): what lies below is never asked. */
const SIN_ESPACIOS_DESDE = 0xe00;
const SIN_ESPACIOS = /^[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Bopomofo}\p{scx=Yi}\p{scx=Thai}\p{scx=Lao}\p{scx=Khmer}\p{scx=Myanmar}\p{scx=Tibetan}]$/u;
const LETRA = /^[\p{L}\p{N}]$/u;
const esAlta = (c: number) => c >= 0xd800 && c <= 0xdbff;
const esBaja = (c: number) => c >= 0xdc00 && c <= 0xdfff;
const asciiLetraODigito = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
/**
 * The letters and digits from U+0080 to U+024F (Latin-1 and the Latin Extended blocks, where no mark lies): ª ² ³ µ
 * ¹ º ¼ ½ ¾, and from À on all but × and ÷. Told without the Unicode sets, whose building a drawing need not wait
 * for in the languages written with them.
 */
const latina = (c: number) => (c >= 0xc0 ? c !== 0xd7 && c !== 0xf7 : c === 0xaa || c === 0xb2 || c === 0xb3 || c === 0xb5 || c === 0xb9 || c === 0xba || (c >= 0xbc && c <= 0xbe));
/** Whether the code unit at `p` of `t` is a letter or a digit (half a surrogate pair is neither). */
export const letraODigito = (t: string, p: number) => {
  const c = t.charCodeAt(p);
  return c < 128 ? asciiLetraODigito(c) : c < 0x250 ? latina(c) : LETRA.test(t[p]!);
};
/** Whether code point `c` is of a word of a script written with spaces (ASCII and Latin at once, the rest by category). */
const dePalabra = (c: number) =>
  c < 128
    ? asciiLetraODigito(c)
    : c < 0x250
      ? latina(c)
      : DE_PALABRA.test(String.fromCodePoint(c)) && (c < SIN_ESPACIOS_DESDE || !SIN_ESPACIOS.test(String.fromCodePoint(c)));

/** Whether the character that ends just before offset `i` of `t` (a surrogate pair taken whole) is of a word. */
export function palabraAntes(t: string, i: number): boolean {
  if (i <= 0) return false;
  const desde = i >= 2 && esBaja(t.charCodeAt(i - 1)) && esAlta(t.charCodeAt(i - 2)) ? i - 2 : i - 1;
  return dePalabra(t.codePointAt(desde)!);
}

/** Whether the character that starts at offset `j` of `t` is of a word. */
export function palabraDesde(t: string, j: number): boolean {
  if (j >= t.length) return false;
  return dePalabra(t.codePointAt(j)!);
}

const SALTO = '\n'.charCodeAt(0);
const esBlanco = (c: number) => c === 32 || c === 9;

/** Whether the line feed at `p` of `t` begins a paragraph break outwards (another follows it, past spaces and tabs). */
export function esCorte(t: string, p: number, paso: 1 | -1): boolean {
  if (t.charCodeAt(p) !== SALTO) return false;
  let q = p + paso;
  while (q >= 0 && q < t.length && esBlanco(t.charCodeAt(q))) q += paso;
  return q >= 0 && q < t.length && t.charCodeAt(q) === SALTO;
}

/**
 * How many code units of `t` lie from offset `i` outwards (backwards when `paso` is −1) before a paragraph break
 * or the text's edge, looking `tope` units at most: `tope` when neither comes before.
 */
function hastaElCorte(t: string, i: number, paso: 1 | -1, tope: number): number {
  for (let k = 0; k < tope; k++) {
    const p = paso === 1 ? i + k : i - 1 - k;
    if (p < 0 || p >= t.length) return k;
    if (esCorte(t, p, paso)) return k;
  }
  return tope;
}

/** The marks that end a clause: in scripts written with spaces, followed by white space; in Chinese or Japanese, alone. */
const MARCAS = new Set([0x2c, 0x3b, 0x3a, 0x2e, 0x21, 0x3f]);
const MARCAS_CJK = new Set([0x3001, 0xff0c, 0x3002, 0xff1b, 0xff1a, 0xff01, 0xff1f]);
const esEspacio = (c: number) => c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || (c > 0xff && /\s/.test(String.fromCharCode(c)));

/** Whether the code unit at `p` of `t` ends a clause: a comma, colon, semicolon, full stop… */
export function finDeClausula(t: string, p: number): boolean {
  const c = t.charCodeAt(p);
  if (c < 0x3000) return c < 64 && MARCAS.has(c) && (p + 1 >= t.length || esEspacio(t.charCodeAt(p + 1)));
  return MARCAS_CJK.has(c);
}

/**
 * One side of a quote's context, read from the quote outwards (a prefix backwards), up to 31 code units (all a
 * selection keeps, less the one it may leave out not to split a character), ready to be compared with the text
 * beside each copy: for each code unit, the bits of the places it holds (the pattern vectors of Myers'
 * algorithm). `corte` is where the side's own paragraph ends: its first paragraph break, or the edge of the text
 * it was made on, whose unit then also repeats such an edge of the text (its bit, `borde`); its length when neither
 * comes in it. `clausula` is where its first clause ends (its mark, or that paragraph's edge), `ultima` where its
 * last clause within that paragraph does; every clause's mark, and that edge, also repeats any mark that ends a
 * clause in the text, or the text's paragraph's edge (`marcas`): a clause moved ends at a comma where it ended at a
 * full stop.
 */
export interface Lado {
  largo: number;
  corte: number;
  clausula: number;
  /** Where its last clause within its paragraph ends (its mark); −1 for none but the first. */
  ultima: number;
  /** The bits of each code unit under 256, of the others, of the edge and of every clause's mark. */
  bits: Int32Array;
  otros: Map<number, number>;
  borde: number;
  marcas: number;
  /** The side itself, every unit of it (the last is left out of the comparison, not of this). */
  texto: string;
  /** Whether it ends at the edge of the text it was made on, with no paragraph break before. */
  alBorde: boolean;
}

/** The bits of code unit `c` in side `l`. */
const bitsDe = (l: Lado, c: number) => (c < 256 ? l.bits[c]! : (l.otros.get(c) ?? 0));

/** What tells whether a side stands whole beside a copy (`ladoEnteroAntes`, `ladoEnteroDespues`): the side, and whether it met the text's edge. */
export type Borde = Pick<Lado, 'texto' | 'alBorde'>;

/** `lado` with no more than `Borde` holds: all that the sides kept whole ask, at a fraction of the cost. */
export function bordeDe(contexto: string, haciaAtras: boolean, borde = contexto.length < CONTEXTO - 1): Borde {
  const n = Math.min(CONTEXTO - 1, 31, contexto.length);
  return { texto: contexto, alBorde: borde && hastaElCorte(contexto, haciaAtras ? contexto.length : 0, haciaAtras ? -1 : 1, n) === n };
}

/** The side `contexto` of a quote, a prefix when `haciaAtras` (read from its end), else a suffix; `borde` when it ends at the text's edge. */
export function lado(contexto: string, haciaAtras: boolean, borde = contexto.length < CONTEXTO - 1): Lado {
  // 31 units and the edge's: one machine word.
  const n = Math.min(CONTEXTO - 1, 31, contexto.length);
  const desde = haciaAtras ? contexto.length : 0;
  const paso = haciaAtras ? -1 : 1;
  const corte = hastaElCorte(contexto, desde, paso, n);
  const bits = new Int32Array(256);
  const otros = new Map<number, number>();
  for (let k = 0; k < n; k++) {
    const c = contexto.charCodeAt(haciaAtras ? contexto.length - 1 - k : k);
    if (c < 256) bits[c]! |= 1 << k;
    else otros.set(c, (otros.get(c) ?? 0) | (1 << k));
  }
  const conBorde = corte < n || borde;
  // Its clauses' marks, and a paragraph's edge, which ends its last clause too.
  let marcas = conBorde ? 1 << corte : 0;
  let clausula = -1;
  let ultima = -1;
  for (let k = 0; k < corte; k++) {
    if (!finDeClausula(contexto, haciaAtras ? contexto.length - 1 - k : k)) continue;
    marcas |= 1 << k;
    if (clausula < 0) clausula = k;
    ultima = k;
  }
  if (clausula < 0 && conBorde) clausula = corte;
  const alBorde = corte === n && borde;
  return {
    largo: corte === n && borde ? n + 1 : n,
    corte: conBorde ? corte : n + 1,
    clausula,
    ultima: ultima > clausula ? ultima : -1,
    bits,
    otros,
    borde: conBorde ? 1 << corte : 0,
    marcas,
    texto: contexto,
    alBorde,
  };
}

/** What a side of the context repeats beside a copy: how many of its units were compared, and how many repeat. */
export interface Evidencia {
  peso: number;
  igual: number;
}

export const nota = (e: Evidencia) => e.igual - CONTRA * (e.peso - e.igual);

/**
 * How much of the context side `l` the text beside a copy repeats, from offset `i` outwards (backwards when
 * `paso` is −1): the whole side against the text as it runs on (up to 16 code units past the side's length, or
 * the text's edge), so that surroundings that stayed where they were count in full; and, as `pesoCorta` and
 * `igualCorta`, the best of the side's own paragraph, its first clause and its last one within that paragraph,
 * against the text up to its own paragraph's edge (its first clause's mark for the first clause), so that what
 * lies past them makes no difference (a paragraph or a clause moved, a text that now begins or ends there). A
 * break, an edge or a clause's mark met where the side had one repeats (the words' paragraph or clause begins or
 * ends there as it did). The units repeated are the side's units compared less the edit distance (insertions,
 * deletions and substitutions) of those units against the text taken as far as fits best, anchored at the
 * quote: Myers' bit-parallel algorithm, one column per code unit of text, keeping the last row of each way;
 * `distancia` is the whole side's. The answer is written into `r`.
 */
export function medirLado(texto: string, i: number, paso: 1 | -1, l: Lado, r: Medida = medida()): Medida {
  const m = l.largo;
  const tope = m + 16;
  const fin = paso === 1 ? texto.length - i : i;
  // The text's paragraph ends at its first break or its edge (`x`); its clause at its first mark, or there (`y`).
  let x = tope;
  let y = -1;
  for (let k = 0; k < tope; k++) {
    const p = paso === 1 ? i + k : i - 1 - k;
    if (p < 0 || p >= texto.length || esCorte(texto, p, paso)) {
      x = k;
      break;
    }
    if (y < 0 && l.clausula >= 0 && finDeClausula(texto, p)) y = k;
  }
  const conBorde = x < tope;
  if (l.clausula >= 0 && y < 0 && conBorde) y = x;
  const columnas = Math.min(tope, fin + Number(x === fin));
  // The rows kept: the whole side as far as the text reaches, its paragraph, its first clause (0 for none).
  const todo = Math.min(m, columnas);
  const parrafo = conBorde ? Math.min(l.corte + 1, x + 1, m) : Math.min(l.corte + 1, m);
  const clausula = y >= 0 ? Math.min(l.clausula + 1, m) : 0;
  const bitTodo = todo > 0 ? 1 << (todo - 1) : 0;
  const bitParrafo = parrafo > 0 ? 1 << (parrafo - 1) : 0;
  const bitClausula = clausula > 0 ? 1 << (clausula - 1) : 0;
  // And its last clause within its paragraph, against the text up to its paragraph's edge.
  const ultima = l.ultima >= 0 && l.ultima < parrafo ? l.ultima + 1 : 0;
  const bitUltima = ultima > 0 ? 1 << (ultima - 1) : 0;
  let dUltima = ultima;
  let mejorUltima = ultima;
  let dTodo = todo;
  let dParrafo = parrafo;
  let dClausula = clausula;
  let mejorTodo = todo;
  let mejorParrafo = parrafo;
  let mejorClausula = clausula;
  let pv = m === 32 ? -1 : (1 << m) - 1;
  let mv = 0;
  for (let k = 0; k < columnas; k++) {
    const p = paso === 1 ? i + k : i - 1 - k;
    // A clause's mark, and the paragraph's edge, repeat any clause's mark of the side.
    const eq = k === x ? l.borde | l.marcas : bitsDe(l, texto.charCodeAt(p)) | (l.marcas && finDeClausula(texto, p) ? l.marcas : 0);
    const xv = eq | mv;
    const xh = (((eq & pv) + pv) ^ pv) | eq;
    let ph = mv | ~(xh | pv);
    let mh = pv & xh;
    dTodo += ph & bitTodo ? 1 : mh & bitTodo ? -1 : 0;
    if (dTodo < mejorTodo) mejorTodo = dTodo;
    if (k <= x) {
      dParrafo += ph & bitParrafo ? 1 : mh & bitParrafo ? -1 : 0;
      if (dParrafo < mejorParrafo) mejorParrafo = dParrafo;
    }
    if (k <= y) {
      dClausula += ph & bitClausula ? 1 : mh & bitClausula ? -1 : 0;
      if (dClausula < mejorClausula) mejorClausula = dClausula;
    }
    if (k <= x) {
      dUltima += ph & bitUltima ? 1 : mh & bitUltima ? -1 : 0;
      if (dUltima < mejorUltima) mejorUltima = dUltima;
    }
    // The first row counts the text's code units from the quote: each column adds one.
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  r.peso = todo;
  r.igual = todo - mejorTodo;
  r.distancia = mejorTodo;
  // The shorter ways, up to the paragraph's edge, the first clause's or the last's, the best of them (written out
  // with no array: a drawing's first round runs this before anything is compiled).
  let peso = parrafo;
  let igual = parrafo - mejorParrafo;
  r.pesoParrafo = parrafo;
  r.igualParrafo = parrafo - mejorParrafo;
  if (clausula > 0 && clausula - mejorClausula - CONTRA * mejorClausula > igual - CONTRA * (peso - igual)) {
    peso = clausula;
    igual = clausula - mejorClausula;
  }
  if (ultima > 0 && ultima - mejorUltima - CONTRA * mejorUltima > igual - CONTRA * (peso - igual)) {
    peso = ultima;
    igual = ultima - mejorUltima;
  }
  r.pesoCorta = peso < todo ? peso : r.peso;
  r.igualCorta = peso < todo ? igual : r.igual;
  // Repeated up to where the side's paragraph or clause ends, the text's own ending there alike: a paragraph break
  // or the text's edge where the side's paragraph ended, a clause's mark where it had one. Not a break where it had
  // a mark: the side was cut where it had text.
  r.limpio = false;
  if (peso <= todo && igual === peso) {
    const b = peso - 1;
    if (b === l.corte) r.limpio = b === x;
    else r.limpio = b < l.corte && b !== x && (l.marcas & (1 << b)) !== 0 && finDeClausula(texto, paso === 1 ? i + b : i - 1 - b);
  }
  return r;
}

/**
 * Whether side `l` stands whole beside the quote at `i` of `texto` (its end when `paso` is 1), unit for unit, and
 * meets the text's edge where it met it (or, `alCorte`, a paragraph break there).
 */
function ladoEntero(texto: string, i: number, paso: 1 | -1, l: Borde, alCorte: boolean): boolean {
  const n = l.texto.length;
  if (paso === 1) return texto.startsWith(l.texto, i) && (!l.alBorde || i + n === texto.length || (alCorte && esCorte(texto, i + n, 1)));
  return i >= n && texto.startsWith(l.texto, i - n) && (!l.alBorde || i === n || (alCorte && esCorte(texto, i - n - 1, -1)));
}

/** Whether side `l` stands whole before offset `i` of `texto`, unit for unit, meeting the text's edge where it met it. */
export const ladoEnteroAntes = (texto: string, i: number, l: Borde) => ladoEntero(texto, i, -1, l, false);

/** Whether side `l` stands whole from offset `j` of `texto` on, unit for unit, meeting the text's edge where it met it. */
export const ladoEnteroDespues = (texto: string, j: number, l: Borde) => ladoEntero(texto, j, 1, l, false);

/** How many sides stand whole (`ladoEnteroAntes`, `ladoEnteroDespues`), with half a side for one that met the text's edge and meets a paragraph break there. */
export function enterosAlCorte(texto: string, i: number, largo: number, antes: Borde, despues: Borde): number {
  const a = ladoEntero(texto, i, -1, antes, false) ? 1 : ladoEntero(texto, i, -1, antes, true) ? 0.5 : 0;
  const d = ladoEntero(texto, i + largo, 1, despues, false) ? 1 : ladoEntero(texto, i + largo, 1, despues, true) ? 0.5 : 0;
  return a + d;
}

/** What `medirLado` answers: the whole side's evidence and edit distance, and that of the side cut short. */
export interface Medida extends Evidencia {
  distancia: number;
  pesoCorta: number;
  igualCorta: number;
  /** Whether the side cut short repeats up to its end, the text's own ending there alike (see `medirLado`). */
  limpio: boolean;
  /** The units of its own paragraph compared, and those repeated: what lies past its first break left out. */
  pesoParrafo: number;
  igualParrafo: number;
}

export const medida = (): Medida => ({ peso: 0, igual: 0, distancia: 0, pesoCorta: 0, igualCorta: 0, limpio: false, pesoParrafo: 0, igualParrafo: 0 });

/**
 * The edit distance (insertions, deletions and substitutions of code units) between the context side `l` (its
 * edge unit included) and the text beside a quote, from offset `i` outwards (backwards when `paso` is −1), the
 * text taken as far as fits best, up to 16 code units past the side's length or its edge, a paragraph break
 * standing there as the edge unit.
 */
export function distanciaLado(texto: string, i: number, paso: 1 | -1, l: Lado): number {
  return medirLado(texto, i, paso, l).distancia;
}
