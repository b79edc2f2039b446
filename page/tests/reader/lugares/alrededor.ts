// The edits made around the annotated words (quotation marks, neighbouring words, spaces, spellings, widths),
// and those that take the words away.
import {
  type Clase, Azar, A, B, esCJK, sinEspacios, bloques, copias, palabraEntera, caso, citaPalabras, citaCJK,
  bloqueMarcado, palabrasEntre, vecinas, otraPalabra, otrosCJK, esTabla,
} from './piezas';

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


/** Edits around the words, which leave them in place. */
export const ALREDEDOR: readonly Clase[] = [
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
];

/** The words taken away: right is to draw the annotation nowhere. */
export const IDAS: readonly Clase[] = [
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
