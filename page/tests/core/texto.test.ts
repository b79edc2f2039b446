import { describe, expect, it } from 'vitest';
import {
  calcularTramos,
  indiceDePunto,
  localizarFragmento,
  marcasConsulta,
  parrafos,
  patronConsulta,
  posicionEnTexto,
  puntoDeIndice,
  segmentar,
  type Marca,
} from '../../src/core/texto';

const EMOJI = '\u{1F600}';
const AEB = `a${EMOJI}b`; // four code units, three code points

describe('offsets between code points and UTF-16', () => {
  it.each([
    // text, code points, UTF-16
    [AEB, 0, 0],
    [AEB, 1, 1],
    [AEB, 2, 3],
    // Texts with and without characters outside the BMP, one after the other.
    ['abc', 2, 2],
    ['abc', 9, 3],
    ['abc', -1, 0],
    [AEB, 3, 4],
    [AEB, 10, 4],
    ['', 5, 0],
    [`${EMOJI}${EMOJI}`, 1, 2],
    ['cafe\u0301', 4, 4], // a combining mark is a code point of its own
    ['cafe\u0301', 5, 5],
    ['\uD83D', 1, 1], // a lone high surrogate at the end is one code unit
  ])('indiceDePunto(%j, %i) is %i', (texto, n, esperado) => {
    expect(indiceDePunto(texto, n)).toBe(esperado);
  });

  it.each([
    [AEB, 0, 0],
    [AEB, 1, 1],
    [AEB, 2, 2], // inside the pair: the emoji counts whole
    ['abc', 2, 2],
    ['abc', 9, 3],
    [AEB, 3, 2],
    [AEB, 4, 3],
    [AEB, 99, 3],
    ['cafe\u0301!', 5, 5],
    ['\uDE00x', 1, 1], // a lone low surrogate is one code point
  ])('puntoDeIndice(%j, %i) is %i', (texto, i, esperado) => {
    expect(puntoDeIndice(texto, i)).toBe(esperado);
  });

  it('goes back and forth over every position of a mixed text', () => {
    const texto = `x${EMOJI}y\u{10348}o\u0308${EMOJI}`;
    const puntos = [...texto].length;
    for (let n = 0; n <= puntos; n++) expect(puntoDeIndice(texto, indiceDePunto(texto, n))).toBe(n);
  });
});

type Bloque = [tipo: string, texto: string, nivel?: number];

/** Blocks as their kind, their text and heading level, for a readable table. */
const bloques = (texto: string): Bloque[] =>
  parrafos(texto).map((p) => (p.nivel ? [p.tipo, texto.slice(p.desde, p.hasta), p.nivel] : [p.tipo, texto.slice(p.desde, p.hasta)]));

/** Spans as their text, with "**" or "*" around bold and italic ones. */
const tramos = (texto: string): string[] =>
  parrafos(texto).flatMap((p) =>
    p.tramos.map((t) => {
      const s = texto.slice(t.desde, t.hasta);
      return t.strong ? `**${s}**` : t.em ? `*${s}*` : s;
    }),
  );

describe('parrafos', () => {
  it.each<[string, string, Bloque[]]>([
    ['no blank line is one block', 'una\ndos', [['p', 'una\ndos']]],
    ['a blank line with a space and a tab separates', 'una\n \t\ndos', [['p', 'una'], ['p', 'dos']]],
    ['several line feeds are one separator', 'una\n\n\n\ndos', [['p', 'una'], ['p', 'dos']]],
    ['pieces of white space are skipped', '  \n\n\t\n\n  x  \n\n ', [['p', 'x']]],
    ['empty text has no block', '', []],
    ['a heading of level 2', '## Título', [['h', '## Título', 2]]],
    ['six number signs make a heading', '###### seis', [['h', '###### seis', 6]]],
    ['seven number signs make a paragraph', '####### siete', [['p', '####### siete']]],
    ['a number sign against a word makes a paragraph', '#palabra', [['p', '#palabra']]],
    ['a quotation', '> uno\n> dos', [['cita', '> uno\n> dos']]],
    ['a greater-than sign against a word is a paragraph', '>uno', [['p', '>uno']]],
    ['the block is trimmed but keeps its marker', '\n\n  # Uno  \n\nfin', [['h', '# Uno', 1], ['p', 'fin']]],
  ])('%s', (_, texto, esperado) => {
    expect(bloques(texto)).toEqual(esperado);
  });

  it('starts a heading span at its word and keeps offsets into the whole text', () => {
    const texto = 'antes\n\n## Palabra';
    const [, h] = parrafos(texto);
    expect(h).toMatchObject({ tipo: 'h', nivel: 2, desde: 7, hasta: 17 });
    expect(h!.tramos).toEqual([{ desde: 10, hasta: 17 }]);
  });

  it('cuts a quotation after each line feed and hides the continuation markers', () => {
    const texto = '> uno\n> dos';
    const [cita] = parrafos(texto);
    expect(cita!.tramos).toEqual([
      { desde: 2, hasta: 6 },
      { desde: 8, hasta: 11 },
    ]);
    expect(tramos(texto)).toEqual(['uno\n', 'dos']);
    expect(tramos('> a\n>b\n> *c* d')).toEqual(['a\n', 'b\n', '*c*', ' d']);
  });

  it.each<[string, string, string[]]>([
    ['a word between double asterisks is bold', 'un **fuerte** dato', ['un ', '**fuerte**', ' dato']],
    ['asterisks touching digits make no italic', '2*3*4', ['2*3*4']],
    ['two italic words', '*uno* *dos*', ['*uno*', ' ', '*dos*']],
    ['two asterisks alone are plain text', '**', ['**']],
    ['an asterisk after a letter opens no italic', 'a*b* c', ['a*b* c']],
    ['emphasis never crosses a line feed', '*uno\ndos*', ['*uno\ndos*']],
    ['accented letters count as letters', 'é*x*', ['é*x*']],
    ['an astral character beside emphasis', `${EMOJI}*x*`, [EMOJI, '*x*']],
    ['a heading keeps its emphasis', '# El *nombre*', ['El ', '*nombre*']],
  ])('%s', (_, texto, esperado) => {
    expect(tramos(texto)).toEqual(esperado);
  });

  it('seeks no emphasis past the end of the block', () => {
    const texto = '*uno\n\ndos*';
    expect(tramos(texto)).toEqual(['*uno', 'dos*']);
    expect(calcularTramos('x *a* y', 0, 4, false)).toEqual([{ desde: 0, hasta: 4 }]);
  });
});

const marcados = (texto: string, consulta: string): string[] =>
  marcasConsulta(texto, patronConsulta(consulta)).map((m) => texto.slice(m.desde, m.hasta));

describe('patronConsulta and marcasConsulta', () => {
  it.each<[string, string, string, string[]]>([
    ['accents and case', 'El Corazón y el CORAZÓN; corazones.', 'corazon', ['Corazón', 'CORAZÓN', 'corazon']],
    ['an accented query finds the bare word', 'cancion, canción', 'canción', ['cancion', 'canción']],
    ['a phrase in guillemets across several spaces', 'Buen   día a todos; buen dia', '«buen día»', ['Buen   día', 'buen dia']],
    ['a phrase in straight quotes', 'uno dos tres', '"dos tres"', ['dos tres']],
    ['a phrase in curly quotes', 'uno dos tres', '\u201Cuno dos\u201D', ['uno dos']],
    ['a word marks the start of longer words only', 'el elefante del', 'el', ['el', 'el']],
    ['the longest term wins', 'elefante', 'el elefante', ['elefante']],
    ['ñ, ç, ÿ and ß are variants', 'AÑO, caça, ÿes, maß', 'ano caca yes mas', ['AÑO', 'caça', 'ÿes', 'maß']],
    ['a decomposed text is matched with its marks', 'corazo\u0301n', 'corazon', ['corazo\u0301n']],
    ['a decomposed query is composed first', 'corazón', 'corazo\u0301n', ['corazón']],
    ['digits are words', 'año 1492, 14920', '1492', ['1492', '1492']],
    ['characters of pattern syntax stand for themselves', 'a (b) [c] x-y c++', '"(b) [c]" "x-y" "c++"', ['(b) [c]', 'x-y', 'c++']],
    ['a word after an astral character', `${EMOJI}hola`, 'hola', ['hola']],
  ])('%s', (_, texto, consulta, esperado) => {
    expect(marcados(texto, consulta)).toEqual(esperado);
  });

  it.each(['', 'a b c', '¿? ! - ( [ *', '" "', 'x.y.z'])('%j gives no pattern', (consulta) => {
    expect(patronConsulta(consulta)).toBeNull();
  });

  it.each(['a-b', '(uno', '[dos', 'tres)', '"cua(tro"', '\\cinco', 'se|is', '{7}', '^8$', '«*»'])(
    '%j never throws',
    (consulta) => {
      expect(() => marcasConsulta('texto (uno [dos tres) cua(tro', patronConsulta(consulta))).not.toThrow();
    },
  );

  it('gives UTF-16 offsets after astral characters and no marks without a pattern', () => {
    expect(marcasConsulta(`${EMOJI} casa`, patronConsulta('casa'))).toEqual([{ desde: 3, hasta: 7, clase: 'termino' }]);
    expect(marcasConsulta('casa', null)).toEqual([]);
  });

  it('can be used again on another text', () => {
    const p = patronConsulta('casa')!;
    expect(marcasConsulta('casa casa', p)).toHaveLength(2);
    expect(marcasConsulta('la casa', p)).toEqual([{ desde: 3, hasta: 7, clase: 'termino' }]);
  });
});

describe('localizarFragmento', () => {
  const unidad = 'Prólogo.\n\nEn un lugar de la\nMancha, de cuyo nombre no quiero acordarme, no ha mucho tiempo.';
  it.each<[string, string, [number, number] | null]>([
    ['the same text', 'En un lugar de la\nMancha', [10, 34]],
    ['white space differs only', '  En un  lugar de la Mancha, de cuyo nombre no quiero acordarme', [10, 73]],
    ['the end is held inside the unit', `tiempo.${' '.repeat(30)}`, [84, 91]],
    ['words missing from the unit', 'no ha mucho tiempo. Y sigue en la página siguiente con más texto', null],
    ['first words that are not there', 'En otro lugar de la Mancha', null],
    ['an empty fragment', ' \n ', null],
  ])('%s', (_, fragmento, esperado) => {
    expect(localizarFragmento(unidad, fragmento)).toEqual(esperado);
  });

  it('finds by words across white space when the first 48 code units differ', () => {
    const texto = 'Uno   dos\ttres cuatro';
    expect(localizarFragmento(texto, 'Uno dos tres cuatro')).toEqual([0, 19]);
    expect(localizarFragmento('x (a) [b]  c', '(a) [b] c')).toEqual([2, 11]);
  });
});

describe('segmentar', () => {
  const m = (desde: number, hasta: number, id?: string): Marca => ({ desde, hasta, clase: id ? 'subrayado' : 'termino', ...(id ? { id } : {}) });
  const forma = (s: ReturnType<typeof segmentar>) => s.map((x) => [x.desde, x.hasta, x.marcas.length]);

  it.each<[string, number, number, Marca[], number[][]]>([
    ['no marks is one segment', 0, 10, [], [[0, 10, 0]]],
    ['an empty range has no segment', 5, 5, [m(0, 9)], []],
    ['a mark inside', 0, 10, [m(2, 4)], [[0, 2, 0], [2, 4, 1], [4, 10, 0]]],
    ['a mark over the edge is cut', 5, 10, [m(2, 7)], [[5, 7, 1], [7, 10, 0]]],
    ['marks that only touch the range are left out', 5, 10, [m(0, 5), m(10, 12)], [[5, 10, 0]]],
    ['overlapping marks', 0, 6, [m(0, 4), m(2, 6, 'x')], [[0, 2, 1], [2, 4, 2], [4, 6, 1]]],
  ])('%s', (_, a, b, marcas, esperado) => {
    expect(forma(segmentar(a, b, marcas))).toEqual(esperado);
  });

  it('lists the marks of a segment in their own order', () => {
    const a = m(0, 4, 'a');
    const b = m(1, 3);
    expect(segmentar(0, 4, [a, b])[1]!.marcas).toEqual([a, b]);
  });
});

describe('posicionEnTexto', () => {
  // A block as the text pane writes it: pieces with their offsets, one inside marks, a line break.
  const parrafo = () => {
    const p = document.createElement('p');
    p.innerHTML = '<span data-o="10">uno </span><mark><strong><span data-o="14">dos</span></strong></mark><br><span data-o="18">tres</span>';
    return p;
  };

  it('adds the offset inside a text node to its piece', () => {
    const p = parrafo();
    const dos = p.querySelector('[data-o="14"]')!.firstChild!;
    expect(posicionEnTexto(dos, 2, false)).toBe(16);
    expect(posicionEnTexto(dos, 3, true)).toBe(17);
  });

  it.each<[string, number, boolean, number | null]>([
    ['the end just after the last piece', 4, true, 22],
    ['the end after the break looks back to the piece before', 3, true, 17],
    ['the start before the break looks forward', 2, false, 18],
    ['the start at the first child', 0, false, 10],
    ['the end before any child', 0, true, null],
    ['the start after every child', 4, false, null],
  ])('%s', (_, offset, esFin, esperado) => {
    expect(posicionEnTexto(parrafo(), offset, esFin)).toBe(esperado);
  });

  it('counts the text of a piece itself when the point lies between its children', () => {
    const p = parrafo();
    expect(posicionEnTexto(p.querySelector('[data-o="18"]')!, 1, true)).toBe(22);
  });

  it('gives nothing for a text outside every piece', () => {
    const d = document.createElement('div');
    d.textContent = 'suelto';
    expect(posicionEnTexto(d.firstChild!, 2, false)).toBeNull();
  });
});
