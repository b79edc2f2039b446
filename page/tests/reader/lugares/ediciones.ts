// The edits people make to a text an annotation was made on, by kind, over real units of text: each case is
// an annotation made as the reader makes it (a word, a phrase or a run of characters, with the 32 code units
// around it) and the text after one edit of that kind, with where the annotated words lie in it (tracked
// through the edit), or none when the edit took them away. Deterministic for a given seed.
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
const A = '\uE000';
const B = '\uE001';
const MARCAS = /[\uE000\uE001]/g;

const LETRA = /[\p{L}\p{N}\p{M}]/u;
const CJK = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}ー]/u;
const esLetra = (c: string | undefined) => c !== undefined && LETRA.test(c) && !CJK.test(c);
const esCJK = (c: string | undefined) => c !== undefined && CJK.test(c);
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
const tramosCJK = recordada((t: string): readonly [number, number][] => {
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

const bloqueDe = (t: string, i: number) => bloques(t).find(([a, b]) => a <= i && i < b);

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
const palabraEntera = (t: string, i: number, j: number) => !esLetra(t[i - 1]) && !esLetra(t[j]) && esLetra(t[i]) && esLetra(t[j - 1]);

/** The case of the edit `editar` on annotated words [i, j) of `t`: the edit is made on the text marked. */
function caso(t: string, i: number, j: number, editar: (m: string) => string | null): Caso | null {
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
function citaPalabras(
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
function citaCJK(r: Azar, t: string, min = 2, max = 8, dentroDe?: [number, number]): [number, number] | null {
  const ts = tramosCJK(t).filter(([a, b]) => b - a >= min && (!dentroDe || (a >= dentroDe[0] && b <= dentroDe[1])));
  const tramo = r.uno(ts);
  if (!tramo) return null;
  const largo = min + r.entero(Math.min(max, tramo[1] - tramo[0]) - min + 1);
  const i = tramo[0] + r.entero(tramo[1] - tramo[0] - largo + 1);
  return [i, i + largo];
}

/** A quote as people make them in language `l`: one to four words, or a run of characters in Chinese or Japanese. */
function citaCualquiera(r: Azar, t: string, l: Lengua): [number, number] | null {
  return sinEspacios(l) ? citaCJK(r, t) : citaPalabras(r, t, 1 + r.entero(r.real() < 0.5 ? 1 : 4));
}

/** The marked text's block that holds the quote, as [start, end) of `m`. */
function bloqueMarcado(m: string): [number, number] {
  return bloqueDe(m, m.indexOf(A))!;
}

/**
 * The words of `palabras(t)` that lie whole within [desde, hasta) of `t`, found in that stretch alone: a run
 * cut by the stretch's edge may be part of a longer one, and is left out.
 */
function palabrasEntre(t: string, desde: number, hasta: number): [number, number][] {
  const [a, b] = [Math.max(0, desde), Math.min(t.length, hasta)];
  return palabrasDe(t.slice(a, b))
    .filter(([x, y]) => (x > 0 || a === 0) && (y < b - a || b === t.length))
    .map(([x, y]) => [a + x, a + y]);
}

/** The word (of a spaced script) that ends nearest before offset `i` of `m`, and the one that begins nearest after `j`. */
function vecinas(m: string, i: number, j: number): [[number, number] | undefined, [number, number] | undefined] {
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
function otraPalabra(r: Azar, t: string, w: string): string | null {
  return r.uno(largas(t.replace(MARCAS, '')).filter((p) => p !== w)) ?? null;
}

/** `n` Chinese or Japanese characters taken from elsewhere in the unit. */
function otrosCJK(r: Azar, t: string, n: number, salvo: string): string | null {
  for (let intento = 0; intento < 20; intento++) {
    const tramo = r.uno(tramosCJK(t).filter(([a, b]) => b - a >= n));
    if (!tramo) return null;
    const i = tramo[0] + r.entero(tramo[1] - tramo[0] - n + 1);
    const s = t.slice(i, i + n);
    if (s !== salvo) return s;
  }
  return null;
}

/** A sentence of the unit that does not hold `q`, cut to about `n` code units at a word's end. */
function relleno(r: Azar, t: string, n: number, q: string): string | null {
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

/** Quotation marks in the 40 code units around the quote, in the text marked, made typographic. */
function comillasTipograficas(m: string): string {
  const i = Math.max(0, m.indexOf(A) - 40);
  const j = Math.min(m.length, m.indexOf(B) + 40);
  let abierta = false;
  const medio = m.slice(i, j).replace(/[«»"()]/g, (c) => {
    if (c === '«' || c === '(') return '“';
    if (c === '»' || c === ')') return '”';
    abierta = !abierta;
    return abierta ? '“' : '”';
  });
  return m.slice(0, i) + medio + m.slice(j);
}

/** The whole text as a typographic pass leaves it: quotation marks, apostrophes, dashes and ellipses. */
function pasadaTipografica(m: string): string {
  let abierta = false;
  return m
    .replace(/"/g, () => {
      abierta = !abierta;
      return abierta ? '“' : '”';
    })
    .replace(/(\p{L})'(\p{L})/gu, '$1’$2')
    .replace(/ -- /g, ' — ')
    .replace(/\.\.\./g, '…');
}

/** The sentence of the marked text that holds the quote: [start, end of its words (before its closing mark)]. */
function frase(m: string, cjk: boolean): [number, number] | null {
  const [ba, bb] = bloqueMarcado(m);
  const i = m.indexOf(A);
  const j = m.indexOf(B);
  const fin = cjk ? /[。！？]/g : /[.!?;:](?=\s|$)/g;
  let inicio = ba;
  fin.lastIndex = ba;
  for (;;) {
    const x = fin.exec(m);
    const cierre = x && x.index < bb ? x.index : bb;
    if (cierre > j) return inicio <= i ? [inicio, cierre] : null;
    if (!x || cierre === bb) return null;
    inicio = cierre + x[0].length;
    while (/\s/.test(m[inicio] ?? '')) inicio++;
  }
}

/** The sentence holding the quote with its first two clauses (split at its first comma) swapped. */
function clausulasCambiadas(m: string, cjk: boolean): string | null {
  const f = frase(m, cjk);
  if (!f || m.slice(...bloqueMarcado(m)).includes(' | ')) return null;
  const [a, b] = f;
  const s = m.slice(a, b);
  const coma = cjk ? /[、，]/.exec(s) : /, /.exec(s);
  if (!coma || coma.index === 0) return null;
  let primera = s.slice(0, coma.index);
  let segunda = s.slice(coma.index + coma[0].length);
  if (!segunda.trim() || segunda.length < 4 || primera.length < 4) return null;
  // Clauses of a few words each, not a reference's numbers ("See Section 9.2, “…”").
  if (!cjk && (primera.split(' ').length < 3 || segunda.split(' ').length < 3 || /\d$/.test(primera))) return null;
  // A comma inside brackets or quotation marks parts no clauses.
  const equilibrada = (x: string) => [...'([{«“'].every((c, k) => x.split(c).length === x.split(')]}»”'[k]!).length) && x.split('"').length % 2 === 1;
  if (!equilibrada(primera) || !equilibrada(segunda)) return null;
  // The quote in one clause whole.
  const enPrimera = primera.includes(A) && primera.includes(B);
  const enSegunda = segunda.includes(A) && segunda.includes(B);
  if (!enPrimera && !enSegunda) return null;
  if (!cjk) {
    // As a writer would: the sentence's capital moves to its new first word (the quote's, when it begins one).
    const letra = (x: string) => x.search(/\p{L}/u);
    const [p, q] = [letra(primera), letra(segunda)];
    if (p >= 0 && q >= 0 && /\p{Lu}/u.test(primera[p]!) && /\p{Ll}/u.test(primera[p + 1] ?? '') && /\p{Ll}/u.test(segunda[q]!)) {
      primera = primera.slice(0, p) + primera[p]!.toLowerCase() + primera.slice(p + 1);
      segunda = segunda.slice(0, q) + segunda[q]!.toUpperCase() + segunda.slice(q + 1);
    }
  }
  return m.slice(0, a) + segunda + coma[0] + primera + m.slice(b);
}

const esTabla = (t: string, [a, b]: [number, number]) => t.slice(a, b).includes(' | ');

/** The kinds of edit, in the order the table lists them. */
export const CLASES: readonly Clase[] = [
  {
    clave: 'comillas',
    descripcion: '«» "" () near the words made “”',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const cerca = (w: [number, number], x: string) => /[«»"()]/.test(x.slice(Math.max(0, w[0] - 24), w[1] + 24));
      const q = citaPalabras(r, t, 1 + r.entero(3), cerca);
      return q && caso(t, ...q, comillasTipograficas);
    },
  },
  {
    clave: 'entrecomilladas',
    descripcion: 'the words put in quotation marks',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1 + r.entero(3));
      return q && caso(t, ...q, (m) => m.replace(A, `“${A}`).replace(B, `${B}”`));
    },
  },
  {
    clave: 'tipografica',
    descripcion: 'the whole unit made typographic',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1 + r.entero(3));
      return q && caso(t, ...q, pasadaTipografica);
    },
  },
  {
    clave: 'vecinas_frase',
    descripcion: 'both neighbouring words of a phrase replaced',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 2 + r.entero(3));
      return q && caso(t, ...q, (m) => cambiarVecinas(r, m));
    },
  },
  {
    clave: 'vecinas_corta',
    descripcion: 'both neighbouring words of a short word replaced',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1, (w) => w[1] - w[0] <= 4);
      return q && caso(t, ...q, (m) => cambiarVecinas(r, m));
    },
  },
  {
    clave: 'vecina_borrada',
    descripcion: 'the word right before or after deleted',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1 + r.entero(3));
      return (
        q &&
        caso(t, ...q, (m) => {
          const [ba, bb] = bloqueMarcado(m);
          const [antes, despues] = vecinas(m, m.indexOf(A), m.indexOf(B));
          const w = r.real() < 0.5 ? antes : despues;
          if (!w || w[0] < ba || w[1] > bb) return null;
          // The word with the space after it (before it, at the block's end).
          return m[w[1]] === ' ' ? m.slice(0, w[0]) + m.slice(w[1] + 1) : m.slice(0, w[0] - Number(m[w[0] - 1] === ' ')) + m.slice(w[1]);
        })
      );
    },
  },
  {
    clave: 'vecinas_cjk',
    descripcion: 'both neighbours (1-3 characters each) replaced',
    lenguas: ['ja', 'zh'],
    seVan: false,
    hacer(r, t) {
      const q = citaCJK(r, t);
      return (
        q &&
        caso(t, ...q, (m) => {
          const i = m.indexOf(A);
          const j = m.indexOf(B);
          const [n1, n2] = [1 + r.entero(3), 1 + r.entero(3)];
          if (!esCJK(m[i - n1]) || !esCJK(m[i - 1]) || !esCJK(m[j + 1]) || !esCJK(m[j + n2])) return null;
          const x = otrosCJK(r, m, n1, m.slice(i - n1, i));
          const y = otrosCJK(r, m, n2, m.slice(j + 1, j + 1 + n2));
          if (!x || !y) return null;
          return m.slice(0, i - n1) + x + m.slice(i, j + 1) + y + m.slice(j + 1 + n2);
        })
      );
    },
  },
  {
    clave: 'antes_cjk',
    descripcion: '2 characters put right before the words',
    lenguas: ['ja', 'zh'],
    seVan: false,
    hacer(r, t) {
      const q = citaCJK(r, t);
      const x = otrosCJK(r, t, 2, '');
      return q && x ? caso(t, ...q, (m) => m.replace(A, x + A)) : null;
    },
  },
  {
    clave: 'tabla_tab',
    descripcion: 'a table\'s " | " made a tab',
    lenguas: ['es', 'en', 'ja', 'zh'],
    seVan: false,
    hacer(r, t, l) {
      const fila = r.uno(bloques(t).filter((b) => esTabla(t, b)));
      if (!fila) return null;
      const q = sinEspacios(l) ? citaCJK(r, t, 2, 8, fila) : citaPalabras(r, t, 1 + r.entero(2), undefined, fila);
      return q && caso(t, ...q, (m) => m.replaceAll(' | ', '\t'));
    },
  },
  {
    clave: 'nfd',
    descripcion: 'the unit made NFD around words without accents',
    lenguas: ['es'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1 + r.entero(3), (w, x) => x.slice(w[0], w[1]).normalize('NFD') === x.slice(w[0], w[1]));
      if (!q) return null;
      const cerca = t.slice(Math.max(0, q[0] - 32), q[1] + 32);
      if (cerca.normalize('NFD') === cerca || t.slice(...q).normalize('NFD') !== t.slice(...q)) return null;
      return caso(t, ...q, (m) => m.normalize('NFD'));
    },
  },
  {
    clave: 'espacios_dobles',
    descripcion: 'the spaces around the words doubled',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1 + r.entero(3));
      return q && caso(t, ...q, (m) => alrededor(m, 32, (s) => s.replace(/ /g, '  ')));
    },
  },
  {
    clave: 'salto_de_linea',
    descripcion: 'a line break put for a space on each side',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1 + r.entero(3));
      return (
        q &&
        caso(t, ...q, (m) => {
          const i = m.indexOf(A);
          const j = m.indexOf(B);
          const antes = m.lastIndexOf(' ', i - 2 - r.entero(20));
          const despues = m.indexOf(' ', j + 2 + r.entero(20));
          if (antes < i - 32 || antes < 0 || despues < 0 || despues > j + 32) return null;
          return `${m.slice(0, antes)}\n${m.slice(antes + 1, despues)}\n${m.slice(despues + 1)}`;
        })
      );
    },
  },
  {
    clave: 'ortografia',
    descripcion: 'a spelling fixed in a word on each side',
    lenguas: ['es', 'en'],
    seVan: false,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1 + r.entero(3));
      return (
        q &&
        caso(t, ...q, (m) => {
          const i = m.indexOf(A);
          const j = m.indexOf(B);
          const ps = palabrasEntre(m, i - 32, j + 32).filter(([a, b]) => b - a >= 4);
          const izq = r.uno(ps.filter(([a, b]) => b < i && a > i - 32));
          const der = r.uno(ps.filter(([a, b]) => a > j && b < j + 32));
          if (!izq || !der) return null;
          return erratas(r, m, [der, izq]);
        })
      );
    },
  },
  {
    clave: 'ancho_completo',
    descripcion: 'its punctuation made full-width',
    lenguas: ['ja', 'zh'],
    seVan: false,
    hacer(r, t) {
      const q = citaCJK(r, t);
      if (!q || !/[(),:;?!]/.test(t.slice(Math.max(0, q[0] - 32), q[1] + 32))) return null;
      const ancho: Record<string, string> = { '(': '（', ')': '）', ',': '，', ':': '：', ';': '；', '?': '？', '!': '！' };
      return caso(t, ...q, (m) => m.replace(/ ?([(),:;?!]) ?/g, (_x, c: string) => ancho[c]!));
    },
  },
  {
    clave: 'espaciado_cjk',
    descripcion: 'the spaces between Chinese or Japanese and Latin taken out or put in',
    lenguas: ['ja', 'zh'],
    seVan: false,
    hacer(r, t) {
      const q = citaCJK(r, t);
      if (!q) return null;
      const cerca = t.slice(Math.max(0, q[0] - 32), q[1] + 32);
      const cjk = '\\p{scx=Han}\\p{scx=Hiragana}\\p{scx=Katakana}ー';
      const con = new RegExp(`([${cjk}]) ([A-Za-z0-9])|([A-Za-z0-9]) ([${cjk}])`, 'gu');
      const sin = new RegExp(`([${cjk}])([A-Za-z0-9])|([A-Za-z0-9])([${cjk}])`, 'gu');
      const quitar = (s: string) => s.replace(con, (_x, a?: string, b?: string, c?: string, d?: string) => (a ? a + b! : c! + d!));
      const poner = (s: string) => s.replace(sin, (_x, a?: string, b?: string, c?: string, d?: string) => (a ? `${a} ${b!}` : `${c!} ${d!}`));
      if (con.test(cerca)) return caso(t, ...q, quitar);
      return sin.test(cerca) ? caso(t, ...q, poner) : null;
    },
  },
  {
    clave: 'texto_antes',
    descripcion: 'a sentence put before its paragraph',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      const q = citaCualquiera(r, t, l);
      if (!q) return null;
      const s = relleno(r, t, 20 + r.entero(150), t.slice(...q));
      return !s ? null : caso(t, ...q, (m) => ponerEn(m, bloqueMarcado(m)[0], `${s.trim()}${sinEspacios(l) ? '' : ' '}`));
    },
  },
  {
    clave: 'sobre_otra_copia',
    descripcion: 'text put before, its range now on another copy',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      for (let intento = 0; intento < 10; intento++) {
        const q = citaCualquiera(r, t, l);
        if (!q) return null;
        const palabra = t.slice(...q);
        const otras = copias(t, palabra).filter((k) => k < q[0] && (sinEspacios(l) || palabraEntera(t, k, k + palabra.length)));
        const k = r.uno(otras);
        if (k === undefined) continue;
        const s = relleno(r, t, q[0] - k, palabra);
        if (!s || s.length !== q[0] - k) continue;
        const inicio = bloqueDe(t, k)![0];
        return caso(t, ...q, (m) => ponerEn(m, inicio, s));
      }
      return null;
    },
  },
  {
    clave: 'otra_copia_puesta',
    descripcion: 'the same words put in a new paragraph elsewhere',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      const q = citaCualquiera(r, t, l);
      if (!q) return null;
      const palabra = t.slice(...q);
      const s = relleno(r, t, 40 + r.entero(80), palabra);
      if (!s) return null;
      // The words in the middle of another sentence of the unit, at a word's end.
      const corte = sinEspacios(l) ? Math.floor(s.length / 2) : s.indexOf(' ', Math.floor(s.length / 2));
      if (corte < 0) return null;
      const nuevo = sinEspacios(l) ? s.slice(0, corte) + palabra + s.slice(corte) : `${s.slice(0, corte)} ${palabra}${s.slice(corte)}`;
      return caso(t, ...q, (m) => {
        const otros = bloques(m).filter(([a, b]) => !(a <= m.indexOf(A) && m.indexOf(A) < b));
        const donde = r.uno(otros);
        return donde ? ponerEn(m, donde[0], `${nuevo}\n\n`) : null;
      });
    },
  },
  {
    clave: 'linea_doble',
    descripcion: 'its paragraph put twice (right: the first)',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      const q = citaCualquiera(r, t, l);
      return (
        q &&
        caso(t, ...q, (m) => {
          const [a, b] = bloqueMarcado(m);
          return `${m.slice(0, b)}\n\n${m.slice(a, b).replace(MARCAS, '')}${m.slice(b)}`;
        })
      );
    },
  },
  ...(
    [
      ['parrafo_primero', 'its paragraph or table row moved to the first place', () => 0, false],
      ['parrafo_ultimo', 'its paragraph or table row moved to the last place', (_r: Azar, n: number) => n, false],
      ['parrafo_movido', 'its paragraph or table row moved anywhere', (r: Azar, n: number) => r.entero(n + 1), false],
      ['fila_movida', 'its table row moved within the table', (r: Azar, n: number) => r.entero(n + 1), true],
    ] as const
  ).map(
    ([clave, descripcion, destino, fila]): Clase => ({
      clave,
      descripcion,
      lenguas: LENGUAS,
      seVan: false,
      hacer(r, t, l) {
        const bs = bloques(t);
        if (bs.length < 3) return null;
        const elegibles = fila ? bs.filter((b) => esTabla(t, b)) : bs;
        const bloque = r.uno(elegibles);
        if (!bloque) return null;
        const q = sinEspacios(l) ? citaCJK(r, t, 2, 8, bloque) : citaPalabras(r, t, 1 + r.entero(r.real() < 0.5 ? 1 : 4), undefined, bloque);
        return q && caso(t, ...q, (m) => moverBloque(m, (n) => destino(r, n), fila));
      },
    }),
  ),
  {
    clave: 'clausulas',
    descripcion: 'the clauses of its sentence swapped around a comma',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      for (let intento = 0; intento < 10; intento++) {
        const q = citaCualquiera(r, t, l);
        if (!q) return null;
        const c = caso(t, ...q, (m) => clausulasCambiadas(m, sinEspacios(l)));
        if (c) return c;
      }
      return null;
    },
  },
  {
    clave: 'en_el_borde',
    descripcion: 'words that begin or end their unit, a word put beside them',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      const alFinal = r.real() < 0.5;
      const q = citaEnElBorde(r, t, l, alFinal);
      const w = sinEspacios(l) ? otrosCJK(r, t, 1 + r.entero(3), '') : otraPalabra(r, t, '');
      if (!q || !w) return null;
      // Put on the side where the text goes on: the last words get a word before them, the first one after.
      const puesta = sinEspacios(l) ? w : alFinal ? `${w} ` : ` ${w}`;
      return caso(t, ...q, (m) => (alFinal ? m.replace(A, puesta + A) : m.replace(B, B + puesta)));
    },
  },
  {
    clave: 'gemela',
    descripcion: 'a twin sentence or row in the same unit, one neighbour of the words changed',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      const gemelas = conGemela(r, t, l);
      if (!gemelas) return null;
      // The annotation on one of the two copies, either.
      const [texto, original, gemela] = gemelas;
      const copia = r.real() < 0.5 ? original : gemela;
      const q = sinEspacios(l) ? citaCJK(r, texto, 2, 8, copia) : citaPalabras(r, texto, 1 + r.entero(r.real() < 0.5 ? 1 : 4), undefined, copia);
      return q && caso(texto, ...q, (m) => cambiarUnaVecina(r, m, l));
    },
  },
  {
    clave: 'casi_gemela_antes',
    descripcion: 'a long passage holding a near-twin of the words put before them',
    lenguas: LENGUAS,
    seVan: false,
    hacer(r, t, l) {
      const q = citaCualquiera(r, t, l);
      if (!q) return null;
      const cita = t.slice(...q);
      const casi = casiGemela(r, t, q, l);
      const [antes, despues] = [relleno(r, t, 100 + r.entero(500), cita), relleno(r, t, 100 + r.entero(500), cita)];
      if (!casi || !antes || !despues) return null;
      const pasaje = sinEspacios(l) ? antes + casi + despues : `${antes} ${casi} ${despues}`;
      return caso(t, ...q, (m) => ponerEn(m, bloqueMarcado(m)[0], `${pasaje}\n\n`));
    },
  },
  {
    clave: 'vuelta',
    descripcion: 'text put back as it was after a move was saved',
    lenguas: LENGUAS,
    seVan: false,
    vuelta: true,
    hacer(r, t, l) {
      // The case holds the edited text as `antes`: the annotation is placed there, its move saved, and the
      // original put back (`medida.ts`).
      const q = citaCualquiera(r, t, l);
      if (!q) return null;
      const s = relleno(r, t, 10 + r.entero(100), t.slice(...q));
      return !s ? null : caso(t, ...q, (m) => ponerEn(m, r.real() < 0.5 ? 0 : bloqueMarcado(m)[0], `${s.trim()}${sinEspacios(l) ? '' : ' '}`));
    },
  },
  // The words taken away: right is to draw the annotation nowhere.
  {
    clave: 'borrada_lejos',
    descripcion: 'the word deleted, a copy left elsewhere',
    lenguas: ['es', 'en'],
    seVan: true,
    hacer(r, t) {
      for (let intento = 0; intento < 20; intento++) {
        const q = citaPalabras(r, t, 1, (w) => w[1] - w[0] >= 2);
        if (!q) return null;
        const palabra = t.slice(...q);
        if (!copias(t, palabra).some((k) => Math.abs(k - q[0]) > 64 && palabraEntera(t, k, k + palabra.length))) continue;
        return caso(t, ...q, (m) => m.replace(new RegExp(`${A}[^${B}]*${B} ?`), ''));
      }
      return null;
    },
  },
  {
    clave: 'cambiada_cerca',
    descripcion: 'the word replaced, a copy a few words away',
    lenguas: ['es', 'en'],
    seVan: true,
    hacer(r, t) {
      for (let intento = 0; intento < 30; intento++) {
        const q = citaPalabras(r, t, 1, (w) => w[1] - w[0] >= 2);
        if (!q) return null;
        const palabra = t.slice(...q);
        const cerca = copias(t, palabra).filter((k) => k !== q[0] && Math.abs(k - q[0]) <= 40);
        if (!cerca.length) continue;
        const otra = otraPalabra(r, t, palabra);
        if (!otra) return null;
        return caso(t, ...q, (m) => m.replace(new RegExp(`${A}[^${B}]*${B}`), otra));
      }
      return null;
    },
  },
  {
    clave: 'dentro_de_palabra',
    descripcion: 'a short word made part of a longer one',
    lenguas: ['es', 'en'],
    seVan: true,
    hacer(r, t) {
      const q = citaPalabras(r, t, 1, (w) => w[1] - w[0] <= 4);
      const cola = r.uno(['itude', 'es', 'ing', 'er', 'ado', 'al']);
      return q && cola ? caso(t, ...q, (m) => m.replace(B, cola + B)) : null;
    },
  },
  {
    clave: 'borrada_cjk',
    descripcion: 'the words deleted, a copy left elsewhere',
    lenguas: ['ja', 'zh'],
    seVan: true,
    hacer(r, t) {
      for (let intento = 0; intento < 30; intento++) {
        const q = citaCJK(r, t, 2, 6);
        if (!q) return null;
        if (copias(t, t.slice(...q)).length < 2) continue;
        return caso(t, ...q, (m) => m.replace(new RegExp(`${A}[^${B}]*${B}`), ''));
      }
      return null;
    },
  },
];

/**
 * The first (or, `alFinal`, the last) words of `t`: 1 to 4 words, or 2 to 8 characters of Chinese or Japanese,
 * with no more than 3 code units and no letter between them and the text's edge.
 */
function citaEnElBorde(r: Azar, t: string, l: Lengua, alFinal: boolean): [number, number] | null {
  const tramos = sinEspacios(l) ? tramosCJK(t) : palabras(t);
  const n = sinEspacios(l) ? 2 + r.entero(7) : 1 + r.entero(4);
  const [primero, ultimo] = [tramos[0], tramos.at(-1)];
  if (!primero || !ultimo) return null;
  let q: [number, number];
  if (sinEspacios(l)) {
    q = alFinal ? [Math.max(ultimo[0], ultimo[1] - n), ultimo[1]] : [primero[0], Math.min(primero[1], primero[0] + n)];
    if (q[1] - q[0] < 2) return null;
  } else {
    const ps = alFinal ? tramos.slice(-n) : tramos.slice(0, n);
    q = [ps[0]![0], ps.at(-1)![1]];
  }
  const fuera = alFinal ? t.slice(q[1]) : t.slice(0, q[0]);
  return fuera.length <= 3 && !/\p{L}/u.test(fuera) && !/\n/.test(t.slice(...q)) ? q : null;
}

/**
 * `t` with a twin of one of its paragraphs, table rows or sentences put elsewhere in the unit (a row among the
 * rows of its table, a sentence at the start or end of another paragraph), and where the two copies stand.
 */
function conGemela(r: Azar, t: string, l: Lengua): [string, [number, number], [number, number]] | null {
  const bs = bloques(t);
  const b = r.uno(bs);
  if (!b || bs.length < 3) return null;
  const fila = esTabla(t, b);
  if (fila || r.real() < 0.5) {
    // Another place among the blocks: for a row, among its table's other rows.
    const sitio = r.uno(bs.filter((x) => x !== b && (!fila || esTabla(t, x))).map(([a]) => a));
    return sitio === undefined ? null : conCopia(t, b, sitio, `${t.slice(...b)}\n\n`, b[1] - b[0]);
  }
  // One of its sentences, of 20 code units at least, at the start or the end of another paragraph.
  const fin = sinEspacios(l) ? /[。！？]/g : /[.!?](?=\s|$)/g;
  const frases: [number, number][] = [];
  const parrafo = t.slice(...b);
  let inicio = b[0];
  for (let x = fin.exec(parrafo); x; x = fin.exec(parrafo)) {
    const cierre = b[0] + x.index + x[0].length;
    if (cierre - inicio >= 20) frases.push([inicio, cierre]);
    inicio = cierre;
    while (/\s/.test(t[inicio] ?? '') && inicio < b[1]) inicio++;
  }
  const f = r.uno(frases);
  const otro = r.uno(bs.filter((x) => x !== b && !esTabla(t, x)));
  if (!f || !otro) return null;
  const gemela = t.slice(...f);
  const separa = sinEspacios(l) ? '' : ' ';
  return r.real() < 0.5 ? conCopia(t, f, otro[0], gemela + separa, gemela.length) : conCopia(t, f, otro[1], separa + gemela, gemela.length);
}

/** `t` with `copia` put at `donde`, and where the original [a, b) and the copy's `largo` units of its twin then stand. */
function conCopia(t: string, [a, b]: [number, number], donde: number, copia: string, largo: number): [string, [number, number], [number, number]] {
  const texto = ponerEn(t, donde, copia);
  // The twin's own text begins where `copia` does, or after the separating space it starts with.
  const propia = donde + copia.indexOf(t.slice(a, b));
  const original: [number, number] = donde <= a ? [a + copia.length, b + copia.length] : [a, b];
  return [texto, original, [propia, propia + largo]];
}

/**
 * One neighbour of the quote in the text marked, within its block, changed: the word right before or after it
 * replaced by another word of the unit, or one put there (1 to 3 characters on one side in Chinese or Japanese).
 */
function cambiarUnaVecina(r: Azar, m: string, l: Lengua): string | null {
  const [ba, bb] = bloqueMarcado(m);
  const i = m.indexOf(A);
  const j = m.indexOf(B);
  const antes = r.real() < 0.5;
  const poner = r.real() < 0.5;
  if (sinEspacios(l)) {
    const n = 1 + r.entero(3);
    const x = otrosCJK(r, m, n, antes ? m.slice(i - n, i) : m.slice(j + 1, j + 1 + n));
    if (!x) return null;
    if (poner) return antes ? m.slice(0, i) + x + m.slice(i) : m.slice(0, j + 1) + x + m.slice(j + 1);
    if (antes ? i - n < ba || !esCJK(m[i - n]) : j + n >= bb || !esCJK(m[j + n])) return null;
    return antes ? m.slice(0, i - n) + x + m.slice(i) : m.slice(0, j + 1) + x + m.slice(j + 1 + n);
  }
  const w = vecinas(m, i, j)[antes ? 0 : 1];
  const x = otraPalabra(r, m, w ? m.slice(...w) : '');
  if (!x) return null;
  if (poner) return antes ? `${m.slice(0, i)}${x} ${m.slice(i)}` : `${m.slice(0, j + 1)} ${x}${m.slice(j + 1)}`;
  if (!w || w[0] < ba || w[1] > bb) return null;
  return m.slice(0, w[0]) + x + m.slice(w[1]);
}

/**
 * The quote [i, j) of `t` with what surrounds it in its block, up to 40 code units on each side, one word of those
 * surroundings (1 to 3 characters in Chinese or Japanese) replaced: a near-twin of the annotated words.
 */
function casiGemela(r: Azar, t: string, [i, j]: [number, number], l: Lengua): string | null {
  const [ba, bb] = bloqueDe(t, i)!;
  const [x, y] = [Math.max(ba, i - 40), Math.min(bb, j + 40)];
  if (sinEspacios(l)) {
    const n = 1 + r.entero(3);
    const huecos = [...Array(y - x - n + 1).keys()].map((k) => x + k).filter((k) => (k + n <= i || k >= j) && esCJK(t[k]) && esCJK(t[k + n - 1]));
    const k = r.uno(huecos);
    const otro = k === undefined ? null : otrosCJK(r, t, n, t.slice(k, k + n));
    return k === undefined || !otro ? null : t.slice(x, k) + otro + t.slice(k + n, y);
  }
  const w = r.uno(palabrasEntre(t, x, y).filter(([a, b]) => b <= i || a >= j));
  const otra = w ? otraPalabra(r, t, t.slice(...w)) : null;
  return !w || !otra ? null : t.slice(x, w[0]) + otra + t.slice(w[1], y);
}

/** `m` with `s` put at offset `i`. */
const ponerEn = (m: string, i: number, s: string) => m.slice(0, i) + s + m.slice(i);

/** `m` with `cambio` made to the `n` code units on each side of the quote. */
function alrededor(m: string, n: number, cambio: (s: string) => string): string {
  const i = m.indexOf(A);
  const j = m.indexOf(B) + 1;
  const a = Math.max(0, i - n);
  const b = Math.min(m.length, j + n);
  return m.slice(0, a) + cambio(m.slice(a, i)) + m.slice(i, j) + cambio(m.slice(j, b)) + m.slice(b);
}

/** The words right before and right after the quote, in its block, replaced by other words of the unit. */
function cambiarVecinas(r: Azar, m: string): string | null {
  const [ba, bb] = bloqueMarcado(m);
  const [antes, despues] = vecinas(m, m.indexOf(A), m.indexOf(B));
  if (!antes || !despues || antes[0] < ba || despues[1] > bb) return null;
  const x = otraPalabra(r, m, m.slice(...antes));
  const y = otraPalabra(r, m, m.slice(...despues));
  if (!x || !y) return null;
  return m.slice(0, antes[0]) + x + m.slice(antes[1], despues[0]) + y + m.slice(despues[1]);
}

/** One letter of each word given (last first) changed, doubled or dropped, as a spelling is fixed. */
function erratas(r: Azar, m: string, ps: readonly [number, number][]): string {
  let s = m;
  for (const [a, b] of ps) {
    const k = a + 1 + r.entero(b - a - 1);
    const c = s[k]!;
    const cambio = [c + c, '', c === 'e' ? 'a' : 'e'][r.entero(3)]!;
    s = s.slice(0, k) + cambio + s.slice(k + 1);
  }
  return s;
}

/** The block holding the quote moved to place `destino(n)` among the `n` others (rows: among the rows of its table). */
function moverBloque(m: string, destino: (n: number) => number, fila: boolean): string | null {
  const bs = bloques(m);
  const k = bs.findIndex(([a, b]) => a <= m.indexOf(A) && m.indexOf(A) < b);
  if (k < 0) return null;
  let desde = 0;
  let hasta = bs.length;
  if (fila) {
    // The rows of its table: the blocks holding " | " around it.
    desde = k;
    while (desde > 0 && esTabla(m, bs[desde - 1]!)) desde--;
    hasta = k + 1;
    while (hasta < bs.length && esTabla(m, bs[hasta]!)) hasta++;
    // The first row names the columns.
    if (desde === k) return null;
    desde++;
    if (hasta - desde < 3) return null;
  }
  const textos = bs.map(([a, b]) => m.slice(a, b));
  const propio = textos[k]!;
  const resto = textos.slice(desde, hasta).filter((_x, i) => i + desde !== k);
  const d = destino(resto.length);
  if (d === k - desde) return null;
  resto.splice(d, 0, propio);
  const nuevos = [...textos.slice(0, desde), ...resto, ...textos.slice(hasta)];
  return nuevos.join('\n\n');
}
