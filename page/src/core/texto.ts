// Pure text functions of the reader: how a unit's text is laid out in blocks and emphasis spans, how the
// words of a query are found in any accent or case, and how positions are counted.
//
// Inside the page a position in a unit's text is a UTF-16 offset (the web view's string unit); anchors,
// fragments and annotations count Unicode code points. `indiceDePunto` and `puntoDeIndice` are the only
// conversions between the two. Every function here is linear in its text and keeps no state.

export interface Tramo {
  desde: number;
  hasta: number;
  strong?: true;
  em?: true;
}

export type TipoParrafo = 'p' | 'h' | 'cita';

export interface Parrafo {
  tipo: TipoParrafo;
  /** 1 to 6 for a heading, absent otherwise. */
  nivel?: number;
  /** UTF-16 offsets of the trimmed block, its marker included. */
  desde: number;
  hasta: number;
  tramos: Tramo[];
}

export interface Marca {
  desde: number;
  hasta: number;
  clase: 'termino' | 'subrayado';
  /** For highlights: the annotation's id and its note. */
  id?: string;
  titulo?: string;
}

export interface Segmento {
  desde: number;
  hasta: number;
  marcas: Marca[];
}

const esAlta = (c: number) => c >= 0xd800 && c <= 0xdbff;

/** Code units taken by the code point at `i`: 2 for a whole surrogate pair, else 1. */
const anchoEn = (texto: string, i: number): number => {
  const c = texto.charCodeAt(i);
  if (!esAlta(c) || i + 1 >= texto.length) return 1;
  const d = texto.charCodeAt(i + 1);
  return d >= 0xdc00 && d <= 0xdfff ? 2 : 1;
};

// Whether the text last asked about holds no character outside the BMP, where both counts agree: the annotations
// of a unit are placed one after another in the same text.
let ultimo = '';
let ultimoSinPares = true;
const sinPares = (texto: string): boolean => {
  if (texto !== ultimo) [ultimo, ultimoSinPares] = [texto, !/[\uD800-\uDBFF]/.test(texto)];
  return ultimoSinPares;
};

/** The UTF-16 offset of code point `n`; any `n` past the end gives the text's length. */
export function indiceDePunto(texto: string, n: number): number {
  if (sinPares(texto)) return n <= 0 ? 0 : Math.min(n, texto.length);
  let i = 0;
  for (let k = 0; k < n && i < texto.length; k++) i += anchoEn(texto, i);
  return i;
}

/** The code-point offset of UTF-16 offset `i`; an offset inside a surrogate pair counts the whole pair. */
export function puntoDeIndice(texto: string, i: number): number {
  if (sinPares(texto) && Number.isInteger(i)) return i <= 0 ? 0 : Math.min(i, texto.length);
  let j = 0;
  let n = 0;
  while (j < i && j < texto.length) {
    j += anchoEn(texto, j);
    n++;
  }
  return n;
}

const ESPACIO = /\s/;
const CABECERA = /^(#{1,6})\s+/;
const SEPARADOR = /\n[ \t]*\n+/g;

/** The paragraph blocks of a unit's text: pieces between blank lines, trimmed; empty pieces are skipped. */
export function parrafos(texto: string): Parrafo[] {
  const bloques: Parrafo[] = [];
  const anadir = (desde: number, hasta: number) => {
    while (desde < hasta && ESPACIO.test(texto[desde]!)) desde++;
    while (hasta > desde && ESPACIO.test(texto[hasta - 1]!)) hasta--;
    if (desde >= hasta) return;
    const cabecera = CABECERA.exec(texto.slice(desde, Math.min(hasta, desde + 8)));
    if (cabecera) {
      const contenido = desde + cabecera[0].length;
      bloques.push({ tipo: 'h', nivel: cabecera[1]!.length, desde, hasta, tramos: calcularTramos(texto, contenido, hasta, false) });
    } else if (texto[desde] === '>' && (texto[desde + 1] === ' ' || texto[desde + 1] === '\n')) {
      bloques.push({ tipo: 'cita', desde, hasta, tramos: calcularTramos(texto, desde + 2, hasta, true) });
    } else {
      bloques.push({ tipo: 'p', desde, hasta, tramos: calcularTramos(texto, desde, hasta, false) });
    }
  };
  let inicio = 0;
  for (const m of texto.matchAll(SEPARADOR)) {
    anadir(inicio, m.index);
    inicio = m.index + m[0].length;
  }
  anadir(inicio, texto.length);
  return bloques;
}

// Bold first, then italic; an italic asterisk may not touch a letter, a digit or another asterisk.
const ENFASIS = /\*\*([^*\n]+?)\*\*|(?<![\p{L}\p{N}*])\*([^*\n]+?)\*(?![\p{L}\p{N}*])/gu;
const CONTINUACION_CITA = /\n> ?/g;

/**
 * The spans of one block from `desde` to `hasta`: bold and italic without their asterisks, plain runs
 * between them. In a quotation a plain run is cut after each line feed that opens a "> " line, so the
 * markers of continuation lines are never part of a span.
 */
export function calcularTramos(texto: string, desde: number, hasta: number, cita: boolean): Tramo[] {
  const tramos: Tramo[] = [];
  const llano = (a: number, b: number) => {
    if (a >= b) return;
    if (!cita) {
      tramos.push({ desde: a, hasta: b });
      return;
    }
    const trozo = texto.slice(a, b);
    let previo = a;
    for (const m of trozo.matchAll(CONTINUACION_CITA)) {
      tramos.push({ desde: previo, hasta: a + m.index + 1 });
      previo = a + m.index + m[0].length;
    }
    if (previo < b) tramos.push({ desde: previo, hasta: b });
  };
  const cortado = texto.slice(0, hasta);
  const patron = new RegExp(ENFASIS.source, ENFASIS.flags);
  patron.lastIndex = desde;
  let previo = desde;
  for (let m = patron.exec(cortado); m; m = patron.exec(cortado)) {
    llano(previo, m.index);
    const fin = m.index + m[0].length;
    if (m[1] !== undefined) tramos.push({ desde: m.index + 2, hasta: fin - 2, strong: true });
    else tramos.push({ desde: m.index + 1, hasta: fin - 1, em: true });
    previo = fin;
  }
  llano(previo, hasta);
  return tramos;
}

const VARIANTES: Readonly<Record<string, string>> = {
  a: 'aáàâäãåā',
  e: 'eéèêëē',
  i: 'iíìîïī',
  o: 'oóòôöõō',
  u: 'uúùûüū',
  n: 'nñ',
  c: 'cç',
  y: 'yÿý',
  s: 'sſß',
};

const FRASE = /["\u201C\u00AB\u201E]([^"\u201D\u00BB\u201C]+)["\u201D\u00BB\u201C]/g;
const PALABRA = /[\p{L}\p{M}\p{N}]{2,}/gu;
// Characters with a meaning in a Unicode-aware pattern; escaping any other is itself an error there.
const SINTAXIS = /[\^$\\.*+?()[\]{}|/]/g;

export const escaparPatron = (texto: string): string => texto.replace(SINTAXIS, '\\$&');

const base = (c: string): string => c.normalize('NFD').replace(/\p{Mn}/gu, '').toLowerCase();

/** One term as a pattern: white-space runs match any white space, vowels and a few letters any accent. */
function patronTermino(termino: string): string {
  let patron = '';
  let enEspacio = false;
  for (const c of termino) {
    if (ESPACIO.test(c)) {
      if (!enEspacio) patron += '\\s+';
      enEspacio = true;
      continue;
    }
    enEspacio = false;
    const variantes = VARIANTES[base(c)];
    // Combining marks after a letter belong to it, so text that was not composed is matched whole.
    patron += variantes ? `[${variantes}${variantes.toUpperCase()}]\\p{M}*` : escaparPatron(c);
  }
  return patron;
}

/**
 * The pattern that marks the words and quoted phrases of a query, in any case and accent, at the start
 * of a word; null when the query holds no phrase and no word of two or more letters or digits.
 */
export function patronConsulta(consulta: string): RegExp | null {
  const frases: string[] = [];
  const resto = consulta.normalize('NFC').replace(FRASE, (_, dentro: string) => {
    if (dentro.trim()) frases.push(dentro);
    return ' ';
  });
  const terminos = [...frases, ...(resto.match(PALABRA) ?? [])];
  if (terminos.length === 0) return null;
  const alternativas = [...terminos].sort((x, y) => y.length - x.length).map(patronTermino);
  return new RegExp(`(?<![\\p{L}\\p{N}])(?:${alternativas.join('|')})`, 'giu');
}

/** Every match of the pattern in the text, as marks of class "termino". */
export function marcasConsulta(texto: string, patron: RegExp | null): Marca[] {
  if (!patron) return [];
  const p = new RegExp(patron.source, patron.flags.includes('g') ? patron.flags : `${patron.flags}g`);
  const marcas: Marca[] = [];
  for (let m = p.exec(texto); m; m = p.exec(texto)) {
    if (m[0].length === 0) {
      p.lastIndex = m.index + 1;
      continue;
    }
    marcas.push({ desde: m.index, hasta: m.index + m[0].length, clase: 'termino' });
  }
  return marcas;
}

/**
 * Where a fragment's text lies in its unit's text, as UTF-16 [start, end): found by its first 48 code
 * units with white space collapsed, else by its first eight words across any white space; null when not.
 */
export function localizarFragmento(textoUnidad: string, textoFragmento: string): [number, number] | null {
  const aguja = textoFragmento.replace(/\s+/g, ' ').trim().slice(0, 48);
  if (!aguja) return null;
  const fin = (inicio: number): [number, number] => [inicio, Math.min(textoUnidad.length, inicio + textoFragmento.length)];
  const directo = textoUnidad.indexOf(aguja);
  if (directo >= 0) return fin(directo);
  const palabras = aguja.split(' ').slice(0, 8).map(escaparPatron);
  const m = new RegExp(palabras.join('\\s+')).exec(textoUnidad);
  return m ? fin(m.index) : null;
}

/** Cuts [a, b) at every edge of the marks inside it; each segment lists the marks that cover it, in order. */
export function segmentar(a: number, b: number, marcas: readonly Marca[]): Segmento[] {
  if (b <= a) return [];
  const cortes = new Set([a, b]);
  for (const m of marcas) {
    if (m.hasta <= a || m.desde >= b) continue;
    cortes.add(Math.max(a, m.desde));
    cortes.add(Math.min(b, m.hasta));
  }
  const puntos = [...cortes].sort((x, y) => x - y);
  const segmentos: Segmento[] = [];
  for (let k = 1; k < puntos.length; k++) {
    const desde = puntos[k - 1]!;
    const hasta = puntos[k]!;
    segmentos.push({ desde, hasta, marcas: marcas.filter((m) => m.desde < hasta && m.hasta > desde) });
  }
  return segmentos;
}

const ATRIBUTO = 'data-o';

const valorO = (e: Element): number | null => {
  const v = Number(e.getAttribute(ATRIBUTO));
  return Number.isFinite(v) ? v : null;
};

const conO = (n: Node | null): Element | null => {
  for (let e = n instanceof Element ? n : (n?.parentElement ?? null); e; e = e.parentElement) {
    if (e.hasAttribute(ATRIBUTO)) return e;
  }
  return null;
};

const propioOUltimo = (n: Node): Element | null => {
  if (!(n instanceof Element)) return null;
  if (n.hasAttribute(ATRIBUTO)) return n;
  const todos = n.querySelectorAll(`[${ATRIBUTO}]`);
  return todos.length ? todos[todos.length - 1]! : null;
};

const propioOPrimero = (n: Node): Element | null => {
  if (!(n instanceof Element)) return null;
  return n.hasAttribute(ATRIBUTO) ? n : n.querySelector(`[${ATRIBUTO}]`);
};

/**
 * The UTF-16 offset in the unit's text of a selection point, read from the `data-o` offsets of the text
 * pane's pieces; null when the point lies outside every piece. A point between child nodes looks
 * backwards for the end of a range and forwards for its start.
 */
export function posicionEnTexto(nodo: Node, offset: number, esFin: boolean): number | null {
  if (nodo.nodeType === Node.TEXT_NODE) {
    const pieza = conO(nodo);
    if (!pieza) return null;
    const v = valorO(pieza);
    return v === null ? null : v + offset;
  }
  const pieza = conO(nodo);
  if (pieza) {
    // A point between the text children of a piece itself.
    const v = valorO(pieza);
    if (v === null) return null;
    let dentro = 0;
    const hijos = nodo.childNodes;
    for (let k = 0; k < offset && k < hijos.length; k++) dentro += hijos[k]!.textContent?.length ?? 0;
    return v + dentro;
  }
  const hijos = nodo.childNodes;
  if (esFin) {
    for (let k = Math.min(offset, hijos.length) - 1; k >= 0; k--) {
      const e = propioOUltimo(hijos[k]!);
      const v = e && valorO(e);
      if (e && v !== null) return v + (e.textContent?.length ?? 0);
    }
  } else {
    for (let k = Math.max(0, offset); k < hijos.length; k++) {
      const e = propioOPrimero(hijos[k]!);
      const v = e && valorO(e);
      if (e && v !== null) return v;
    }
  }
  return null;
}
