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

/**
 * The least score (the share of its context, 0 to 1, that a copy's surroundings repeat, with `BONO_LADO_ENTERO`
 * added and `PESO_LEJANIA` taken away) that a copy must reach to be taken for the annotated words. A character
 * changed on each side (typographic quotation marks, the words put in quotation marks, decomposed accents)
 * keeps nearly all of its context; both neighbouring words replaced keep about two thirds and a side in full.
 * Another copy in a sentence of the same shape elsewhere ("… of the Debian system …") shares a few common words
 * and, by edit distance, a third to a half of the rest by chance: under this score, no match is better than a
 * far copy.
 */
export const PARECIDO_MINIMO = 0.65;

/**
 * What a copy gains that repeats one side of its context (or both) in full: a paragraph put before it, or
 * the word before it deleted, leaves the other side whole, which rows of the same shape in a table seldom keep.
 */
const BONO_LADO_ENTERO = 0.15;

/**
 * What a copy loses by lying away from the old place: up to this much, in proportion, reached at
 * `LEJANIA_PLENA` code units. A far copy must repeat more of its context to be a match at all.
 */
const PESO_LEJANIA = 0.1;
const LEJANIA_PLENA = 2000;

/**
 * How far under the best score a copy that keeps as many sides of its context whole may lie and still be taken
 * for being nearer the old place. A sentence put twice leaves each copy of the words one side whole and a
 * share of the other that depends only on where the words lie in the sentence: the copy where the note was is
 * kept, as it is among twins that repeat the whole context.
 */
const MARGEN_CERCANIA = 0.35;

/**
 * The characters of a word in scripts written with spaces between words: letters (accented ones and those
 * outside the BMP too), digits and combining marks. In Chinese, Japanese, Thai and the like, where words are
 * not set apart, every character may begin or end one: a quote there never lies "inside a longer word".
 */
const DE_PALABRA = /^[\p{L}\p{N}\p{M}]$/u;
const SIN_ESPACIOS = /^[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Bopomofo}\p{scx=Yi}\p{scx=Thai}\p{scx=Lao}\p{scx=Khmer}\p{scx=Myanmar}\p{scx=Tibetan}]$/u;
const esAlta = (c: number) => c >= 0xd800 && c <= 0xdbff;
const esBaja = (c: number) => c >= 0xdc00 && c <= 0xdfff;
const dePalabra = (c: string) => DE_PALABRA.test(c) && !SIN_ESPACIOS.test(c);

/** Whether the character that ends just before offset `i` of `t` (a surrogate pair taken whole) is of a word. */
function palabraAntes(t: string, i: number): boolean {
  if (i <= 0) return false;
  const desde = i >= 2 && esBaja(t.charCodeAt(i - 1)) && esAlta(t.charCodeAt(i - 2)) ? i - 2 : i - 1;
  return dePalabra(String.fromCodePoint(t.codePointAt(desde)!));
}

/** Whether the character that starts at offset `j` of `t` is of a word. */
function palabraDesde(t: string, j: number): boolean {
  if (j >= t.length) return false;
  return dePalabra(String.fromCodePoint(t.codePointAt(j)!));
}

/**
 * One side of a quote's context, up to the `CONTEXTO` code units a selection keeps (at most 32, one machine
 * word), read from the quote outwards (a prefix backwards), ready to be compared with the text beside each
 * copy: for each code unit, the bits of the places it holds (the pattern vectors of Myers' algorithm).
 */
export interface Lado {
  largo: number;
  bits: Map<number, number>;
}

/** The side `contexto` of a quote, a prefix when `haciaAtras` (read from its end), else a suffix. */
export function lado(contexto: string, haciaAtras: boolean): Lado {
  const largo = Math.min(CONTEXTO, 32, contexto.length);
  const bits = new Map<number, number>();
  for (let k = 0; k < largo; k++) {
    const c = contexto.charCodeAt(haciaAtras ? contexto.length - 1 - k : k);
    bits.set(c, (bits.get(c) ?? 0) | (1 << k));
  }
  return { largo, bits };
}

/**
 * The edit distance (insertions, deletions and substitutions of code units) between the context side `l`
 * and the text beside a quote, from offset `i` outwards (backwards when `paso` is −1), the text taken as far
 * as fits best: the context must be matched from the quote, not from its far end, since the words next to
 * the quote are the ones that place it. Myers' bit-parallel algorithm, one column per code unit of text,
 * over at most twice the context's length.
 */
export function distanciaLado(texto: string, i: number, paso: 1 | -1, l: Lado): number {
  const m = l.largo;
  if (m === 0) return 0;
  const ultimo = 1 << (m - 1);
  let pv = m === 32 ? -1 : (1 << m) - 1;
  let mv = 0;
  let distancia = m;
  let mejor = m;
  const tope = paso === 1 ? Math.min(texto.length - i, 2 * m) : Math.min(i, 2 * m);
  for (let k = 0; k < tope; k++) {
    const eq = l.bits.get(texto.charCodeAt(paso === 1 ? i + k : i - 1 - k)) ?? 0;
    const xv = eq | mv;
    const xh = (((eq & pv) + pv) ^ pv) | eq;
    let ph = mv | ~(xh | pv);
    let mh = pv & xh;
    if (ph & ultimo) distancia++;
    else if (mh & ultimo) distancia--;
    if (distancia < mejor) mejor = distancia;
    // The first row counts the text's code units from the quote: each column adds one.
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return mejor;
}

/**
 * Where annotation `a` lies in `texto`, its unit's text (which may have changed since the annotation was
 * made). Every copy of its quote (the very words: the quote itself is never matched loosely), the one at its
 * stored range included, is judged by how much of the context it was made with its surroundings repeat: the
 * edit distance of up to 32 code units of the prefix against the text before the copy, and of the suffix
 * against the text after it, each measured from the quote outwards (`distanciaLado`). An empty prefix stands
 * for the start of the text and an empty suffix for its end, one character that a copy there repeats. The
 * copy's score is the share of its context repeated, plus `BONO_LADO_ENTERO` when one side is repeated in
 * full, less up to `PESO_LEJANIA` by its distance from the old place (none for the place where the annotation
 * was made, `origen`, after a saved move):
 * - a copy that begins or ends inside a longer word where the quote did not (the last character of the prefix
 *   and the first of the quote both of a word tell that the quote began inside one; an empty prefix, that it
 *   began the text) is no match, nor is one scoring under `PARECIDO_MINIMO`; a quote that was the whole text
 *   matches only a copy at the start or the end of the text;
 * - the copy with the highest score is chosen; among equals, the one where the annotation was made, then the
 *   nearest to the stored range (the first, without one); a copy that keeps as many sides of its context whole
 *   (at least one) and scores within `MARGEN_CERCANIA` of it is chosen instead when it lies nearer, in the same
 *   order.
 * The annotation lies at its stored range (`sitio`) when the copy chosen is the one there, elsewhere (`movida`)
 * when another is chosen, and nowhere (`perdida`) when no copy is a match. An annotation without a quote has
 * only its range to go by: it lies there while the text still reaches the range's end.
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
  // Whether a copy must not touch a letter or digit at its start, at its end.
  const solaAlEmpezar = palabraDesde(a.exacto, 0) && !palabraAntes(a.prefijo, a.prefijo.length);
  const solaAlAcabar = palabraAntes(a.exacto, largo) && !palabraDesde(a.sufijo, 0);
  const origen = a.origen ? indiceDePunto(texto, a.origen[0]) : -1;
  // A quote that was the whole text has no context: a copy of it keeps the start or the end of the text, or nothing.
  const soloBordes = !a.prefijo && !a.sufijo;
  const antes = lado(a.prefijo, true);
  const despues = lado(a.sufijo, false);
  const total = Math.max(1, antes.largo) + Math.max(1, despues.largo);
  const copias: Copia[] = [];
  for (let i = texto.indexOf(a.exacto); i >= 0; i = texto.indexOf(a.exacto, i + 1)) {
    const fin = i + largo;
    if ((solaAlEmpezar && palabraAntes(texto, i)) || (solaAlAcabar && palabraDesde(texto, fin))) continue;
    // How many code units of each side the surroundings repeat; an empty side, one where the text begins or ends.
    const repetidoAntes = antes.largo ? antes.largo - distanciaLado(texto, i, -1, antes) : Number(i === 0);
    const repetidoDespues = despues.largo ? despues.largo - distanciaLado(texto, fin, 1, despues) : Number(fin === texto.length);
    const enteros = Number(repetidoAntes === Math.max(1, antes.largo)) + Number(repetidoDespues === Math.max(1, despues.largo));
    if (soloBordes && !enteros) continue;
    const distancia = i === origen ? 0 : conRango ? Math.abs(i - desde) : i;
    const nota = soloBordes ? 1 : (repetidoAntes + repetidoDespues) / total + (enteros ? BONO_LADO_ENTERO : 0) - PESO_LEJANIA * Math.min(1, distancia / LEJANIA_PLENA);
    // The copy where the annotation was made comes before any other of its score.
    if (nota >= PARECIDO_MINIMO) copias.push({ i, nota, enteros, orden: i === origen ? -1 : distancia });
  }
  const elegida = mejorCopia(copias);
  if (!elegida) return PERDIDA;
  const estado = elegida.i === desde && elegida.i + largo === hasta ? 'sitio' : 'movida';
  return { estado, desde: elegida.i, hasta: elegida.i + largo };
}

/** A copy that is a match: where it begins, its score, how many sides of its context it keeps whole, its distance from the old place (−1 for the place where the annotation was made). */
interface Copia {
  i: number;
  nota: number;
  enteros: number;
  orden: number;
}

/**
 * The copy with the highest score (among equals, the lowest `orden`), or a nearer one that keeps as many sides
 * whole, at least one, and scores within `MARGEN_CERCANIA` of it.
 */
function mejorCopia(copias: readonly Copia[]): Copia | undefined {
  let mejor: Copia | undefined;
  for (const c of copias) if (!mejor || c.nota > mejor.nota || (c.nota === mejor.nota && c.orden < mejor.orden)) mejor = c;
  if (!mejor?.enteros) return mejor;
  let elegida = mejor;
  for (const c of copias) if (c.enteros === mejor.enteros && c.nota >= mejor.nota - MARGEN_CERCANIA && c.orden < elegida.orden) elegida = c;
  return elegida;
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
