// A reader's highlights and notes, and their sidecar file: a W3C Web Annotation collection in JSON-LD that
// the page alone writes and reads (the program stores its text as it comes). Also the Markdown export of
// the annotations with their citations, and where an annotation lies in its unit's text, which may have
// changed since the annotation was made. Pure functions; the hook lives in useAnotaciones.ts.
import { TABLA_EN, TABLA_ES } from '../contexto/textos-tabla';
import { indiceDePunto, puntoDeIndice } from '../core/texto';
import { CONTEXTO } from './seleccion';

/** One annotation as the page keeps it. Ranges count code points of the unit's text; −1 for none. */
export interface Anotacion {
  id: string;
  tipo: 'nota' | 'subrayado';
  unidad: string;
  ord: number;
  desde: number;
  hasta: number;
  exacto: string;
  prefijo: string;
  sufijo: string;
  nota?: string;
  uri: string;
  cita: string;
  creada: string;
  /**
   * Where the quote lay (code points) in the text the annotation was made on, kept while a move to another
   * place is saved (`reanclar`): the text put back as it was finds the very words, even where another copy
   * keeps the same surroundings. Absent while the range is still that one.
   */
  origen?: [number, number];
}

/** What the file says of the document besides its annotations. */
export interface DatosDocumento {
  titulo: string;
  sha256: string;
  /** The page language, written as the language of the notes. */
  lengua: string;
}

export const CONTEXTO_W3C = 'http://www.w3.org/ns/anno.jsonld';
export const GENERADOR = 'tolm-reader/0.1.0';

/** A random UUID in its version 4 text form, also where the web view offers no `randomUUID`. */
export function uuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** The annotation file's text: the collection with two-space indentation and one line feed at the end. */
export function serializarAnotaciones(lista: readonly Anotacion[], datos: DatosDocumento): string {
  const items = lista.map((a) => ({
    id: `urn:uuid:${a.id}`,
    type: 'Annotation',
    motivation: a.tipo === 'nota' ? 'commenting' : 'highlighting',
    created: a.creada,
    body: a.nota ? { type: 'TextualBody', value: a.nota, format: 'text/plain', language: datos.lengua === 'es' ? 'es' : 'en' } : undefined,
    target: {
      source: `tolm:sha256-${datos.sha256}`,
      selector: [
        { type: 'TolmAnchorSelector', value: a.uri },
        { type: 'TextQuoteSelector', exact: a.exacto, prefix: a.prefijo, suffix: a.sufijo },
      ],
    },
    'tolm:unit': a.unidad,
    'tolm:citation': a.cita,
    'tolm:origin': a.origen ? `char=${a.origen[0]},${a.origen[1]}` : undefined,
  }));
  const coleccion = {
    '@context': CONTEXTO_W3C,
    type: 'AnnotationCollection',
    tolm_annotations: '1.0',
    label: datos.titulo,
    generator: GENERADOR,
    total: lista.length,
    first: { type: 'AnnotationPage', items },
  };
  return `${JSON.stringify(coleccion, null, 2)}\n`;
}

type Objeto = Record<string, unknown>;
const esObjeto = (v: unknown): v is Objeto => typeof v === 'object' && v !== null && !Array.isArray(v);
const texto = (v: unknown): string => (typeof v === 'string' ? v : '');
const RANGO = /[#&]char=(\d+),(\d+)/;
const ORIGEN = /^char=(\d+),(\d+)$/;

/** The annotations the parsed value holds: a bare list, a collection's first page, or a page's items. */
function itemsDe(valor: unknown): unknown[] {
  if (Array.isArray(valor)) return valor;
  if (!esObjeto(valor)) return [];
  if (esObjeto(valor.first) && Array.isArray(valor.first.items)) return valor.first.items;
  return Array.isArray(valor.items) ? valor.items : [];
}

function leerAnotacion(v: unknown): Anotacion | null {
  // One unreadable annotation is skipped; the others stay, so that a save keeps them.
  if (!esObjeto(v) || (v.id !== undefined && typeof v.id !== 'string')) return null;
  const objetivo = esObjeto(v.target) ? v.target : {};
  const entradas = Array.isArray(objetivo.selector) ? objetivo.selector : esObjeto(objetivo.selector) ? [objetivo.selector] : [];
  const ancla = entradas.find((e): e is Objeto => esObjeto(e) && e.type === 'TolmAnchorSelector');
  const cita = entradas.find((e): e is Objeto => esObjeto(e) && e.type === 'TextQuoteSelector');
  const cuerpo = Array.isArray(v.body) ? v.body[0] : v.body;
  const nota = esObjeto(cuerpo) && typeof cuerpo.value === 'string' ? cuerpo.value : undefined;
  const uri = texto(ancla?.value);
  const rango = RANGO.exec(uri);
  const origen = ORIGEN.exec(texto(v['tolm:origin']));
  return {
    id: typeof v.id === 'string' ? v.id.replace(/^urn:uuid:/, '') : uuid(),
    tipo: nota ? 'nota' : 'subrayado',
    unidad: texto(v['tolm:unit']),
    ord: 0,
    desde: rango ? Number(rango[1]) : -1,
    hasta: rango ? Number(rango[2]) : -1,
    exacto: texto(cita?.exact),
    prefijo: texto(cita?.prefix),
    sufijo: texto(cita?.suffix),
    ...(nota !== undefined ? { nota } : {}),
    uri,
    cita: texto(v['tolm:citation']),
    creada: typeof v.created === 'string' ? v.created : new Date().toISOString(),
    ...(origen && rango ? { origen: [Number(origen[1]), Number(origen[2])] as [number, number] } : {}),
  };
}

/**
 * The annotations of a file's text, read tolerantly (collections, single pages, bare lists, files of other
 * programs), each unreadable one skipped. Throws when the text is not JSON.
 */
export function analizarAnotaciones(textoFichero: string): Anotacion[] {
  const valor: unknown = JSON.parse(textoFichero);
  return itemsDe(valor)
    .map(leerAnotacion)
    .filter((a): a is Anotacion => a !== null);
}

/** What places an annotation in its unit's text: the range it was made on (code points) and its quote. */
export type CitaAnotacion = Pick<Anotacion, 'desde' | 'hasta' | 'exacto' | 'prefijo' | 'sufijo' | 'origen'>;

/**
 * Where an annotation lies in its unit's text as it stands now, in UTF-16 offsets: `sitio` where its stored
 * range still holds its quote, `movida` where the quote was found elsewhere in the text, `perdida` where
 * the text no longer holds it, `sin-lugar` where it has neither range nor quote to go by.
 */
export type LugarAnotacion = { estado: 'sitio' | 'movida'; desde: number; hasta: number } | { estado: 'perdida' | 'sin-lugar' };

const PERDIDA: LugarAnotacion = { estado: 'perdida' };
const SIN_LUGAR: LugarAnotacion = { estado: 'sin-lugar' };

// How a copy of the quote is judged. The figures were set on the measure of realistic edits that the page's tests
// keep (tests/reader/lugares: `npm run lugares` prints its table), each where a case right before stays right.

/** What a unit of context that differs beside a copy costs against one that repeats. */
const CONTRA = 1.5;

/**
 * The least evidence (units repeated less `CONTRA` times those that differ, with what follows) a copy must give
 * to be taken for the annotated words: under it, no match is better than a far copy.
 */
const MINIMO = 8;

/**
 * How many units may differ beside a copy one of whose sides is taken only up to its paragraph's or clause's edge:
 * a paragraph or a clause that moved keeps the words' surroundings within it; a sentence of the same shape
 * elsewhere, cut short the same way, seldom does.
 */
const TOLERANCIA_CORTE = 2;

/**
 * What a quote gives by itself when the text holds no other copy of it, in full from `CITA_LARGA` code units (a
 * character of Chinese or Japanese counting as `IDEOGRAMA`): a long quote found once is evidence, a short one
 * needs its neighbours.
 */
const CITA = 8;
const CITA_LARGA = 24;
const IDEOGRAMA = 3;
const IDEOGRAMAS = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}]/gu;

/** What a copy loses by lying away from the old place, in full at `LEJANIA_PLENA` code units. */
const LEJANIA = 8;
const LEJANIA_PLENA = 2000;

/** What the copy at the stored range (or where the annotation was made) gains: the words most often stay. */
const EN_SITIO = 10;

/**
 * How far under the best a copy that repeats all the context it is compared with may score and still come
 * first: such copies are as good as each other (a paragraph put twice), and better than one with a little more
 * context and some of it changed.
 */
const MARGEN_LIMPIA = 20;

/**
 * How far under the best a nearer copy may score and still come first when it repeats as many sides of its
 * context whole (one at least): a word deleted next to the annotated words leaves their other side whole, as a
 * sentence of the same shape a few lines away may keep one too, with a little more of the rest.
 */
const MARGEN_CERCANIA = 20;

/**
 * How far from the stored range (code units) a copy may lie whose neighbouring letters on both sides changed
 * (at most 2 stand as they were): both neighbouring words replaced leave the words where they were, while a
 * copy elsewhere with other neighbours is other words.
 */
const CERCA = 64;

/**
 * The characters of a word in scripts written with spaces between words: letters (accented ones and those
 * outside the BMP too), digits and combining marks. In Chinese, Japanese, Thai and the like, where words are
 * not set apart, every character may begin or end one: a quote there never lies "inside a longer word".
 */
const DE_PALABRA = /^[\p{L}\p{N}\p{M}]$/u;
const SIN_ESPACIOS = /^[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Bopomofo}\p{scx=Yi}\p{scx=Thai}\p{scx=Lao}\p{scx=Khmer}\p{scx=Myanmar}\p{scx=Tibetan}]$/u;
const LETRA = /^[\p{L}\p{N}]$/u;
const esAlta = (c: number) => c >= 0xd800 && c <= 0xdbff;
const esBaja = (c: number) => c >= 0xdc00 && c <= 0xdfff;
const asciiLetraODigito = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
/** Whether code point `c` is of a word of a script written with spaces (ASCII at once, the rest by category). */
const dePalabra = (c: number) => (c < 128 ? asciiLetraODigito(c) : DE_PALABRA.test(String.fromCodePoint(c)) && !SIN_ESPACIOS.test(String.fromCodePoint(c)));

/** Whether the character that ends just before offset `i` of `t` (a surrogate pair taken whole) is of a word. */
function palabraAntes(t: string, i: number): boolean {
  if (i <= 0) return false;
  const desde = i >= 2 && esBaja(t.charCodeAt(i - 1)) && esAlta(t.charCodeAt(i - 2)) ? i - 2 : i - 1;
  return dePalabra(t.codePointAt(desde)!);
}

/** Whether the character that starts at offset `j` of `t` is of a word. */
function palabraDesde(t: string, j: number): boolean {
  if (j >= t.length) return false;
  return dePalabra(t.codePointAt(j)!);
}

const SALTO = 10; // line feed
const esBlanco = (c: number) => c === 32 || c === 9;

/** Whether the line feed at `p` of `t` begins a paragraph break outwards (another follows it, past spaces and tabs). */
function esCorte(t: string, p: number, paso: 1 | -1): boolean {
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
function finDeClausula(t: string, p: number): boolean {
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
}

/** The bits of code unit `c` in side `l`. */
const bitsDe = (l: Lado, c: number) => (c < 256 ? l.bits[c]! : (l.otros.get(c) ?? 0));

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
  return {
    largo: corte === n && borde ? n + 1 : n,
    corte: conBorde ? corte : n + 1,
    clausula,
    ultima: ultima > clausula ? ultima : -1,
    bits,
    otros,
    borde: conBorde ? 1 << corte : 0,
    marcas,
  };
}

/** What a side of the context repeats beside a copy: how many of its units were compared, and how many repeat. */
interface Evidencia {
  peso: number;
  igual: number;
}

const nota = (e: Evidencia) => e.igual - CONTRA * (e.peso - e.igual);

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
  // The shorter ways, up to the paragraph's edge, the first clause's or the last's, the best of them.
  let [peso, igual] = [parrafo, parrafo - mejorParrafo];
  for (const [f, d] of [
    [clausula, mejorClausula],
    [ultima, mejorUltima],
  ] as const) {
    if (f > 0 && f - d - CONTRA * d > igual - CONTRA * (peso - igual)) [peso, igual] = [f, f - d];
  }
  [r.pesoCorta, r.igualCorta] = peso < todo ? [peso, igual] : [r.peso, r.igual];
  return r;
}

/** What `medirLado` answers: the whole side's evidence and edit distance, and that of the side cut short. */
export interface Medida extends Evidencia {
  distancia: number;
  pesoCorta: number;
  igualCorta: number;
}

const medida = (): Medida => ({ peso: 0, igual: 0, distancia: 0, pesoCorta: 0, igualCorta: 0 });

/**
 * The edit distance (insertions, deletions and substitutions of code units) between the context side `l` (its
 * edge unit included) and the text beside a quote, from offset `i` outwards (backwards when `paso` is −1), the
 * text taken as far as fits best, up to 16 code units past the side's length or its edge, a paragraph break
 * standing there as the edge unit.
 */
export function distanciaLado(texto: string, i: number, paso: 1 | -1, l: Lado): number {
  return medirLado(texto, i, paso, l).distancia;
}

// Where each copy's two sides are measured, again and again.
const medidaAntes = medida();
const medidaDespues = medida();

/**
 * What the surroundings of the copy at `i` (of `largo` code units) repeat of the sides `antes` and `despues`:
 * each side whole, or cut short at its paragraph's or clause's edge where then no more than `TOLERANCIA_CORTE`
 * units differ, whichever gives the better evidence; and how many sides repeat whole.
 */
function evidenciaDeCopia(texto: string, i: number, largo: number, antes: Lado, despues: Lado): Evidencia & { enteros: number } {
  const p = medirLado(texto, i, -1, antes, medidaAntes);
  const s = medirLado(texto, i + largo, 1, despues, medidaDespues);
  let peso = p.peso + s.peso;
  let igual = p.igual + s.igual;
  const mira = (pe: number, ig: number) => {
    if (pe - ig <= TOLERANCIA_CORTE && ig - CONTRA * (pe - ig) > igual - CONTRA * (peso - igual)) [peso, igual] = [pe, ig];
  };
  mira(p.pesoCorta + s.peso, p.igualCorta + s.igual);
  mira(p.peso + s.pesoCorta, p.igual + s.igualCorta);
  mira(p.pesoCorta + s.pesoCorta, p.igualCorta + s.igualCorta);
  return { peso, igual, enteros: Number(p.igual === p.peso) + Number(s.igual === s.peso) };
}

/**
 * How many letters or digits of the annotation's context stand unchanged nearest the copy at `i` (of `largo`
 * code units): at most 3 on each side, other characters passed over, so that blanks and marks made otherwise,
 * such as a table's " | " made a tab, change nothing. `antes` and `despues` are the context's own (`letrasDesde`).
 * A side that meets a paragraph break or the text's edge before any letter, where the text beside the copy does
 * too, counts in full.
 */
function juntas(t: string, i: number, largo: number, antes: readonly string[], despues: readonly string[]): number {
  return juntasDe(t, i, -1, antes) + juntasDe(t, i + largo, 1, despues);
}

/** How many of the letters `propias` (up to 3) stand as the first letters of `t` from offset `i` outwards; 3 where neither has any before the paragraph's edge. */
function juntasDe(t: string, i: number, paso: 1 | -1, propias: readonly string[]): number {
  let k = 0;
  for (let d = 0; d < 12 && k < 3; d++) {
    const p = paso === 1 ? i + d : i - 1 - d;
    if (p < 0 || p >= t.length || esCorte(t, p, paso)) break;
    const c = t.charCodeAt(p);
    if (!(asciiLetraODigito(c) || (c > 127 && LETRA.test(t[p]!)))) continue;
    if (t[p] !== propias[k]) return k;
    k++;
  }
  return k === 0 && !propias.length ? 3 : k;
}

/** The first 3 letters or digits of `t` from offset `i` outwards, within its paragraph and 12 code units. */
function letrasDesde(t: string, i: number, paso: 1 | -1): string[] {
  const res: string[] = [];
  for (let k = 0; k < 12 && res.length < 3; k++) {
    const p = paso === 1 ? i + k : i - 1 - k;
    if (p < 0 || p >= t.length || esCorte(t, p, paso)) break;
    const c = t.charCodeAt(p);
    // Letters and digits of ASCII at once; the rest by their Unicode category.
    if (asciiLetraODigito(c) || (c > 127 && LETRA.test(t[p]!))) res.push(t[p]!);
  }
  return res;
}

/**
 * What tells the annotated words from other copies of its quote that its own context held (a word said twice
 * in a few words): the context each of those had, as far as the annotation's shows it (what lies past that
 * taken as repeated). A copy that its surroundings place better as one of those is that one, the old context
 * shifted onto it, and not the annotated words.
 */
function vecinasDe(a: CitaAnotacion): (texto: string, i: number, evidencia: number) => boolean {
  const ventana = a.prefijo + a.exacto + a.sufijo;
  const largo = a.exacto.length;
  const lleno = CONTEXTO - 1;
  const conRango = a.desde >= 0 && a.hasta >= a.desde;
  const bordeAntes = conRango ? a.prefijo.length < lleno : !a.prefijo;
  const bordeDespues = conRango ? a.sufijo.length < lleno : !a.sufijo;
  const vecinas: { antes: Lado; despues: Lado; faltan: number }[] = [];
  for (const o of copiasDe(ventana, a)) {
    if (o === a.prefijo.length) continue;
    const inicio = Math.max(0, o - lleno);
    const fin = Math.min(ventana.length, o + largo + lleno);
    const bordeA = inicio === 0 && bordeAntes;
    const bordeD = fin === ventana.length && bordeDespues;
    const faltan = (bordeA ? 0 : lleno - (o - inicio)) + (bordeD ? 0 : lleno - (fin - o - largo));
    vecinas.push({ antes: lado(ventana.slice(inicio, o), true, bordeA), despues: lado(ventana.slice(o + largo, fin), false, bordeD), faltan });
  }
  return (texto, i, evidencia) =>
    vecinas.some((v) => {
      const e = evidenciaDeCopia(texto, i, largo, v.antes, v.despues);
      return nota(e) + v.faltan > evidencia;
    });
}

/** Where the quote of `a` stands in `texto`, but for copies that begin or end inside a longer word where it did not. */
function copiasDe(texto: string, a: CitaAnotacion): number[] {
  const largo = a.exacto.length;
  // Whether a copy must not touch a letter or digit at its start, at its end.
  const solaAlEmpezar = palabraDesde(a.exacto, 0) && !palabraAntes(a.prefijo, a.prefijo.length);
  const solaAlAcabar = palabraAntes(a.exacto, largo) && !palabraDesde(a.sufijo, 0);
  const copias: number[] = [];
  for (let i = texto.indexOf(a.exacto); i >= 0; i = texto.indexOf(a.exacto, i + 1)) {
    if ((solaAlEmpezar && palabraAntes(texto, i)) || (solaAlAcabar && palabraDesde(texto, i + largo))) continue;
    copias.push(i);
  }
  return copias;
}

// The copies found in the unit's text last asked about: its annotations are placed one after another, many of
// them on the same short words.
let textoDeCopias = '';
const copiasHalladas = new Map<string, number[]>();

/** `copiasDe` a unit's text, kept for the next annotation on the same words. */
function copiasEnUnidad(texto: string, a: CitaAnotacion): number[] {
  if (texto !== textoDeCopias) {
    textoDeCopias = texto;
    copiasHalladas.clear();
  }
  const clave = `${a.prefijo.slice(-2)}\u0000${a.exacto}\u0000${a.sufijo.slice(0, 2)}`;
  let copias = copiasHalladas.get(clave);
  if (!copias) {
    copias = copiasDe(texto, a);
    if (copiasHalladas.size < 256) copiasHalladas.set(clave, copias);
  }
  return copias;
}

/** Whether the quote of `a` stands at offset `i` of `t` with its whole prefix before it and its whole suffix after it, or the text's edge where a side is empty. */
function enteraEn(t: string, i: number, a: CitaAnotacion): boolean {
  const fin = i + a.exacto.length;
  return (
    i >= 0 &&
    t.startsWith(a.exacto, i) &&
    (a.prefijo ? i >= a.prefijo.length && t.startsWith(a.prefijo, i - a.prefijo.length) : i === 0) &&
    (a.sufijo ? t.startsWith(a.sufijo, fin) : fin === t.length)
  );
}

/** A copy that is a match: where it begins, its distance from the old place (−1 where it was made), its score and evidence. */
interface Candidata {
  i: number;
  orden: number;
  nota: number;
  evidencia: number;
  limpia: boolean;
  enteros: number;
}

/**
 * The copies in the order they are to be taken: the highest score first, among equals the nearest; but copies
 * that repeat all the context they are compared with, the nearest of them, when one scores within
 * `MARGEN_LIMPIA` of the best; else a nearer copy that repeats as many sides whole (one at least) as the best
 * and scores within `MARGEN_CERCANIA` of it.
 */
function porPreferencia(candidatas: Candidata[]): Candidata[] {
  const porNota = candidatas.sort((x, y) => y.nota - x.nota || x.orden - y.orden);
  const mejor = porNota[0];
  if (!mejor) return porNota;
  const limpias = porNota.filter((c) => c.limpia && c.nota >= mejor.nota - MARGEN_LIMPIA);
  if (limpias.length) return [...limpias.sort((x, y) => x.orden - y.orden), ...porNota];
  const [cerca] = porNota.filter((c) => c.enteros >= Math.max(1, mejor.enteros) && c.nota >= mejor.nota - MARGEN_CERCANIA && c.orden < mejor.orden).sort((x, y) => x.orden - y.orden);
  return cerca ? [cerca, ...porNota] : porNota;
}

/**
 * Where annotation `a` lies in `texto`, its unit's text (which may have changed since the annotation was made).
 * The words where they were (or where the annotation was made, `origen`, after a saved move), with their whole
 * prefix and suffix around them, are taken at once. Otherwise every copy of its quote (the very words: the quote
 * itself is never matched loosely) is judged by the evidence its surroundings give (`evidenciaDeCopia`): the
 * units of the context they repeat less `CONTRA` times those that differ, plus `CITA` for a long quote the text
 * holds once, less up to `LEJANIA` by its distance from the stored range, plus `EN_SITIO` at the stored range
 * (or at `origen`). No match is:
 * - a copy that begins or ends inside a longer word where the quote did not (the last character of the prefix
 *   and the first of the quote both of a word tell that the quote began inside one; an empty prefix, that it
 *   began the text);
 * - one under `MINIMO` (less where the annotation has less context);
 * - one further than `CERCA` from the stored range whose neighbouring letters changed on both sides (`juntas`);
 * - one that the context another copy of the quote had, within the annotation's own context, places better
 *   (`vecinasDe`).
 * Of the others the first in `porPreferencia` is taken. The annotation lies at its stored range (`sitio`) when
 * the copy taken is the one there, elsewhere (`movida`) when another is, and nowhere (`perdida`) when no copy is
 * a match. An annotation without a quote has only its range to go by: it lies there while the text still reaches
 * the range's end.
 */
export function lugarDeAnotacion(texto: string, a: CitaAnotacion): LugarAnotacion {
  const conRango = a.desde >= 0 && a.hasta >= a.desde;
  const desde = conRango ? indiceDePunto(texto, a.desde) : -1;
  const hasta = conRango ? indiceDePunto(texto, a.hasta) : -1;
  if (!a.exacto) {
    if (!conRango) return SIN_LUGAR;
    return a.hasta <= puntoDeIndice(texto, texto.length) ? { estado: 'sitio', desde, hasta } : PERDIDA;
  }
  const largo = a.exacto.length;
  const origen = a.origen ? indiceDePunto(texto, a.origen[0]) : -1;
  const lugar = (i: number): LugarAnotacion => ({ estado: i === desde && i + largo === hasta ? 'sitio' : 'movida', desde: i, hasta: i + largo });
  const orden = (i: number) => (i === origen ? -1 : conRango ? Math.abs(i - desde) : i);
  // The words where they were, their surroundings unchanged: nothing to look for.
  for (const i of [origen, desde]) if (enteraEn(texto, i, a)) return lugar(i);
  const copias = copiasEnUnidad(texto, a);
  // A side shorter than a selection keeps met the text's edge; that of an annotation without a range, made by
  // another program whose sides may be shorter, only when empty.
  const antes = lado(a.prefijo, true, conRango ? undefined : !a.prefijo);
  const despues = lado(a.sufijo, false, conRango ? undefined : !a.sufijo);
  // Where there is little context, little evidence is asked.
  const minimo = Math.min(MINIMO, 0.75 * (antes.largo + despues.largo));
  const peso = largo + (IDEOGRAMA - 1) * (a.exacto.match(IDEOGRAMAS)?.length ?? 0);
  const porLaCita = copias.length === 1 ? CITA * Math.min(1, peso / CITA_LARGA) : 0;
  const bordeAntes = antes.largo > Math.min(a.prefijo.length, CONTEXTO - 1);
  const bordeDespues = despues.largo > Math.min(a.sufijo.length, CONTEXTO - 1);
  const letrasAntes = letrasDesde(a.prefijo, a.prefijo.length, -1);
  const letrasDespues = letrasDesde(a.sufijo, 0, 1);
  // A copy with its whole context around it repeats all of it: no need to measure it, nor any copy further away,
  // which can do no better.
  const entera = (i: number) => enteraEn(texto, i, a) && (!bordeAntes || i === a.prefijo.length) && (!bordeDespues || i + largo + a.sufijo.length === texto.length);
  const todaEntera = { peso: antes.largo + despues.largo, igual: antes.largo + despues.largo, enteros: 2 };
  let cercana = origen >= 0 && copias.includes(origen) && entera(origen) ? origen : -1;
  // Outwards from the stored range (from the start, without one): the first whole copy met is the nearest.
  let atras = copias.findIndex((i) => i >= (conRango ? desde : 0)) - 1;
  if (atras < -1) atras = copias.length - 1;
  let delante = atras + 1;
  while (cercana < 0 && (atras >= 0 || delante < copias.length)) {
    const i = atras >= 0 && (delante >= copias.length || orden(copias[atras]!) <= orden(copias[delante]!)) ? copias[atras--]! : copias[delante++]!;
    if (entera(i)) cercana = i;
  }
  const elegir = (todas: boolean): number => {
    const candidatas: Candidata[] = [];
    for (const i of copias) {
      if (!todas && cercana >= 0 && i !== cercana && orden(i) >= orden(cercana)) continue;
      const distancia = i === origen ? 0 : conRango ? Math.abs(i - desde) : i;
      // Its neighbouring letters changed on both sides: other words, unless it lies where the words were.
      if ((!conRango || distancia > CERCA) && juntas(texto, i, largo, letrasAntes, letrasDespues) <= 2) continue;
      const e = i === cercana ? todaEntera : evidenciaDeCopia(texto, i, largo, antes, despues);
      const total = nota(e) + porLaCita - LEJANIA * Math.min(1, distancia / LEJANIA_PLENA) + (distancia === 0 ? EN_SITIO : 0);
      if (total >= minimo) candidatas.push({ i, orden: orden(i), nota: total, evidencia: nota(e), limpia: e.igual === e.peso, enteros: e.enteros });
    }
    esVecina ??= vecinasDe(a);
    return porPreferencia(candidatas).find((c) => !esVecina!(texto, c.i, c.evidencia))?.i ?? -1;
  };
  let esVecina: ReturnType<typeof vecinasDe> | undefined;
  // Should the copies looked at all be other words (the nearest whole one a twin of another copy of the
  // annotation's own context), every copy is judged.
  let elegida = elegir(false);
  if (elegida < 0 && cercana >= 0) elegida = elegir(true);
  return elegida < 0 ? PERDIDA : lugar(elegida);
}

const CHAR_URI = /([#&]char=)\d+,\d+/;

/**
 * The annotation as its unit's text `texto` places it: one whose quote moved takes the range where it now lies
 * (code points), in `desde` and `hasta` and in its URI's "char=" part, and keeps the range it was made on in
 * `origen` (dropped once it is back there); its quote, prefix and suffix stay those it was made with, which
 * is what finds its first words again. Any other is given back as it is. An annotation that had no range
 * keeps none: its quote finds it each time.
 */
export function reanclar(a: Anotacion, texto: string, lugar: LugarAnotacion = lugarDeAnotacion(texto, a)): Anotacion {
  if (a.desde < 0 || lugar.estado !== 'movida') return a;
  const desde = puntoDeIndice(texto, lugar.desde);
  const hasta = puntoDeIndice(texto, lugar.hasta);
  const { origen: _antes, ...resto } = a;
  const origen = a.origen ?? [a.desde, a.hasta];
  const vuelta = origen[0] === desde && origen[1] === hasta;
  return { ...resto, desde, hasta, uri: a.uri.replace(CHAR_URI, `$1${desde},${hasta}`), ...(vuelta ? {} : { origen }) };
}

/**
 * The annotations as the texts of their units place them (`textos`, by unit id; the annotations of a unit not
 * given stay as they are), each moved one at its new range (`reanclar`), and the ids of those that the texts
 * no longer hold.
 */
export function situarAnotaciones(lista: readonly Anotacion[], textos: ReadonlyMap<string, string>): { lista: Anotacion[]; perdidas: Set<string> } {
  const perdidas = new Set<string>();
  const situadas = lista.map((a) => {
    const texto = textos.get(a.unidad);
    if (texto === undefined) return a;
    const lugar = lugarDeAnotacion(texto, a);
    if (lugar.estado === 'perdida') perdidas.add(a.id);
    return reanclar(a, texto, lugar);
  });
  return { lista: situadas, perdidas };
}

/**
 * The requests that bring the units at `posiciones` (1-based, ascending, in the summary's unit order): one per
 * run of neighbouring positions, as the ords of its first and last unit (ords never go down along a document).
 */
export function pedidosDeUnidades(posiciones: readonly number[], ords: readonly number[]): [number, number][] {
  const pedidos: [number, number][] = [];
  let inicio = -1;
  posiciones.forEach((p, i) => {
    if (inicio < 0) inicio = p;
    if (posiciones[i + 1] !== p + 1) {
      pedidos.push([ords[inicio - 1] ?? inicio, ords[p - 1] ?? p]);
      inicio = -1;
    }
  });
  return pedidos;
}

/** What the Markdown export says of the document; the annotations come in their final order. */
export interface DatosMarkdown {
  titulo: string;
  autores: string;
  anio: number | null;
  lengua: string;
  anotaciones: readonly Anotacion[];
  /**
   * The ids of the annotations this version of the text no longer holds: their URIs would name other words,
   * so each is said to be not found in it instead.
   */
  perdidas?: ReadonlySet<string>;
  referencia: string;
}

/** The annotations as Markdown: title, authorship, each quotation with its citation, URI and note, reference. */
export function markdownAnotaciones(d: DatosMarkdown): string {
  const es = d.lengua === 'es';
  const lineas = [`# ${d.titulo}`, ''];
  if (d.autores || d.anio) {
    const anio = d.anio ? String(d.anio) : es ? 's. f.' : 'n.d.';
    lineas.push(`*${[d.autores, anio].filter((x) => x).join(', ')}*`, '');
  }
  if (d.anotaciones.length) lineas.push(`## ${es ? 'Subrayados y notas' : 'Highlights and notes'}`, '');
  for (const a of d.anotaciones) {
    lineas.push(`> «${a.exacto.replace(/\s+/g, ' ').trim()}» ${a.cita}`);
    if (d.perdidas?.has(a.id)) lineas.push(`> *${(es ? TABLA_ES : TABLA_EN).anotacionPerdida}.*`);
    else if (a.uri) lineas.push(`> <${a.uri}>`);
    lineas.push('');
    if (a.nota) lineas.push(a.nota.trim(), '');
  }
  lineas.push(`## ${es ? 'Referencia' : 'Reference'}`, '', d.referencia.trim(), '');
  return lineas.join('\n');
}
