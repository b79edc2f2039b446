// @vitest-environment node
// The document panel's helpers: places, shown values, provenance notes, stages, the dump and regions.
import { describe, expect, it } from 'vitest';
import { textosDe } from '../../src/contexto/textos';
import {
  encuadre,
  fasesMostradas,
  filasDerechos,
  filasMetadatos,
  lugar,
  notaProcedencia,
  ordenarAnotaciones,
  ordinalDe,
  recortarRegion,
  regionDeFigura,
  segundos,
  textoVolcado,
  valorMostrado,
} from '../../src/panels/documento';

const R = { ids: ['u1', 'u2', 'u3', 'u4'], folios: ['i', null, '', '3'] };

describe('places', () => {
  it.each([
    ['u1', 1, 'p. i'],
    ['u2', 2, '#2'],
    ['u3', 3, '#3'],
    ['u4', 4, 'p. 3'],
    // An id that is not a unit of the summary stands at ordinal 1.
    ['u9', 1, 'p. i'],
    ['', 1, 'p. i'],
  ])('%j is ordinal %i at %j', (id, ord, texto) => {
    expect(ordinalDe(R, id)).toBe(ord);
    expect(lugar(R, ord)).toBe(texto);
  });

  it('gives "#" places without folios', () => {
    expect(lugar({ ids: ['a'], folios: [] }, ordinalDe({ ids: ['a'], folios: [] }, 'a'))).toBe('#1');
    expect(lugar(R, 9)).toBe('#9');
  });
});

describe('valorMostrado', () => {
  it.each([
    ['absent', undefined, ''],
    ['null', null, ''],
    ['empty text', '', ''],
    ['empty list', [], ''],
    ['text', 'Madrid', 'Madrid'],
    ['number', 12, '12'],
    ['false', false, 'false'],
    ['names', [{ given: 'Ana', family: 'Ruiz' }, { literal: 'Grupo X' }], 'Ana Ruiz; Grupo X'],
    ['a name with only a family', [{ family: 'Ruiz' }, { given: 'Ana', family: null }], 'Ruiz; Ana'],
    ['literal before parts', [{ literal: 'L', given: 'G', family: 'F' }], 'L'],
    ['texts in a list', ['a', 3], 'a; 3'],
    ['a date', { 'date-parts': [[1999, 4]] }, '1999-4'],
    ['the first of two dates', { 'date-parts': [[1999], [2001, 2]] }, '1999'],
    ['a date without parts', { 'date-parts': [], literal: 'hacia 1500' }, 'hacia 1500'],
    ['an object with a literal', { literal: 'circa 1500' }, 'circa 1500'],
    ['any other object', { a: 1, b: 'x' }, '{"a":1,"b":"x"}'],
  ])('%s', (_, v, texto) => {
    expect(valorMostrado(v)).toBe(texto);
  });
});

describe('notaProcedencia', () => {
  const meta = (provenance: unknown) => ({ tolm: { provenance } });
  it.each([
    ['its own name', 'title', { title: { source: 'isbn', confidence: 1 } }, 'isbn · 100 %'],
    ['an older name', 'title', { titulo: { fuente: 'ocr', confianza: 0.876 } }, 'ocr · 88 %'],
    ['the own name first', 'title', { titulo: { fuente: 'ocr' }, title: { source: 'crossref' } }, 'crossref'],
    ['the first older name that has a note', 'issued', { fecha: { fuente: 'b' }, anio: { fuente: 'a' } }, 'a'],
    ['skipping an older name without a note', 'issued', { anio: 3, fecha: { fuente: 'b' } }, 'b'],
    ['only a confidence', 'author', { autores: { confidence: 0.5 } }, ' · 50 %'],
    ['a confidence that is not a number', 'author', { author: { source: 'x', confidence: '0.5' } }, 'x'],
    ['no note', 'publisher', { title: { source: 'x' } }, ''],
    ['no older names for the member', 'DOI', { titulo: { source: 'x' } }, ''],
    ['an empty note', 'title', { title: {} }, ''],
  ])('under %s', (_, miembro, notas, texto) => {
    expect(notaProcedencia(meta(notas), miembro)).toBe(texto);
  });

  it.each([null, 'x', { tolm: null }, { tolm: { provenance: [] } }])('finds nothing in %j', (m) => {
    expect(notaProcedencia(m, 'title')).toBe('');
  });
});

describe('filasMetadatos', () => {
  const metadata = {
    URL: 'https://ejemplo.org/a',
    title: 'Obra',
    abstract: '',
    DOI: '10.1/x',
    author: [{ given: 'Ana', family: 'Ruiz' }],
    tolm: { provenance: { titulo: { fuente: 'ocr', confianza: 0.876 } }, undated: { from: 1500, basis: 'estilo' }, original_language: 'la' },
  };

  it('lists the shown members in table order, then the undated span and the original language', () => {
    const filas = filasMetadatos(metadata, 'es', textosDe('es'));
    expect(filas.map((f) => [f.etiqueta, f.valor, f.nota, f.enlace])).toEqual([
      ['Título', 'Obra', 'ocr · 88 %', undefined],
      ['Autoría', 'Ana Ruiz', '', undefined],
      ['DOI', '10.1/x', '', 'https://doi.org/10.1/x'],
      ['URL', 'https://ejemplo.org/a', '', 'https://ejemplo.org/a'],
      ['sin fecha (entre 1500 y ?)', 'estilo', '', undefined],
      ['Lengua original', 'la', '', undefined],
    ]);
  });

  it('labels in English for any language but Spanish', () => {
    const etiquetas = filasMetadatos(metadata, 'en', textosDe('en')).map((f) => f.etiqueta);
    expect(etiquetas).toEqual(['Title', 'Author', 'DOI', 'URL', 'undated (between 1500 and ?)', 'Original language']);
  });

  it('links a URL only when it is a web address', () => {
    const [fila] = filasMetadatos({ URL: 'javascript:alert(1)' }, 'es', textosDe('es'));
    expect(fila?.valor).toBe('javascript:alert(1)');
    expect(fila?.enlace).toBeUndefined();
  });

  it('takes a missing metadata record as empty', () => {
    expect(filasMetadatos(null, 'es', textosDe('es'))).toEqual([]);
  });
});

it('keeps the rights that have a value', () => {
  expect(filasDerechos({ license: 'CC BY', holder: '', year: 0, open: false, note: null, pages: 3, public: true })).toEqual([
    ['license', 'CC BY'],
    ['pages', '3'],
    ['public', 'true'],
  ]);
  expect(filasDerechos(null)).toEqual([]);
});

describe('the stages', () => {
  it.each([
    [0, 0, 0],
    [200, 200, 0],
    [201, 200, 1],
    [250, 200, 50],
  ])('%i stages show %i rows and leave out %i', (n, filas, resto) => {
    const r = fasesMostradas(Array.from({ length: n }, (_, i) => i));
    expect([r.filas.length, r.resto]).toEqual([filas, resto]);
    expect(r.filas[0]).toBe(n ? 0 : undefined);
  });

  it.each([
    [1234, 'es', '1,2 s'],
    [1234, 'en', '1.2 s'],
    [5000, 'en', '5 s'],
    [1250000, 'en', '1,250 s'],
    [40, 'es', '0 s'],
  ])('%i ms in %s is %j', (ms, lengua, texto) => {
    expect(segundos(ms, lengua)).toBe(texto);
  });
});

describe('textoVolcado', () => {
  it('cuts every long "text" member and nothing else', () => {
    const largo = 'x'.repeat(1000);
    const texto = textoVolcado({ units: [{ text: largo, title: largo }, { text: 'y'.repeat(240) }], text: 7 });
    const leido = JSON.parse(texto) as { units: { text: string; title: string }[]; text: number };
    expect(leido.units[0]!.text).toBe(`${'x'.repeat(240)}…`);
    expect(leido.units[0]!.title).toBe(largo);
    expect(leido.units[1]!.text).toBe('y'.repeat(240));
    expect(leido.text).toBe(7);
    expect(texto).toContain('\n  "units": [\n    {\n      "text"');
  });

  it('counts UTF-16 code units', () => {
    const texto = textoVolcado({ text: '😀'.repeat(121) });
    expect(JSON.parse(texto).text).toBe(`${'😀'.repeat(120)}…`);
  });

  it('cuts the whole text at 400,000 code units', () => {
    const grande = { l: Array.from({ length: 30_000 }, (_, i) => `elemento ${i}`) };
    const entero = JSON.stringify(grande, null, 2);
    const texto = textoVolcado(grande);
    expect(entero.length).toBeGreaterThan(400_000);
    expect(texto === `${entero.slice(0, 400_000)}\n…`).toBe(true);
    // {, a line break, two spaces, "s": and the quoted text, a line break, }: 13 code units around it.
    const justo = { s: 'a'.repeat(400_000 - 13) };
    expect(textoVolcado(justo).length).toBe(400_000);
    expect(textoVolcado(justo) === JSON.stringify(justo, null, 2)).toBe(true);
    expect(textoVolcado({ s: 'a'.repeat(400_000 - 12) }).endsWith('"\n\n…')).toBe(true);
  });

  it('writes null for a missing answer', () => {
    expect(textoVolcado(null)).toBe('null');
    expect(textoVolcado(undefined)).toBe('');
  });
});

describe('figure regions', () => {
  const figura = (image: string, anchor: unknown) => ({ unit: 'u7', image, anchor });
  it.each([
    ['a region inside', figura('blob:fig1', { region: { x: 0.1, y: 0.2, w: 0.5, h: 0.25 } }), { x: 0.1, y: 0.2, w: 0.5, h: 0.25 }],
    ["the unit's own picture is shown whole", figura('blob:u7', { region: { x: 0.1, y: 0.2, w: 0.5, h: 0.25 } }), null],
    ['no region', figura('blob:fig1', { unit: 'u7' }), null],
    ['an anchor that is no object', figura('blob:fig1', 'u7'), null],
    ['a region over the right edge is clipped', figura('blob:f', { region: { x: 0.8, y: 0, w: 0.5, h: 1 } }), { x: 0.8, y: 0, w: 0.2, h: 1 }],
    ['a region from a negative corner is clipped', figura('blob:f', { region: { x: -0.5, y: -1, w: 1, h: 1.5 } }), { x: 0, y: 0, w: 0.5, h: 0.5 }],
    ['a region wholly outside', figura('blob:f', { region: { x: 1.2, y: 0, w: 0.3, h: 0.3 } }), null],
    ['a region without width', figura('blob:f', { region: { x: 0.2, y: 0, w: 0, h: 0.3 } }), null],
    ['a negative width', figura('blob:f', { region: { x: 0.5, y: 0, w: -0.2, h: 0.3 } }), null],
    ['a member that is not a number', figura('blob:f', { region: { x: '0', y: 0, w: 1, h: 1 } }), null],
    ['a member that is not finite', figura('https://x/y.png', { region: { x: 0, y: 0, w: 1, h: Infinity } }), null],
  ])('%s', (_, f, region) => {
    const r = regionDeFigura(f);
    if (region === null) expect(r).toBeNull();
    else for (const k of ['x', 'y', 'w', 'h'] as const) expect(r?.[k]).toBeCloseTo(region[k], 12);
  });

  it('places the image so that exactly the region fills the frame', () => {
    const e = encuadre({ x: 0.25, y: 0.5, w: 0.5, h: 0.25 }, 800, 1200);
    expect(e).toEqual({ proporcion: (0.5 * 800) / (0.25 * 1200), ancho: '200%', izquierda: '-50%', arriba: '-200%' });
  });

  it('leaves a clipped region inside the image', () => {
    const r = recortarRegion({ x: 0.9, y: 0.9, w: 5, h: 5 })!;
    expect(r).toEqual({ x: 0.9, y: 0.9, w: expect.closeTo(0.1, 12), h: expect.closeTo(0.1, 12) });
    expect(encuadre(r, 100, 100).proporcion).toBeCloseTo(1, 12);
  });
});

it('orders annotations by ordinal, then by start', () => {
  const a = (id: string, unidad: string, ord: number, desde: number) => ({ id, unidad, ord, desde });
  const lista = [a('a', 'u3', 9, 5), a('b', '', 2, 0), a('c', 'u3', 1, 2), a('d', 'u1', 4, 8), a('e', 'zz', 7, 0), a('f', '', 0, -1)];
  // u1 is 1, u3 is 3, an unknown unit 1; without a unit the annotation's own ord.
  expect(ordenarAnotaciones(lista, R).map((x) => x.id)).toEqual(['f', 'e', 'd', 'b', 'c', 'a']);
  expect(lista.map((x) => x.id)).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
});
