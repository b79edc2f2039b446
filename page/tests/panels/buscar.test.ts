// @vitest-environment node
// The search panel's rules: scope, which held result counts, fallback notice, cleaning and marking a hit's text.
import { describe, expect, it } from 'vitest';
import type { ResultadoBusqueda } from '../../src/core/tipos';
import { busquedaInicial, type EstadoBusqueda } from '../../src/contexto/busqueda';
import { textosDe } from '../../src/contexto/textos';
import { patronConsulta } from '../../src/core/texto';
import { ambitoEfectivo, avisoDeBusqueda, limpiarTexto, respondeA, sinBuscar, trozosMarcados } from '../../src/panels/buscar';

const t = textosDe('es');
const resultado = (avisos: ResultadoBusqueda['avisos'], modo = 'lexica', documentos?: number): ResultadoBusqueda => ({
  aciertos: [],
  modo,
  avisos,
  ms: 3,
  ...(documentos === undefined ? {} : { documentos }),
});
/** `n` documents (a, b, c…) that failed with one code. */
const fallidos = (n: number, codigo = 'diario_no_es_fichero') =>
  Array.from({ length: n }, (_, i) => ({ documento: String.fromCharCode(97 + i), motivo: 'I/O error: x is not a regular file', codigo }));
const estado = (cambios: Partial<EstadoBusqueda>): EstadoBusqueda => ({ ...busquedaInicial(), ...cambios });

describe('ambitoEfectivo', () => {
  // [case, fixed scope, document, held state, expected]
  const casos: [string, string | null, string | undefined, Partial<EstadoBusqueda>, string][] = [
    ['the fixed scope wins', 'biblioteca', 'd1', { ambito: 'd1', resultado: resultado([]) }, 'biblioteca'],
    [
      'a held library result keeps the library',
      null,
      'd1',
      { ambito: 'biblioteca', resultado: resultado([]), respondida: { consulta: 'x', modo: 'lexica', ambito: 'biblioteca' } },
      'biblioteca',
    ],
    [
      'the library screen typed into over a result of one document: the document',
      null,
      'd1',
      { ambito: 'biblioteca', resultado: resultado([]), respondida: { consulta: 'x', modo: 'lexica', ambito: 'd1' } },
      'd1',
    ],
    ['the library chosen without a result falls back to the document', null, 'd1', { ambito: 'biblioteca' }, 'd1'],
    ['a result of another document: the open one', null, 'd1', { ambito: 'd2', resultado: resultado([]) }, 'd1'],
    ['no document: the library', null, undefined, {}, 'biblioteca'],
  ];
  it.each(casos)('%s', (_, fijo, documento, b, esperado) => {
    expect(ambitoEfectivo(fijo, documento, estado(b))).toBe(esperado);
  });
});

describe('respondeA', () => {
  const respondida = { consulta: 'palabra oscuro', modo: 'lexica' as const, ambito: 'd1' };
  // [case, held state, scope, expected]
  const casos: [string, Partial<EstadoBusqueda>, string, boolean][] = [
    ['the query, mode and scope it answers', { consulta: 'palabra oscuro', resultado: resultado([]), respondida }, 'd1', true],
    ['another query typed since', { consulta: 'memoria puerta', resultado: resultado([]), respondida }, 'd1', false],
    ['another mode', { consulta: 'palabra oscuro', modo: 'semantica', resultado: resultado([]), respondida }, 'd1', false],
    ['another scope', { consulta: 'palabra oscuro', resultado: resultado([]), respondida }, 'biblioteca', false],
    ['no result held', { consulta: 'palabra oscuro', respondida }, 'd1', false],
    ['a result without its question', { consulta: 'palabra oscuro', resultado: resultado([]) }, 'd1', false],
  ];
  it.each(casos)('%s', (_, b, ambito, esperado) => {
    expect(respondeA(estado(b), ambito)).toBe(esperado);
  });
});

describe('avisoDeBusqueda', () => {
  const tres = [
    { documento: 'a', motivo: 'sin-vectores' },
    { documento: 'b', motivo: 'no such table: fragments' },
    { documento: 'c', motivo: 'incompatible' },
  ];
  // [case, result, held mode, library scope, expected]
  const casos: [string, ResultadoBusqueda | null, EstadoBusqueda['modo'], boolean, string | null][] = [
    ['no result, no notice', null, 'semantica', false, null],
    ['the lexical mode shows no fallback', resultado([{ documento: 'a', motivo: 'sin-modelo' }]), 'lexica', false, null],
    // A document that could not be searched is missing from the hits in every mode.
    [
      'the lexical mode still says a document failed',
      resultado([{ documento: 'a', motivo: 'SQLite error: database is locked', codigo: 'documento_ilegible' }]),
      'lexica',
      false,
      'El documento no se pudo leer.',
    ],
    [
      'the library in the lexical mode names its failures',
      resultado([
        { documento: 'a', motivo: 'SQLite error: database is locked', codigo: 'documento_ilegible' },
        { documento: 'b', motivo: 'sin-vectores' },
        { documento: 'c', motivo: 'disk I/O error' },
      ]),
      'lexica',
      true,
      'En «a» la búsqueda falló: el documento no se pudo leer. En «c» la búsqueda falló: ocurrió un error inesperado.',
    ],
    [
      'a failure worded as a whole sentence ends with one stop',
      resultado([{ documento: 'a', motivo: 'database is locked', codigo: 'E001' }, tres[0]!]),
      'lexica',
      true,
      'En «a» la búsqueda falló: No es un fichero TOLM (no es SQLite).',
    ],
    ['empty reasons do not count', resultado([{ documento: 'a', motivo: '' }]), 'hibrida', false, null],
    ['one document without a model', resultado([{ documento: 'a', motivo: 'sin-modelo' }]), 'semantica', false, t('avisoSinModelo')],
    ['one document without vectors', resultado([{ documento: 'a', motivo: 'sin-vectores' }]), 'hibrida', false, t('avisoSinVectores')],
    ['one document with a foreign space', resultado([{ documento: 'a', motivo: 'incompatible' }]), 'hibrida', false, t('avisoIncompatible')],
    // A failure without a code: never its text alone.
    ["a document's failure without a code", resultado([{ documento: 'a', motivo: 'disk I/O error' }]), 'semantica', false, 'Ocurrió un error inesperado.'],
    ['the service unreachable: check the connection', resultado([{ documento: 'a', motivo: 'red' }]), 'semantica', false, t('avisoRed')],
    ['the key missing: save it', resultado([{ documento: 'a', motivo: 'sin_clave' }]), 'hibrida', false, t('avisoSinClave')],
    [
      'the library, every document unreachable: the reason once, counted',
      resultado([
        { documento: 'a', motivo: 'red' },
        { documento: 'b', motivo: 'red' },
      ]),
      'semantica',
      true,
      t('avisoLexicaRed', { n: 2 }),
    ],
    [
      'the library, the service and other reasons: each reason with its advice',
      resultado([
        { documento: 'a', motivo: 'red' },
        { documento: 'b', motivo: 'incompatible' },
        { documento: 'c', motivo: 'red' },
      ]),
      'semantica',
      true,
      `${t('avisoLexicaRed', { n: 2 })} ${t('avisoLexicaIncompatible', { n: 1 })}`,
    ],
    [
      'the library, the key refused and missing',
      resultado([
        { documento: 'a', motivo: 'servicio_rechaza' },
        { documento: 'b', motivo: 'sin_clave' },
      ]),
      'hibrida',
      true,
      `${t('avisoLexicaServicioRechaza', { n: 1 })} ${t('avisoLexicaSinClave', { n: 1 })}`,
    ],
    ['the library counts one', resultado([tres[0]!]), 'semantica', true, t('avisoLexicaSinVectores', { n: 1 })],
    [
      'the library, failures worded by their code',
      resultado([...tres, { documento: 'd', motivo: 'El documento ya no está en la biblioteca.', codigo: 'no_en_biblioteca' }]),
      'semantica',
      true,
      [
        t('avisoLexicaSinVectores', { n: 1 }),
        t('avisoFalloEn', { documentos: '«b»', causa: t('falloInesperado') }),
        t('avisoLexicaIncompatible', { n: 1 }),
        t('avisoFalloEn', { documentos: '«d»', causa: t('falloNoEnBiblioteca') }),
      ].join(' '),
    ],
    // Some documents searched, some not: those that failed, named while they are few, else counted.
    [
      'the library, two of three documents failed alike: named once',
      resultado(fallidos(2), 'lexica', 3),
      'lexica',
      true,
      `En «a» y «b» la búsqueda falló: ${t('falloDiarioNoEsFichero')}.`,
    ],
    [
      'the library, one of ten held by another program: named by that cause',
      resultado(fallidos(1, 'en_uso_por_otro'), 'lexica', 10),
      'lexica',
      true,
      'En «a» la búsqueda falló: otro programa tiene en uso el fichero del documento (un servidor de ficheros, un cliente de sincronización); se podrá leer en cuanto lo suelte.',
    ],
    [
      'the library, four of six failed: counted',
      resultado(fallidos(4), 'lexica', 6),
      'lexica',
      true,
      t('avisoFalloDocumentos', { n: 4, causa: t('falloDiarioNoEsFichero') }),
    ],
    // Every document failed: nothing was searched, and the notice says the search could not be made.
    [
      'the library, its one document failed',
      resultado(fallidos(1), 'lexica', 1),
      'lexica',
      true,
      `No se pudo hacer la búsqueda en «a»: ${t('falloDiarioNoEsFichero')}.`,
    ],
    [
      'the library, its three documents failed for two causes',
      resultado([...fallidos(2), { documento: 'c', motivo: 'x', codigo: 'documento_en_uso' }], 'semantica', 3),
      'semantica',
      true,
      `No se pudo hacer la búsqueda en «a» y «b»: ${t('falloDiarioNoEsFichero')}. No se pudo hacer la búsqueda en «c»: ${t('falloDocumentoEnUso')}.`,
    ],
    [
      'the library, its five documents failed: counted',
      resultado(fallidos(5), 'lexica', 5),
      'lexica',
      true,
      `No se pudo hacer la búsqueda en 5 documentos: ${t('falloDiarioNoEsFichero')}.`,
    ],
    [
      'one document that failed with a code: its wording',
      resultado([{ documento: 'a', motivo: 'SQLite error: disk I/O error', codigo: 'documento_ilegible' }]),
      'semantica',
      false,
      'El documento no se pudo leer.',
    ],
  ];
  it.each(casos)('%s', (_, r, modo, biblioteca, esperado) => {
    expect(avisoDeBusqueda(r, modo, biblioteca, t)).toBe(esperado);
  });

  // A document whose path is too long, and a gzip one whose image the data folder lies too deep for: the core
  // names the data folder ("lugar" "datos"), and the notice says the folder is the cause, not the document.
  const larga = { documento: 'a', motivo: '/d/x is too long a path', codigo: 'ruta_demasiado_larga', parametros: { ruta: '/d/x.tolm' } };
  const honda = {
    documento: 'b',
    motivo: '/datos/inflados lies too deep',
    codigo: 'ruta_demasiado_larga',
    parametros: { ruta: '/datos/inflados', lugar: 'datos', id: 'b' },
  };
  it.each<['es' | 'en', ResultadoBusqueda, boolean, string]>([
    [
      'es',
      resultado([honda]),
      false,
      'La carpeta de datos del programa está tan honda que su base de datos (SQLite) no puede abrir lo que guarda en ella; usa una carpeta de datos de ruta más corta.',
    ],
    [
      'en',
      resultado([honda]),
      false,
      'The program’s data folder lies so deep that its database layer (SQLite) cannot open what it keeps there; use a data folder with a shorter path.',
    ],
    [
      'es',
      resultado([larga, honda], 'lexica', 3),
      true,
      'En «a» la búsqueda falló: la ruta del documento, con sus enlaces resueltos, es más larga de lo que su base de datos (SQLite) puede abrir; mueve el documento a una ruta más corta. En «b» la búsqueda falló: la carpeta de datos del programa está tan honda que su base de datos (SQLite) no puede abrir lo que guarda en ella; usa una carpeta de datos de ruta más corta.',
    ],
    [
      'en',
      resultado([honda], 'lexica', 1),
      true,
      'The search could not be made in “b”: the program’s data folder lies so deep that its database layer (SQLite) cannot open what it keeps there; use a data folder with a shorter path.',
    ],
  ])('names a data folder too deep as the cause in %s', (lengua, r, biblioteca, esperado) => {
    expect(avisoDeBusqueda(r, 'lexica', biblioteca, textosDe(lengua))).toBe(esperado);
  });

  it('names the documents by their titles, quoted and listed as the language does', () => {
    const titulo = (id: string) => ({ a: 'Obra uno', b: 'Obra dos', c: 'Obra tres' })[id] ?? id;
    const en = textosDe('en');
    expect(avisoDeBusqueda(resultado(fallidos(3), 'lexica', 3), 'lexica', true, en, { titulo, lengua: 'en' })).toBe(
      `The search could not be made in “Obra uno”, “Obra dos”, and “Obra tres”: ${en('falloDiarioNoEsFichero')}.`,
    );
    expect(avisoDeBusqueda(resultado(fallidos(2), 'lexica', 4), 'lexica', true, t, { titulo, lengua: 'es' })).toBe(
      `En «Obra uno» y «Obra dos» la búsqueda falló: ${t('falloDiarioNoEsFichero')}.`,
    );
  });
});

describe('sinBuscar', () => {
  const acierto = { documento: 'z', fragment_id: 'f' } as unknown as ResultadoBusqueda['aciertos'][number];
  // [case, result, library scope, expected]
  it.each<[string, ResultadoBusqueda, boolean, boolean]>([
    ['every document of the library failed', resultado(fallidos(3), 'lexica', 3), true, true],
    ['one of them searched', resultado(fallidos(2), 'lexica', 3), true, false],
    ['a document with two notices counts once', resultado([...fallidos(1), ...fallidos(1)], 'lexica', 2), true, false],
    ['fallbacks were searched', resultado([{ documento: 'a', motivo: 'sin-vectores' }], 'semantica', 1), true, false],
    ['an empty library searched nothing to fail', resultado([], 'lexica', 0), true, false],
    ['a library answer that does not say how many', resultado(fallidos(3)), true, false],
    ['one document that failed', resultado(fallidos(1)), false, true],
    ['one document searched', resultado([]), false, false],
    ['hits are never nothing searched', { ...resultado(fallidos(1), 'lexica', 1), aciertos: [acierto] }, true, false],
  ])('%s', (_, r, biblioteca, esperado) => {
    expect(sinBuscar(r, biblioteca)).toBe(esperado);
  });
});

describe('limpiarTexto', () => {
  const casos: [string, string, string][] = [
    ['white space made single spaces', 'uno\n\n  dos\t tres', 'uno dos tres'],
    ['a heading marker at the start', '## Título  del capítulo', 'Título del capítulo'],
    ['a heading marker elsewhere stays', 'el #3 y ## otro', 'el #3 y ## otro'],
    ['bold and italic spans', 'Un **dato** y una *idea* final', 'Un dato y una idea final'],
    ['an asterisk inside a word stays', 'el producto a*b y c*d vale', 'el producto a*b y c*d vale'],
    ['italic at the start and before punctuation', '*Nota*: ver *ahí*.', 'Nota: ver ahí.'],
    ['an italic closed before a letter stays', 'una *cosa*rara', 'una *cosa*rara'],
    ['italic after a non-Latin letter stays', 'ж*слово* x', 'ж*слово* x'],
  ];
  it.each(casos)('%s', (_, texto, esperado) => {
    expect(limpiarTexto(texto)).toBe(esperado);
  });
});

describe('trozosMarcados', () => {
  it('wraps each match and keeps the text around it', () => {
    const trozos = trozosMarcados('La Guerra y la guerra fría.', patronConsulta('guerra'));
    expect(trozos).toEqual([
      { texto: 'La ', marca: false },
      { texto: 'Guerra', marca: true },
      { texto: ' y la ', marca: false },
      { texto: 'guerra', marca: true },
      { texto: ' fría.', marca: false },
    ]);
  });
  it('moves past empty matches and gives the text unchanged without a pattern', () => {
    expect(trozosMarcados('abc', /x*/g)).toEqual([{ texto: 'abc', marca: false }]);
    expect(trozosMarcados('a*b', null)).toEqual([{ texto: 'a*b', marca: false }]);
    expect(trozosMarcados('', patronConsulta('x'))).toEqual([{ texto: '', marca: false }]);
  });
});
