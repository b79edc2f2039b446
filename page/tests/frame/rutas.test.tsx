import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { saltarAlContenido } from '../../src/frame/Aplicacion';
import { esAnclaDePagina, escribirRuta, leerRuta, useRuta, type Ir, type Ruta } from '../../src/frame/rutas';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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

describe('useRuta', () => {
  let ver: { ruta: Ruta; ir: Ir }[] = [];
  function Sonda() {
    ver.push(useRuta());
    return null;
  }
  const raiz = document.createElement('div');
  const interfaz = createRoot(raiz);
  const ultima = () => ver[ver.length - 1]!;

  afterEach(() => {
    act(() => interfaz.render(null));
    ver = [];
    history.replaceState(null, '', '#/');
  });

  it('follows the address, navigates, replaces and renews the route of the same address', async () => {
    history.replaceState(null, '', '#/c/x');
    act(() => interfaz.render(<Sonda />));
    expect(ultima().ruta).toEqual({ vista: 'biblioteca', coleccion: 'x' });

    await act(async () => {
      ultima().ir({ vista: 'leer', id: 'd1', u: 4 });
      await new Promise((r) => setTimeout(r, 0)); // the hashchange event
    });
    expect(location.hash).toBe('#/leer/d1/4');
    expect(ultima().ruta).toEqual({ vista: 'leer', id: 'd1', u: 4 });

    const largo = history.length;
    act(() => ultima().ir({ vista: 'ajustes' }, true));
    expect(location.hash).toBe('#/ajustes');
    expect(history.length).toBe(largo);
    expect(ultima().ruta).toEqual({ vista: 'ajustes' });

    const antes = ultima().ruta;
    act(() => ultima().ir({ vista: 'ajustes' }));
    expect(ultima().ruta).toEqual(antes);
    expect(ultima().ruta).not.toBe(antes);
  });

  it('keeps the screen when the address names a place in the page, such as the skip link\'s "#contenido"', async () => {
    history.replaceState(null, '', '#/leer/d1/4');
    act(() => interfaz.render(<Sonda />));
    await act(async () => {
      location.hash = '#contenido';
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(ultima().ruta).toEqual({ vista: 'leer', id: 'd1', u: 4 });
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

describe('saltarAlContenido', () => {
  it('moves the focus to the main content and leaves the address alone', () => {
    history.replaceState(null, '', '#/c/tesis');
    const main = document.createElement('main');
    main.id = 'contenido';
    document.body.append(main);
    let cancelado = false;
    saltarAlContenido({ preventDefault: () => void (cancelado = true) });
    expect(cancelado).toBe(true);
    expect(document.activeElement).toBe(main);
    expect(main.getAttribute('tabindex')).toBe('-1');
    expect(location.hash).toBe('#/c/tesis');
    main.remove();
  });
});
