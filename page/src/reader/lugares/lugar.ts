// Where an annotation lies in its unit's text, which may have changed since the annotation was made: every
// copy of its words judged by the evidence its surroundings give (`evidencia.ts`), the best taken, or none.
// The measure that holds its figures lives in tests/reader/lugares.
import { indiceDePunto, puntoDeIndice } from '../../core/texto';
import { CONTEXTO } from '../seleccion';
import { evidenciaDeCopia, juntas, letrasDesde } from './evidencia';
import { lado, nota, palabraAntes, palabraDesde, type Lado } from './lado';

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

// How a copy of the quote is judged. The figures were set on the measure of realistic edits that the page's tests
// keep (tests/reader/lugares: `npm run lugares` prints its table), each where a case right before stays right.

/**
 * The least evidence (units repeated less `CONTRA` times those that differ, with what follows) a copy must give
 * to be taken for the annotated words: under it, no match is better than a far copy.
 */
const MINIMO = 8;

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
