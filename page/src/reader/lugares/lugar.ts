// Where an annotation lies in its unit's text, which may have changed since the annotation was made: every
// copy of its words judged by the evidence its surroundings give (`evidencia.ts`), the best taken, or none.
// The measure that holds its figures lives in tests/reader/lugares.
import { indiceDePunto, puntoDeIndice } from '../../core/texto';
import { CONTEXTO } from '../seleccion';
import { evidenciaDeCopia, juntas, juntasDe, LETRAS, letrasDesde } from './evidencia';
import { bordeDe, enterosAlCorte, lado, nota, palabraAntes, palabraDesde, type Borde, type Lado } from './lado';

/** What places an annotation in its unit's text: the range it was made on (code points) and its quote. */
export interface CitaAnotacion {
  desde: number;
  hasta: number;
  exacto: string;
  prefijo: string;
  sufijo: string;
  /** Where the quote lay when the annotation was made, kept while a move is saved (see `Anotacion`). */
  origen?: [number, number];
}

/**
 * Where an annotation lies in its unit's text as it stands now, in UTF-16 offsets: `sitio` where its stored
 * range still holds its quote, `movida` where the quote was found elsewhere in the text, `perdida` where
 * the text no longer holds it, `sin-lugar` where it has neither range nor quote to go by.
 */
export type LugarAnotacion = { estado: 'sitio' | 'movida'; desde: number; hasta: number } | { estado: 'perdida' | 'sin-lugar' };

const PERDIDA: LugarAnotacion = { estado: 'perdida' };
const SIN_LUGAR: LugarAnotacion = { estado: 'sin-lugar' };

// How a copy of the quote is judged. Each figure sits where the measure of realistic edits the page's tests keep
// (tests/reader/lugares) finds it best over its seeds, and cases of it hold it there: `npm run lugares:constantes`
// moves each a step either way and tells what then fails.

/**
 * The least evidence (units repeated less `CONTRA` times those that differ, with what follows) a copy must give
 * to be taken for the annotated words: under it, no match is better than a far copy.
 */
const MINIMO = 8;

/** What a quote gives by itself when the text holds no other copy of it: words found once are some evidence. */
const CITA = 3;

/** What a copy loses for each 1,000 code units it lies away from the old place: of two alike, the nearer. */
const LEJANIA = 3;

/** What the copy at the stored range (or where the annotation was made) gains: the words most often stay. */
const EN_SITIO = 10;

/**
 * How much more than the nearest copy that keeps one side whole another copy must score to take the words from it,
 * once that one lies further than `CORRIDA` from the stored range: the words' surroundings changed a little on
 * both sides, or they moved away, while a copy elsewhere kept one side as it was.
 */
const MARGEN_CERCANIA = 3;

/** How far (code units) from the stored range the words stand in place: moved by a word or two put before them. */
const CORRIDA = 40;

/**
 * How far (code units) from the stored range a copy that keeps the whole context must lie for the words there, one
 * side whole and as good, to keep the note from it: a twin sentence elsewhere. Nearer, text put before the words
 * moved them there, and another copy came to stand where they were.
 */
const APARTE = 140;

/**
 * The least a copy that keeps one side whole must score for that side to hold against one that scores more: under
 * it, its other side is other words.
 */
const SOLA = 20;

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

/** Whether a copy of the quote of `a` must not touch a letter or digit at its start, at its end: where the quote did not. */
const solas = (a: CitaAnotacion): [boolean, boolean] => [
  palabraDesde(a.exacto, 0) && !palabraAntes(a.prefijo, a.prefijo.length),
  palabraAntes(a.exacto, a.exacto.length) && !palabraDesde(a.sufijo, 0),
];

/** Where the quote of `a` stands in `texto`, but for copies that begin or end inside a longer word where it did not. */
function copiasDe(texto: string, a: CitaAnotacion, sola = solas(a)): number[] {
  const copias: number[] = [];
  for (let i = texto.indexOf(a.exacto); i >= 0; i = texto.indexOf(a.exacto, i + 1)) if (esCopia(texto, i, a, sola)) copias.push(i);
  return copias;
}

/** Whether the quote of `a` at offset `i` of `texto` is a copy of it: not inside a longer word where it was not. */
function esCopia(texto: string, i: number, a: CitaAnotacion, sola = solas(a)): boolean {
  return texto.startsWith(a.exacto, i) && !(sola[0] && palabraAntes(texto, i)) && !(sola[1] && palabraDesde(texto, i + a.exacto.length));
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
  const sola = solas(a);
  const clave = `${Number(sola[0])}${Number(sola[1])}${a.exacto}`;
  let copias = copiasHalladas.get(clave);
  if (!copias) {
    copias = copiasDe(texto, a, sola);
    if (copiasHalladas.size < 256) copiasHalladas.set(clave, copias);
  }
  return copias;
}

/** Whether offsets `i` and `j` of `t` stand at the same place of two lines that read alike: a line put twice. */
function mismaLinea(t: string, i: number, j: number): boolean {
  const [ai, aj] = [t.lastIndexOf('\n', i - 1) + 1, t.lastIndexOf('\n', j - 1) + 1];
  if (i - ai !== j - aj) return false;
  const fin = (k: number) => (t.indexOf('\n', k) < 0 ? t.length : t.indexOf('\n', k));
  const [bi, bj] = [fin(i), fin(j)];
  return bi - ai === bj - aj && t.startsWith(t.slice(ai, bi), aj);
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

/** A copy judged: where it begins, its distance from the old place (−1 where it was made), its score and evidence. */
interface Candidata {
  i: number;
  orden: number;
  nota: number;
  evidencia: number;
  limpia: boolean;
  completa: boolean;
  enteros: number;
  propia: number;
}

/**
 * Of copies none of which keeps a side whole, those that are a match in the order they are to be taken: those that
 * repeat all the context they are compared with (up to their paragraph's or clause's end where the text's own ends
 * alike), the nearest first, as good as each other (a paragraph put twice, a row moved); then the others, the
 * highest score first, among equals the nearest.
 */
function porPreferencia(candidatas: Candidata[]): Candidata[] {
  const porOrden = (x: Candidata, y: Candidata) => x.orden - y.orden;
  const limpias = candidatas.filter((c) => c.limpia).sort(porOrden);
  const otras = candidatas.filter((c) => !c.limpia).sort((x, y) => y.nota - x.nota || porOrden(x, y));
  return [...limpias, ...otras];
}

/**
 * Where annotation `a` lies in `texto`, its unit's text (which may have changed since the annotation was made).
 * The words where they were (or where the annotation was made, `origen`, after a saved move), with their whole
 * prefix and suffix around them, are taken at once. Otherwise every copy of its quote (the very words: the quote
 * itself is never matched loosely) is judged, but for those that begin or end inside a longer word where the
 * quote did not (the last character of the prefix and the first of the quote both of a word tell that the quote
 * began inside one; an empty prefix, that it began the text). Each copy's evidence (`evidenciaDeCopia`) is the
 * units of the context its surroundings repeat less `CONTRA` times those that differ; its score adds `CITA` where
 * the text holds the quote once and `EN_SITIO` at the stored range (or at `origen`), and takes `LEJANIA` for each
 * 1,000 units it lies away from it where there are several.
 * - The copy nearest the stored range of those that keep the most sides of the context whole, one at least, is
 *   the words, as the W3C selector rules find them: a side that met the text's edge is whole where it meets it
 *   still (and half a side where it meets a paragraph break there instead); a copy further than `CORRIDA` from
 *   the stored range must give `MINIMO` too. But the copy at the stored range (or at `origen`) keeps the words when
 *   it keeps one side whole and repeats the other up to its paragraph's or clause's end, where no copy keeps the
 *   whole context or the one that does stands on a line that reads as its own (a line put twice; text put before
 *   the words, on the contrary, moved another line there); or where, a letter nearest the words changed (a
 *   neighbour edited), it scores as much as a copy keeping the whole context further than `APARTE` away (a twin
 *   sentence elsewhere);
 *   and another copy that gives `MINIMO` takes them when it scores more and repeats all its context, where the
 *   chosen one's own paragraph gives less than `MINIMO` (a side whole only past a paragraph break: another row put
 *   where the words' was); when it scores more, where the chosen one scores under `SOLA`; when it scores
 *   `MARGEN_CERCANIA` more, where the chosen one moved further than `CORRIDA` and does not repeat all. Further than
 *   `CORRIDA` from the stored range, only a copy whose nearest letters on both sides stand takes them so.
 * - Without a copy keeping a side whole, the first in `porPreferencia` is taken of those that give `MINIMO` (less
 *   where the annotation holds less context; the text's only copy, repeating all its paragraph or clause,
 *   whatever it gives), lie within `CORRIDA` of the stored range or keep some of the letters nearest it
 *   (`juntas`), and are not one that the context another copy of the quote had, within the annotation's own
 *   context, places better (`vecinasDe`).
 * The annotation lies at its stored range (`sitio`) when the copy taken is the one there, elsewhere (`movida`)
 * when another is, and nowhere (`perdida`) when no copy is a match. An annotation without a quote has only its
 * range to go by: it lies there while the text still reaches the range's end.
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
  // The words where they were, their surroundings unchanged: nothing to look for.
  for (const i of [origen, desde]) if (enteraEn(texto, i, a)) return lugar(i);
  // A side shorter than a selection keeps met the text's edge; that of an annotation without a range, made by
  // another program whose sides may be shorter, only when empty.
  const bordeAntes = conRango ? undefined : !a.prefijo;
  const bordeDespues = conRango ? undefined : !a.sufijo;
  const [enteroAntes, enteroDespues] = [bordeDe(a.prefijo, true, bordeAntes), bordeDe(a.sufijo, false, bordeDespues)];
  const copias = copiasEnUnidad(texto, a);
  if (!copias.length) return PERDIDA;
  const distancia = (i: number) => (i === origen ? 0 : conRango ? Math.abs(i - desde) : i);
  const orden = (i: number) => (i === origen ? -1 : distancia(i));
  // The sides measured (`lado`) only where a copy is judged by its evidence.
  let lados: [Lado, Lado] | undefined;
  const porLaCita = copias.length === 1 ? CITA : 0;
  const juzgar = (i: number): Candidata => {
    lados ??= [lado(a.prefijo, true, bordeAntes), lado(a.sufijo, false, bordeDespues)];
    const e = evidenciaDeCopia(texto, i, largo, ...lados);
    const d = distancia(i);
    const total = nota(e) + porLaCita - (copias.length > 1 ? (LEJANIA * d) / 1000 : 0) + (d === 0 ? EN_SITIO : 0);
    return { i, orden: orden(i), nota: total, evidencia: nota(e), limpia: e.limpia, completa: e.completa, enteros: e.enteros, propia: e.propia };
  };
  // The copy nearest the stored range of those keeping the most sides whole (one at least; half a side for one
  // that met the text's edge and meets a paragraph break), met outwards from the stored range (from the start
  // without one; where the annotation was made first, the lower of two as near): the first keeping both is the
  // nearest, and no copy further away can do better.
  let mejor = -1;
  let mas = 0.5;
  let enSitio = -1;
  const mira = (i: number) => {
    if (enSitio < 0) enSitio = i;
    const n = enterosAlCorte(texto, i, largo, enteroAntes, enteroDespues);
    if (n > mas) [mejor, mas] = [i, n];
  };
  if (origen >= 0 && copias.includes(origen)) mira(origen);
  let delante = copias.findIndex((i) => i >= (conRango ? desde : 0));
  if (delante < 0) delante = copias.length;
  for (let atras = delante - 1; mas < 2 && (atras >= 0 || delante < copias.length); ) {
    const i = atras >= 0 && (delante >= copias.length || orden(copias[atras]!) <= orden(copias[delante]!)) ? copias[atras--]! : copias[delante++]!;
    if (i !== origen) mira(i);
  }
  // The letters nearest the words in the context, on each side.
  let cercanas: [string[], string[]] | undefined;
  const letrasCercanas = () => (cercanas ??= [letrasDesde(a.prefijo, a.prefijo.length, -1), letrasDesde(a.sufijo, 0, 1)]);
  const juzgadas = new Map<number, Candidata>();
  const juzgada = (i: number) => juzgadas.get(i) ?? juzgadas.set(i, juzgar(i)).get(i)!;
  // Where there is little context (an annotation another program made), no more evidence is asked than it holds.
  const unidades = (l: Borde) => Math.min(CONTEXTO - 1, l.texto.length) + Number(l.alBorde);
  const minimo = Math.min(MINIMO, unidades(enteroAntes) + unidades(enteroDespues));
  // A side whole away from the words' place, the other side other words, is no match.
  if (mejor >= 0 && (distancia(mejor) <= CORRIDA || juzgada(mejor).nota >= minimo)) {
    if (enSitio !== mejor && distancia(enSitio) === 0 && enterosAlCorte(texto, enSitio, largo, enteroAntes, enteroDespues) >= 1) {
      const s = juzgada(enSitio);
      if (s.enteros > 0 && ((s.limpia && (mas < 2 || mismaLinea(texto, enSitio, mejor))) || (mas === 2 && distancia(mejor) > APARTE && s.nota >= juzgada(mejor).nota && juntas(texto, enSitio, largo, ...letrasCercanas()) < 2 * LETRAS))) return lugar(enSitio);
    }
    if (mas === 2) return lugar(mejor);
    const elegida = juzgada(mejor);
    // What may take the words from it: a copy repeating all its context, where its own paragraph gives little (a
    // side whole past a break only: another row or paragraph put where the words' was); any copy scoring more, where
    // it scores under `SOLA`; one scoring `MARGEN_CERCANIA` more, where it moved away and does not repeat all.
    const movida = distancia(mejor) > CORRIDA;
    const porLimpia = elegida.propia < MINIMO && (distancia(mejor) === 0 || movida);
    const porNota = elegida.nota < SOLA;
    const porMargen = movida && !elegida.limpia;
    if (!porLimpia && !porNota && !porMargen) return lugar(mejor);
    let otra: Candidata | undefined;
    const [letrasAntes, letrasDespues] = letrasCercanas();
    // Indexed, not `for…of`: a drawing's first round would allocate a step of the iterator for every copy.
    for (let k = 0; k < copias.length; k++) {
      const i = copias[k]!;
      // Away from the words' place, only a copy whose nearest letters on both sides stand as they were.
      if (i === mejor || (distancia(i) > CORRIDA && (!juntasDe(texto, i, -1, letrasAntes) || !juntasDe(texto, i + largo, 1, letrasDespues)))) continue;
      const c = juzgada(i);
      if (c.nota < MINIMO) continue;
      const gana = (porLimpia && c.limpia && c.nota > elegida.nota) || (porNota && c.nota > elegida.nota) || (porMargen && c.nota >= elegida.nota + MARGEN_CERCANIA);
      if (gana && (!otra || c.nota > otra.nota)) otra = c;
    }
    return lugar(otra ? otra.i : mejor);
  }
  // No copy keeps a side whole: the evidence chooses.
  const [letrasAntes, letrasDespues] = letrasCercanas();
  const candidatas: Candidata[] = [];
  for (let k = 0; k < copias.length; k++) {
    const i = copias[k]!;
    // Fewer than half its nearest letters as they were: other words, unless it lies where the words were.
    if ((!conRango || distancia(i) > CORRIDA) && juntas(texto, i, largo, letrasAntes, letrasDespues) < LETRAS) continue;
    const c = juzgar(i);
    // The text's only copy, repeating all of its paragraph or clause, is the words however little that holds.
    if (c.evidencia + porLaCita >= minimo || (copias.length === 1 && c.completa)) candidatas.push(c);
  }
  const esVecina = vecinasDe(a);
  const elegida = porPreferencia(candidatas).find((c) => c.completa || !esVecina(texto, c.i, c.evidencia));
  return elegida ? lugar(elegida.i) : PERDIDA;
}
