import { describe, expect, it } from 'vitest';
import { esAnclaDePagina, escribirRuta, leerRuta, type Ruta } from '../../src/core/rutas';

describe('leerRuta', () => {
  it.each<[string, Ruta]>([
    ['', { vista: 'biblioteca' }],
    ['#/', { vista: 'biblioteca' }],
    ['#/desconocida/x', { vista: 'biblioteca' }],
    ['#/c/tesis', { vista: 'biblioteca', coleccion: 'tesis' }],
    ['#/c/mi%20tesis', { vista: 'biblioteca', coleccion: 'mi tesis' }],
    ['#/c', { vista: 'biblioteca' }],
    ['#/leer', { vista: 'biblioteca' }],
    ['#/ajustes', { vista: 'ajustes' }],
    ['#/ajustes/x', { vista: 'ajustes' }],
    ['#/leer/abc', { vista: 'leer', id: 'abc' }],
    ['#/leer/abc/0', { vista: 'leer', id: 'abc' }],
    ['#/leer/abc/-2', { vista: 'leer', id: 'abc' }],
    ['#/leer/abc/x', { vista: 'leer', id: 'abc' }],
    ['#/leer/abc/12', { vista: 'leer', id: 'abc', u: 12 }],
    ['#/leer/abc?t=12.5', { vista: 'leer', id: 'abc', t: 12.5 }],
    ['#/leer/abc?t=', { vista: 'leer', id: 'abc', t: 0 }],
    ['#/leer/abc?t=nada', { vista: 'leer', id: 'abc' }],
    ['#/leer/a%20b/3?f=frag+1&t=0', { vista: 'leer', id: 'a b', u: 3, f: 'frag 1', t: 0 }],
    ['#/leer/abc?f=x?t=4', { vista: 'leer', id: 'abc', f: 'x' }],
    ['#//leer//abc//2', { vista: 'leer', id: 'abc', u: 2 }],
    ['#/leer/a%2Fb', { vista: 'leer', id: 'a/b' }],
    ['#/leer/%E0%A4%A', { vista: 'leer', id: '%E0%A4%A' }],
    ['leer/abc', { vista: 'leer', id: 'abc' }],
  ])('%s', (fragmento, ruta) => {
    expect(leerRuta(fragmento)).toEqual(ruta);
  });
});

describe('escribirRuta', () => {
  it.each<[Ruta, string]>([
    [{ vista: 'biblioteca' }, '#/'],
    [{ vista: 'biblioteca', coleccion: 'mi tesis' }, '#/c/mi%20tesis'],
    [{ vista: 'ajustes' }, '#/ajustes'],
    [{ vista: 'leer', id: 'abc' }, '#/leer/abc'],
    [{ vista: 'leer', id: 'abc', u: 0 }, '#/leer/abc'],
    [{ vista: 'leer', id: 'a b', u: 3, f: 'frag 1', t: 0 }, '#/leer/a%20b/3?f=frag+1&t=0'],
    [{ vista: 'leer', id: 'a/b', f: '', t: 7.25 }, '#/leer/a%2Fb?t=7.25'],
  ])('%j gives %s', (ruta, fragmento) => {
    expect(escribirRuta(ruta)).toBe(fragmento);
    expect(leerRuta(fragmento)).toEqual(
      Object.fromEntries(Object.entries(ruta).filter(([k, v]) => !(k === 'u' && v === 0) && !(k === 'f' && v === ''))),
    );
  });
});

describe('esAnclaDePagina', () => {
  it.each<[string, boolean]>([
    ['#contenido', true],
    ['#x', true],
    ['', false],
    ['#', false],
    ['#/', false],
    ['#/leer/d1/2', false],
    ['#/ajustes', false],
  ])('%s: %s', (fragmento, esperado) => {
    expect(esAnclaDePagina(fragmento)).toBe(esperado);
  });
});
