// The edits that put text before the annotated words or move them: sentences and passages put before, copies
// put elsewhere, paragraphs and rows moved, clauses swapped, words at the text's edge, twins beside them.
import {
  type Lengua, LENGUAS, type Clase, Azar, A, B, MARCAS, esCJK, sinEspacios, palabras, tramosCJK, bloques,
  bloqueDe, copias, palabraEntera, caso, citaPalabras, citaCJK, citaCualquiera, bloqueMarcado, palabrasEntre,
  vecinas, otraPalabra, otrosCJK, relleno, ponerEn, esTabla,
} from './piezas';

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


/** Edits that put text before the words, copies of them elsewhere, or move them. */
export const MOVIDAS: readonly Clase[] = [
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
