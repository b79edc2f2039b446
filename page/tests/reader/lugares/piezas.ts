// The pieces the edits are made of: the case (an annotation made as the reader makes it, and the text after
// one edit, with where its words lie in it), the seeded generator, and the words, blocks and runs of a unit.
import { puntoDeIndice } from '../../../src/core/texto';
import type { CitaAnotacion } from '../../../src/reader/lugares/lugar';
import { contextoSeleccion } from '../../../src/reader/seleccion';

export type Lengua = 'es' | 'en' | 'ja' | 'zh';
export const LENGUAS: readonly Lengua[] = ['es', 'en', 'ja', 'zh'];

/** One annotation and one edit of its text. */
export interface Caso {
  antes: string;
  nota: CitaAnotacion;
  ahora: string;
  /** Where the annotated words lie in `ahora` (UTF-16), or null when the edit took them away. */
  esperado: [number, number] | null;
  /** Where the annotated words lay in `antes` (UTF-16). */
  rango: [number, number];
}

/** A kind of edit: the languages it is made in, and one case of it (null when this unit offers none). */
export interface Clase {
  clave: string;
  descripcion: string;
  lenguas: readonly Lengua[];
  /** Whether the edit takes the annotated words away: right is then to draw the annotation nowhere. */
  seVan: boolean;
  /** Whether the case is the text put back after a move was saved (see `medida.ts`). */
  vuelta?: boolean;
  hacer: (r: Azar, texto: string, lengua: Lengua) => Caso | null;
}

/** A small seeded generator (mulberry32): the same seed, the same cases. */
export class Azar {
  private s: number;
  constructor(semilla: number) {
    this.s = semilla >>> 0;
  }
  real(): number {
    this.s = (this.s + 0x6d2b79f5) >>> 0;
    let t = this.s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  /** An integer in [0, n). */
  entero(n: number): number {
    return Math.floor(this.real() * n);
  }
  uno<T>(xs: readonly T[]): T | undefined {
    return xs.length ? xs[this.entero(xs.length)] : undefined;
  }
}

// The annotated words are carried through an edit between two characters of private use, which no edit
// touches and which are neither letters nor white space.
export const A = '\uE000';
export const B = '\uE001';
export const MARCAS = /[\uE000\uE001]/g;

const LETRA = /[\p{L}\p{N}\p{M}]/u;
const CJK = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}ー]/u;
const esLetra = (c: string | undefined) => c !== undefined && LETRA.test(c) && !CJK.test(c);
export const esCJK = (c: string | undefined) => c !== undefined && CJK.test(c);
export const sinEspacios = (l: Lengua) => l === 'ja' || l === 'zh';

/**
 * `f` remembering its answers for the 1,024 texts last asked (a unit's text is asked again and again, each
 * case looking for its words, blocks and runs anew); its answers are shared, never to be changed.
 */
function recordada<T>(f: (t: string) => T): (t: string) => T {
  const hechas = new Map<string, T>();
  return (t) => {
    let r = hechas.get(t);
    if (r === undefined) {
      if (hechas.size >= 1024) hechas.delete(hechas.keys().next().value!);
      r = f(t);
    } else {
      hechas.delete(t);
    }
    hechas.set(t, r);
    return r;
  };
}

/** The runs of letters and digits of `t` (of scripts written with spaces), as [start, end). */
function palabrasDe(t: string): readonly [number, number][] {
  const res: [number, number][] = [];
  const re = /[\p{L}\p{N}\p{M}]+/gu;
  for (let m = re.exec(t); m; m = re.exec(t)) {
    const w = m[0];
    // A run of Chinese or Japanese characters is no word of a spaced script.
    if (!CJK.test(w)) res.push([m.index, m.index + w.length]);
  }
  return res;
}
export const palabras = recordada(palabrasDe);

/** The runs of Chinese and Japanese characters of `t`, as [start, end). */
export const tramosCJK = recordada((t: string): readonly [number, number][] => {
  const res: [number, number][] = [];
  const re = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}ー]+/gu;
  for (let m = re.exec(t); m; m = re.exec(t)) res.push([m.index, m.index + m[0].length]);
  return res;
});

/** The blocks of `t` (paragraphs, table rows, listings), separated by a blank line, as [start, end). */
export const bloques = recordada((t: string): readonly [number, number][] => {
  const res: [number, number][] = [];
  const re = /\n[ \t]*\n\s*/g;
  let inicio = 0;
  for (let m = re.exec(t); m; m = re.exec(t)) {
    if (m.index > inicio) res.push([inicio, m.index]);
    inicio = m.index + m[0].length;
  }
  if (inicio < t.length) res.push([inicio, t.length]);
  return res;
});

export const bloqueDe = (t: string, i: number) => bloques(t).find(([a, b]) => a <= i && i < b);

/** The annotation the reader makes on [i, j) of `t`. */
export function notaEn(t: string, i: number, j: number): CitaAnotacion {
  return { desde: puntoDeIndice(t, i), hasta: puntoDeIndice(t, j), exacto: t.slice(i, j), ...contextoSeleccion(t, { desde: i, hasta: j }) };
}

/** Every place where `q` stands in `t`. */
export function copias(t: string, q: string): number[] {
  const res: number[] = [];
  for (let i = t.indexOf(q); i >= 0; i = t.indexOf(q, i + 1)) res.push(i);
  return res;
}

/** Whether [i, j) of `t` stands as whole words (nothing of a word touches it on either side). */
export const palabraEntera = (t: string, i: number, j: number) => !esLetra(t[i - 1]) && !esLetra(t[j]) && esLetra(t[i]) && esLetra(t[j - 1]);

/** The case of the edit `editar` on annotated words [i, j) of `t`: the edit is made on the text marked. */
export function caso(t: string, i: number, j: number, editar: (m: string) => string | null): Caso | null {
  if (j <= i || /\n/.test(t.slice(i, j))) return null;
  const marcado = t.slice(0, i) + A + t.slice(i, j) + B + t.slice(j);
  const editado = editar(marcado);
  if (editado === null) return null;
  const ahora = editado.replace(MARCAS, '');
  if (ahora === t) return null;
  const a = editado.indexOf(A);
  const b = editado.indexOf(B);
  let esperado: [number, number] | null = null;
  if (a >= 0 && b > a && editado.indexOf(A, a + 1) < 0) {
    const dentro = editado.slice(a + 1, b);
    if (dentro === t.slice(i, j)) {
      const desde = editado.slice(0, a).replace(MARCAS, '').length;
      esperado = [desde, desde + dentro.length];
    }
  }
  return { antes: t, nota: notaEn(t, i, j), ahora, esperado, rango: [i, j] };
}

/** Words `n` (1 to 4) in a row of `t`, within one block, as the quote's [start, end); `filtro` on the first and last word. */
export function citaPalabras(
  r: Azar,
  t: string,
  n: number,
  filtro: (w: [number, number], t: string) => boolean = () => true,
  dentroDe?: [number, number],
): [number, number] | null {
  const ps = dentroDe ? palabras(t).filter(([a, b]) => a >= dentroDe[0] && b <= dentroDe[1]) : palabras(t);
  for (let intento = 0; intento < 40; intento++) {
    const k = r.entero(Math.max(1, ps.length - n + 1));
    const primera = ps[k];
    const ultima = ps[k + n - 1];
    if (!primera || !ultima) continue;
    const [i, j] = [primera[0], ultima[1]];
    if (/\n/.test(t.slice(i, j)) || !filtro(primera, t) || !filtro(ultima, t)) continue;
    return [i, j];
  }
  return null;
}

/** A run of 2 to `max` Chinese or Japanese characters of `t`, as the quote's [start, end). */
export function citaCJK(r: Azar, t: string, min = 2, max = 8, dentroDe?: [number, number]): [number, number] | null {
  const ts = tramosCJK(t).filter(([a, b]) => b - a >= min && (!dentroDe || (a >= dentroDe[0] && b <= dentroDe[1])));
  const tramo = r.uno(ts);
  if (!tramo) return null;
  const largo = min + r.entero(Math.min(max, tramo[1] - tramo[0]) - min + 1);
  const i = tramo[0] + r.entero(tramo[1] - tramo[0] - largo + 1);
  return [i, i + largo];
}

/** A quote as people make them in language `l`: one to four words, or a run of characters in Chinese or Japanese. */
export function citaCualquiera(r: Azar, t: string, l: Lengua): [number, number] | null {
  return sinEspacios(l) ? citaCJK(r, t) : citaPalabras(r, t, 1 + r.entero(r.real() < 0.5 ? 1 : 4));
}

/** The marked text's block that holds the quote, as [start, end) of `m`. */
export function bloqueMarcado(m: string): [number, number] {
  return bloqueDe(m, m.indexOf(A))!;
}

/**
 * The words of `palabras(t)` that lie whole within [desde, hasta) of `t`, found in that stretch alone: a run
 * cut by the stretch's edge may be part of a longer one, and is left out.
 */
export function palabrasEntre(t: string, desde: number, hasta: number): [number, number][] {
  const [a, b] = [Math.max(0, desde), Math.min(t.length, hasta)];
  return palabrasDe(t.slice(a, b))
    .filter(([x, y]) => (x > 0 || a === 0) && (y < b - a || b === t.length))
    .map(([x, y]) => [a + x, a + y]);
}

/** The word (of a spaced script) that ends nearest before offset `i` of `m`, and the one that begins nearest after `j`. */
export function vecinas(m: string, i: number, j: number): [[number, number] | undefined, [number, number] | undefined] {
  // Looked for near the quote first; a word cut by that stretch's edge, or none, asks for the whole text.
  const cerca = 200;
  const antes = palabrasEntre(m, i - cerca, i).at(-1) ?? (i > cerca ? palabras(m).filter((p) => p[1] <= i).at(-1) : undefined);
  const despues = palabrasEntre(m, j, j + cerca)[0] ?? (j + cerca < m.length ? palabras(m).find((p) => p[0] >= j) : undefined);
  return [antes, despues];
}

/** The words of `t` of letters only, at least 3 long. */
const largas = recordada((t: string) =>
  palabras(t)
    .map(([a, b]) => t.slice(a, b))
    .filter((p) => p.length >= 3 && /^\p{L}+$/u.test(p)),
);

/** Another word of the unit, of letters only, at least 3 long, other than `w`. */
export function otraPalabra(r: Azar, t: string, w: string): string | null {
  return r.uno(largas(t.replace(MARCAS, '')).filter((p) => p !== w)) ?? null;
}

/** `n` Chinese or Japanese characters taken from elsewhere in the unit. */
export function otrosCJK(r: Azar, t: string, n: number, salvo: string): string | null {
  for (let intento = 0; intento < 20; intento++) {
    const tramo = r.uno(tramosCJK(t).filter(([a, b]) => b - a >= n));
    if (!tramo) return null;
    const i = tramo[0] + r.entero(tramo[1] - tramo[0] - n + 1);
    const s = t.slice(i, i + n);
    if (s !== salvo) return s;
  }
  return null;
}

/** Whether [a, b) of `t` is a table's row. */
export const esTabla = (t: string, [a, b]: [number, number]) => t.slice(a, b).includes(' | ');

/** A sentence of the unit that does not hold `q`, cut to about `n` code units at a word's end. */
export function relleno(r: Azar, t: string, n: number, q: string): string | null {
  for (let intento = 0; intento < 20; intento++) {
    const bloque = r.uno(bloques(t));
    if (!bloque) return null;
    let s = t.slice(bloque[0], Math.min(bloque[1], bloque[0] + n + 20)).replace(/\s+/g, ' ');
    if (s.includes(q) || s.length < n / 2) continue;
    s = s.slice(0, n);
    return s;
  }
  return null;
}


/** `m` with `s` put at offset `i`. */
export const ponerEn = (m: string, i: number, s: string) => m.slice(0, i) + s + m.slice(i);
