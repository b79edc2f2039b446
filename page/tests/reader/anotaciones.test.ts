import { describe, expect, it } from 'vitest';
import { analizarAnotaciones, markdownAnotaciones, serializarAnotaciones, uuid, type Anotacion } from '../../src/reader/anotaciones';
import { ordenarAnotaciones } from '../../src/panels/documento';

const SHA = 'ab'.repeat(32);
const datos = { titulo: 'El faro', sha256: SHA, lengua: 'es' };

const anotacion = (cambios: Partial<Anotacion> = {}): Anotacion => ({
  id: '11111111-2222-4333-8444-555555555555',
  tipo: 'nota',
  unidad: 'u3',
  ord: 3,
  desde: 4,
  hasta: 9,
  exacto: 'mar  de\nfondo',
  prefijo: 'El ',
  sufijo: ' azul',
  nota: 'Mirar luego.',
  uri: `tolm:sha256-${SHA}#unit=u3&char=4,9`,
  cita: 'Generada 2001, 3',
  creada: '2026-12-14T10:00:00.123Z',
  ...cambios,
});

describe('serializarAnotaciones', () => {
  it('writes the collection member by member, in order, with a line feed at the end', () => {
    const texto = serializarAnotaciones([anotacion(), anotacion({ id: 'b', tipo: 'subrayado', nota: undefined })], datos);
    expect(texto.endsWith('}\n')).toBe(true);
    expect(texto).toContain('\n  "type": "AnnotationCollection"');
    const v = JSON.parse(texto);
    expect(Object.keys(v)).toEqual(['@context', 'type', 'tolm_annotations', 'label', 'generator', 'total', 'first']);
    expect(v).toMatchObject({
      '@context': 'http://www.w3.org/ns/anno.jsonld',
      tolm_annotations: '1.0',
      label: 'El faro',
      generator: 'tolm-reader/0.1.0',
      total: 2,
      first: { type: 'AnnotationPage' },
    });
    const [nota, subrayado] = v.first.items;
    expect(Object.keys(nota)).toEqual(['id', 'type', 'motivation', 'created', 'body', 'target', 'tolm:unit', 'tolm:citation']);
    expect(nota).toEqual({
      id: 'urn:uuid:11111111-2222-4333-8444-555555555555',
      type: 'Annotation',
      motivation: 'commenting',
      created: '2026-12-14T10:00:00.123Z',
      body: { type: 'TextualBody', value: 'Mirar luego.', format: 'text/plain', language: 'es' },
      target: {
        source: `tolm:sha256-${SHA}`,
        selector: [
          { type: 'TolmAnchorSelector', value: `tolm:sha256-${SHA}#unit=u3&char=4,9` },
          { type: 'TextQuoteSelector', exact: 'mar  de\nfondo', prefix: 'El ', suffix: ' azul' },
        ],
      },
      'tolm:unit': 'u3',
      'tolm:citation': 'Generada 2001, 3',
    });
    expect(subrayado.motivation).toBe('highlighting');
    expect('body' in subrayado).toBe(false);
  });

  it('reads back what it wrote; an annotation keeps its id and time, its note takes the new language', () => {
    const lista = [anotacion(), anotacion({ id: 'b', tipo: 'subrayado', nota: undefined })];
    const leidas = analizarAnotaciones(serializarAnotaciones(lista, datos));
    expect(leidas).toEqual(lista.map((a) => ({ ...a, ord: 0 })));
    const otra = JSON.parse(serializarAnotaciones(leidas, { ...datos, lengua: 'en' }));
    expect(otra.first.items[0].body.language).toBe('en');
    expect(otra.first.items[0].created).toBe('2026-12-14T10:00:00.123Z');
  });
});

describe('analizarAnotaciones', () => {
  const item = (cambios: Record<string, unknown> = {}) => ({
    id: 'urn:uuid:x1',
    created: '2020-01-01T00:00:00.000Z',
    body: [{ value: 'nota' }],
    target: { selector: { type: 'TextQuoteSelector', exact: 'ex' } },
    ...cambios,
  });

  it.each([
    ['a bare list', [item()]],
    ['a single page', { type: 'AnnotationPage', items: [item()] }],
    ['a collection', { type: 'AnnotationCollection', first: { items: [item()] } }],
  ])('reads %s', (_n, valor) => {
    expect(analizarAnotaciones(JSON.stringify(valor))).toEqual([
      { id: 'x1', tipo: 'nota', unidad: '', ord: 0, desde: -1, hasta: -1, exacto: 'ex', prefijo: '', sufijo: '', nota: 'nota', uri: '', cita: '', creada: '2020-01-01T00:00:00.000Z' },
    ]);
  });

  it('takes the range from "char=" after "#" or "&", and none without it', () => {
    const con = (uri: string) => analizarAnotaciones(JSON.stringify([item({ target: { selector: [{ type: 'TolmAnchorSelector', value: uri }] } })]))[0]!;
    expect([con('tolm:x#char=3,7')].map((a) => [a.desde, a.hasta])).toEqual([[3, 7]]);
    expect([con('tolm:x#unit=u1&char=10,12')].map((a) => [a.desde, a.hasta])).toEqual([[10, 12]]);
    expect([con('tolm:x#unit=u1')].map((a) => [a.desde, a.hasta, a.uri])).toEqual([[-1, -1, 'tolm:x#unit=u1']]);
  });

  it('skips each unreadable annotation and keeps the others; an empty body is a highlight', () => {
    const lista = analizarAnotaciones(JSON.stringify([item({ id: 'a' }), 7, null, item({ id: 42 }), item({ id: 'b', body: { value: '' } }), item({ id: undefined })]));
    expect(lista.map((a) => [a.id.length > 0, a.tipo])).toEqual([
      [true, 'nota'],
      [true, 'subrayado'],
      [true, 'nota'],
    ]);
    expect(lista[0]!.id).toBe('a');
    expect(lista[1]!.id).toBe('b');
    expect(lista[2]!.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('gives nothing for JSON that holds no annotations, and throws on a text that is not JSON', () => {
    expect(analizarAnotaciones('{"viejo":true}')).toEqual([]);
    expect(analizarAnotaciones('"texto"')).toEqual([]);
    expect(() => analizarAnotaciones('notas a mano')).toThrow();
  });
});

describe('uuid', () => {
  it('makes version 4 ids also without randomUUID', () => {
    const propio = crypto.randomUUID;
    try {
      (crypto as { randomUUID?: unknown }).randomUUID = undefined;
      const ids = new Set(Array.from({ length: 50 }, uuid));
      expect(ids.size).toBe(50);
      for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      (crypto as { randomUUID?: unknown }).randomUUID = propio;
    }
  });
});

describe('markdownAnotaciones', () => {
  const base = { titulo: 'El faro', autores: 'Obra Generada', anio: 2001, lengua: 'es', anotaciones: [anotacion()], referencia: ' Generada, O. (2001). El faro. ' };

  it('writes the title, the authorship, each quotation with its citation, URI and note, and the reference', () => {
    expect(markdownAnotaciones(base)).toBe(
      [
        '# El faro',
        '',
        '*Obra Generada, 2001*',
        '',
        '## Subrayados y notas',
        '',
        '> «mar de fondo» Generada 2001, 3',
        `> <tolm:sha256-${SHA}#unit=u3&char=4,9>`,
        '',
        'Mirar luego.',
        '',
        '## Referencia',
        '',
        'Generada, O. (2001). El faro.',
        '',
      ].join('\n'),
    );
  });

  it.each([
    ['no authors, no year: no authorship line', { autores: '', anio: null }, 'es', null],
    ['authors without year, Spanish', { anio: null }, 'es', '*Obra Generada, s. f.*'],
    ['authors without year, English', { anio: null }, 'en', '*Obra Generada, n.d.*'],
    ['a year without authors', { autores: '' }, 'es', '*2001*'],
  ])('%s', (_n, cambios, lengua, linea) => {
    const md = markdownAnotaciones({ ...base, ...cambios, lengua, anotaciones: [] });
    const lineas = md.split('\n');
    expect(lineas[2]).toBe(linea ?? `## ${lengua === 'es' ? 'Referencia' : 'Reference'}`);
    expect(md).not.toContain('Subrayados');
    expect(md.endsWith('\n')).toBe(true);
  });

  it('lists annotations made on units 3 and 1, read back from the file, under unit 1 first', () => {
    const hechas = [anotacion({ id: 'c', unidad: 'u3', ord: 3, exacto: 'tres' }), anotacion({ id: 'a', unidad: 'u1', ord: 1, exacto: 'uno', uri: '' })];
    const leidas = analizarAnotaciones(serializarAnotaciones(hechas, datos));
    const ordenadas = ordenarAnotaciones(leidas, { ids: ['u1', 'u2', 'u3'], folios: [] });
    const md = markdownAnotaciones({ ...base, lengua: 'en', anotaciones: ordenadas });
    expect(md.indexOf('«uno»')).toBeGreaterThan(0);
    expect(md.indexOf('«uno»')).toBeLessThan(md.indexOf('«tres»'));
    expect(md).toContain('## Highlights and notes');
    // Without a URI the quotation stands alone.
    expect(md).toContain('> «uno» Generada 2001, 3\n\nMirar luego.');
  });
});
