// @vitest-environment node
// The shelf's cards: collection, filter text and order.
import { describe, expect, it } from 'vitest';
import type { Coleccion, Entrada } from '../../src/core/tipos';
import { alternarObra, coleccionMostrada, fichasVisibles, ordenarEntradas, prepararTexto, type Orden } from '../../src/library/estante';
import { entradaDePrueba } from '../falsos/nucleo-falso';

// Library order: newest import first.
const LIBRO: Entrada[] = [
  entradaDePrueba(1, { titulo: 'Cien años de soledad', autores: 'Gabriel García Márquez', anio: 1967, anadido: '2024-05-01T10:00:00Z' }),
  entradaDePrueba(2, { titulo: 'Zama', autores: 'Antonio Di Benedetto', anio: null, anadido: '2024-04-01T10:00:00Z', abierto: '2024-06-01T09:00:00Z' }),
  entradaDePrueba(3, { titulo: 'Ábaco y ensayo', autores: 'Ana Ruiz', anio: 2005, anadido: '2024-03-01T10:00:00Z' }),
  entradaDePrueba(4, { titulo: 'el libro', autores: 'Ñandú Pérez', anio: 1999, anadido: '2024-02-01T10:00:00Z' }),
  entradaDePrueba(5, { titulo: 'Zama', autores: 'Otra edición', anio: null, anadido: '2024-01-01T10:00:00Z' }),
];
const titulos = (l: Entrada[]) => l.map((e) => `${e.titulo}/${e.anio}`);

describe('the filter text', () => {
  it.each([
    ['  García ', 'es', 'garcia'],
    ['ÁBACO', 'es', 'abaco'],
    ['Ñandú', 'en', 'nandu'],
    ['İstanbul', 'tr', 'istanbul'],
    ['', 'es', ''],
  ])('%j in %s is prepared as %j', (texto, lengua, esperado) => {
    expect(prepararTexto(texto, lengua)).toBe(esperado);
  });

  it.each([
    ['garcia', ['Cien años de soledad']],
    ['mar', ['Cien años de soledad']],
    ['MÁRQUEZ', ['Cien años de soledad']],
    ['1999', ['el libro']],
    ['nandu', ['el libro']],
    ['zama', ['Zama', 'Zama']],
    ['  ', ['Zama', 'Cien años de soledad', 'Ábaco y ensayo', 'el libro', 'Zama']],
    ['nada de esto', []],
  ])('%j keeps %j', (filtro, esperado) => {
    expect(fichasVisibles(LIBRO, undefined, filtro, 'reciente', 'es').map((e) => e.titulo)).toEqual(esperado);
  });

  it('does not match across the year placeholder of an undated entry', () => {
    expect(fichasVisibles(LIBRO, undefined, 'null', 'reciente', 'es')).toEqual([]);
  });
});

describe('the order', () => {
  const casos: [Orden, string, string[]][] = [
    // Opened entries count by `abierto`, the others by `anadido`; newest first.
    ['reciente', 'es', ['Zama/null', 'Cien años de soledad/1967', 'Ábaco y ensayo/2005', 'el libro/1999', 'Zama/null']],
    // The language's collation: accents and case do not push a title to the end.
    ['titulo', 'es', ['Ábaco y ensayo/2005', 'Cien años de soledad/1967', 'el libro/1999', 'Zama/null', 'Zama/null']],
    // Spanish puts Ñ between N and O.
    ['autor', 'es', ['Ana Ruiz', 'Antonio Di Benedetto', 'Gabriel García Márquez', 'Ñandú Pérez', 'Otra edición']],
    // Ascending years, entries without one last in library order.
    ['anio', 'en', ['Cien años de soledad/1967', 'el libro/1999', 'Ábaco y ensayo/2005', 'Zama/null', 'Zama/null']],
  ];
  it.each(casos)('%s (%s)', (orden, lengua, esperado) => {
    const lista = ordenarEntradas(LIBRO, orden, lengua);
    expect(orden === 'autor' ? lista.map((e) => e.autores) : titulos(lista)).toEqual(esperado);
  });

  it('keeps library order for equal keys and leaves the input alone', () => {
    const antes = [...LIBRO];
    const zamas = ordenarEntradas(LIBRO, 'anio', 'es').filter((e) => e.titulo === 'Zama');
    expect(zamas.map((e) => e.autores)).toEqual(['Antonio Di Benedetto', 'Otra edición']);
    expect(LIBRO).toEqual(antes);
  });

  it('puts an entry opened after another was imported before it', () => {
    const a = entradaDePrueba(7, { anadido: '2024-01-01T00:00:00Z', abierto: '2024-03-01T00:00:00Z' });
    const b = entradaDePrueba(8, { anadido: '2024-02-01T00:00:00Z' });
    expect(ordenarEntradas([b, a], 'reciente', 'es').map((e) => e.id)).toEqual([a.id, b.id]);
  });
});

describe('the collection shown', () => {
  const col: Coleccion = { id: 'ab12cd34', nombre: 'Tesis', items: [LIBRO[3]!.source_sha256, 'f'.repeat(64), LIBRO[0]!.source_sha256] };

  it('keeps the members by work, in the chosen order, and ignores works not in the library', () => {
    expect(fichasVisibles(LIBRO, col, '', 'anio', 'es').map((e) => e.titulo)).toEqual(['Cien años de soledad', 'el libro']);
  });

  it('keeps a new file of the same work as a member', () => {
    const nueva = entradaDePrueba(9, { source_sha256: LIBRO[0]!.source_sha256, titulo: 'Cien años, otra copia' });
    expect(fichasVisibles([nueva, ...LIBRO], col, 'cien', 'reciente', 'es')).toHaveLength(2);
  });

  it('filters inside the collection', () => {
    expect(fichasVisibles(LIBRO, col, 'ñandú', 'reciente', 'es').map((e) => e.titulo)).toEqual(['el libro']);
  });

  it.each([
    ['ab12cd34', 'Tesis'],
    ['00000000', undefined],
    [undefined, undefined],
  ])('the route id %j shows %j', (id, nombre) => {
    expect(coleccionMostrada([col], id)?.nombre).toBe(nombre);
  });
});

describe('membership', () => {
  it.each([
    [['a', 'b'], 'c', ['a', 'b', 'c']],
    [['a', 'b', 'a'], 'a', ['b']],
    [[], 'a', ['a']],
  ])('%j toggling %j gives %j', (items, obra, esperado) => {
    expect(alternarObra(items, obra)).toEqual(esperado);
  });
});
