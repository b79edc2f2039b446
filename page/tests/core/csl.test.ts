import { describe, expect, it } from 'vitest';
import { itemCsl, itemCslDocumento } from '../../src/core/csl';

// A journal article as a document's metadata holds it: a volume and an issue given as numbers, and the
// format's own data under "tolm".
const articulo = {
  type: 'article-journal',
  title: 'Las mareas de la costa',
  author: [{ family: 'Ortega', given: 'Lucía' }],
  issued: { 'date-parts': [[1987, 5]] },
  volume: 12,
  issue: 3,
  tolm: { provenance: { title: { source: 'portada' } } },
};
const { tolm: _propio, ...sinTolm } = articulo;
const comoTexto = { ...sinTolm, volume: '12', issue: '3' };

describe('itemCsl', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['drops the format’s own data, writes numbers as text and names an item without id "doc"', articulo, { ...comoTexto, id: 'doc' }],
    ['keeps a text id', { id: 'x1', title: 'T' }, { id: 'x1', title: 'T' }],
    ['an empty id is none', { id: '' }, { id: 'doc' }],
    ['a number id is written as text', { id: 7 }, { id: '7' }],
    ['an id of another kind is none', { id: { x: 1 } }, { id: 'doc' }],
    ['leaves text, lists and objects as they are', { page: '45-67', author: [{ literal: 'A' }] }, { page: '45-67', author: [{ literal: 'A' }], id: 'doc' }],
  ])('%s', (_caso, item, esperado) => {
    const antes = structuredClone(item);
    const hecho = itemCsl(item);
    expect(hecho).toEqual(esperado);
    expect(itemCsl(hecho)).toEqual(hecho); // an item made once is taken as it is
    expect(item).toEqual(antes);
  });
});

describe('itemCslDocumento', () => {
  it.each<[string, string, unknown, Record<string, unknown>]>([
    ['the metadata under the document’s id', 'docgen', articulo, { ...comoTexto, id: 'docgen' }],
    ['the document’s id wins over the metadata’s', 'docgen', { id: 'otro', title: 'T' }, { id: 'docgen', title: 'T' }],
    ['no metadata', 'docgen', null, { id: 'docgen' }],
    ['metadata that is a list counts as none', 'docgen', [{ title: 'T' }], { id: 'docgen' }],
    ['metadata that is text counts as none', 'docgen', 'El faro', { id: 'docgen' }],
    ['a document without id is "doc"', '', { title: 'T' }, { id: 'doc', title: 'T' }],
  ])('%s', (_caso, id, metadata, esperado) => {
    const antes = structuredClone(metadata);
    expect(itemCslDocumento({ id, metadata })).toEqual(esperado);
    expect(metadata).toEqual(antes);
  });
});
