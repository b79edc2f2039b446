// The collection manifest: writing, reading back and the normalisation of what is read.
import { describe, expect, it } from 'vitest';
import type { Coleccion } from '../../src/core/tipos';
import { leerManifiesto, manifiestoColeccion, NO_ES_MANIFIESTO } from '../../src/library/manifiesto';
import { entradaDePrueba } from '../falsos/nucleo-falso';

const h = (c: string) => c.repeat(64);
const AHORA = new Date(Date.UTC(2025, 2, 4, 5, 6, 7, 890));

describe('manifiestoColeccion', () => {
  const a = entradaDePrueba(1, { source_sha256: h('a'), titulo: 'Primera', autores: 'Ana', anio: 1999 });
  const a2 = entradaDePrueba(2, { source_sha256: h('a'), titulo: 'Primera, otra copia' });
  const b = entradaDePrueba(3, { source_sha256: h('b'), titulo: 'Segunda', autores: '', anio: null });
  const col: Coleccion = { id: '0123abcd', nombre: 'Tesis «2025»', items: [h('b'), h('c'), h('a')] };

  it('writes every item in order, from the first matching entry in library order', () => {
    const texto = manifiestoColeccion(col, [a, a2, b], AHORA);
    expect(texto).toBe(
      `${JSON.stringify(
        {
          tolm_library: '1.0',
          name: 'Tesis «2025»',
          created: '2025-03-04T05:06:07Z',
          items: [
            { sha256: h('b'), title: 'Segunda', authors: '', year: null, file_sha256: b.id },
            // A work not in the library: empty texts, null year, no file hash.
            { sha256: h('c'), title: '', authors: '', year: null },
            { sha256: h('a'), title: 'Primera', authors: 'Ana', year: 1999, file_sha256: a.id },
          ],
        },
        null,
        2,
      )}\n`,
    );
    expect(Object.keys(JSON.parse(texto))).toEqual(['tolm_library', 'name', 'created', 'items']);
  });

  it('round-trips into a new collection with the same name and items', () => {
    const leida = leerManifiesto(manifiestoColeccion(col, [a, b]));
    expect(leida).toEqual({ id: expect.stringMatching(/^[0-9a-f]{8}$/), nombre: col.nombre, items: col.items });
    expect(leida.id).not.toBe(col.id);
    expect(leerManifiesto(manifiestoColeccion(col, [])).id).not.toBe(leida.id);
  });
});

describe('leerManifiesto', () => {
  const manifiesto = (m: unknown) => JSON.stringify(m);
  const items = (...sha: unknown[]) => sha.map((s) => ({ sha256: s, title: 'x' }));

  it.each([
    ['upper case is lower-cased', items(h('A')), [h('a')]],
    ['63 digits are dropped', items('a'.repeat(63), h('b')), [h('b')]],
    ['65 digits are dropped', items('a'.repeat(65)), []],
    ['a non-hexadecimal digit is dropped', items(`${'a'.repeat(63)}g`), []],
    ['duplicates and order are kept', items(h('c'), h('a'), h('c')), [h('c'), h('a'), h('c')]],
    ['a missing or non-text hash is dropped', [{ title: 'x' }, { sha256: 7 }, null, 'aa', { sha256: h('d') }], [h('d')]],
    ['surrounding blanks are not trimmed', items(` ${h('e')}`), []],
    ['an empty list gives an empty collection', [], []],
  ])('%s', (_, lista, esperado) => {
    expect(leerManifiesto(manifiesto({ tolm_library: '1.0', name: 'N', items: lista })).items).toEqual(esperado);
  });

  it.each([
    ['a name', { name: 'Mía' }, 'Mía'],
    ['an empty name', { name: '' }, 'Colección'],
    ['no name', {}, 'Colección'],
    ['a name that is not a text', { name: 12 }, 'Colección'],
  ])('%s gives %j', (_, extra, nombre) => {
    expect(leerManifiesto(manifiesto({ tolm_library: 1, items: [], ...extra })).nombre).toBe(nombre);
  });

  it.each([
    ['no tolm_library', { items: [] }],
    ['an empty tolm_library', { tolm_library: '', items: [] }],
    ['tolm_library 0', { tolm_library: 0, items: [] }],
    ['tolm_library false', { tolm_library: false, items: [] }],
    ['tolm_library null', { tolm_library: null, items: [] }],
    ['items not a list', { tolm_library: '1.0', items: {} }],
    ['no items', { tolm_library: '1.0' }],
    ['a list', [{ tolm_library: '1.0', items: [] }]],
    ['a text', 'tolm_library'],
    ['null', null],
  ])('refuses %s', (_, m) => {
    expect(() => leerManifiesto(manifiesto(m))).toThrow(NO_ES_MANIFIESTO);
  });

  it('accepts any other tolm_library value', () => {
    for (const marca of ['2.0', 1, true, 'x', {}, []]) {
      expect(leerManifiesto(manifiesto({ tolm_library: marca, items: [] })).items).toEqual([]);
    }
  });

  it("fails with the parser's message for text that is not JSON", () => {
    let esperado = '';
    try {
      JSON.parse('{ no');
    } catch (e) {
      esperado = (e as Error).message;
    }
    expect(() => leerManifiesto('{ no')).toThrow(esperado);
  });
});
