import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { agregarAviso, duracionAviso, type AvisoApp } from '../../src/contexto/avisos';
import { CLAVE_PREFS, prefsIniciales } from '../../src/contexto/preferencias';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';
import { montar, type Montado } from '../falsos/montar';

let m: Montado | null = null;
afterEach(() => {
  m?.desmontar();
  m = null;
  vi.useRealTimers();
});

describe('preferences', () => {
  it.each([
    ['text that is not JSON', '{tema: oscuro'],
    ['a JSON list', '["oscuro"]'],
    ['a JSON text', '"oscuro"'],
  ])('%s stored gives the defaults, and nothing is written', async (_, guardado) => {
    localStorage.setItem(CLAVE_PREFS, guardado);
    m = await montar(new NucleoFalso());
    expect(m.app().prefs).toEqual(prefsIniciales());
    expect(localStorage.getItem(CLAVE_PREFS)).toBe(guardado);
  });

  it('lays a change over the preferences, stores the whole record and sets the look', async () => {
    localStorage.setItem(CLAVE_PREFS, '{"tamTexto":22}');
    m = await montar(new NucleoFalso());
    act(() => m!.app().cambiarPrefs({ tema: 'oscuro', idioma: 'en' }));
    const esperado = { tema: 'oscuro', idioma: 'en', tamTexto: 22, vista: 'ambos' };
    expect(m.app().prefs).toEqual(esperado);
    expect(JSON.parse(localStorage.getItem(CLAVE_PREFS)!)).toEqual(esperado);
    expect(m.app().lengua).toBe('en');
    const html = document.documentElement;
    expect(html.classList.contains('oscuro')).toBe(true);
    expect(html.lang).toBe('en');
    expect(html.style.getPropertyValue('--tam-lectura')).toBe('22px');
    act(() => m!.app().cambiarPrefs({ tema: 'claro' }));
    expect(html.classList.contains('oscuro')).toBe(false);
  });

  it('loads the library and the collections', async () => {
    const n = new NucleoFalso();
    n.entradas = [entradaDePrueba(1)];
    n.listaColecciones = [{ id: 'c', nombre: 'C', items: [] }];
    m = await montar(n);
    expect(m.app().entradas).toEqual(n.entradas);
    expect(m.app().colecciones).toEqual(n.listaColecciones);
  });
});

describe('notices', () => {
  const aviso = (id: number): AvisoApp => ({ id, texto: `a${id}` });

  it('keeps the last three and the new one, oldest first', () => {
    let lista: AvisoApp[] = [];
    for (let i = 1; i <= 5; i++) lista = agregarAviso(lista, aviso(i));
    expect(lista.map((a) => a.id)).toEqual([2, 3, 4, 5]);
  });

  it.each([
    ['an error', { tipo: 'error' as const }, 8000],
    ['a notice with a button', { accion: { texto: 'Deshacer', hacer: () => {} } }, 6000],
    ['an error with a button', { tipo: 'error' as const, accion: { texto: 'x', hacer: () => {} } }, 8000],
    ['a plain notice', {}, 3200],
  ])('%s lasts %i ms', async (_, opciones, ms) => {
    expect(duracionAviso(opciones)).toBe(ms);
    m = await montar(new NucleoFalso());
    vi.useFakeTimers();
    act(() => m!.app().avisar('hola', opciones));
    expect(m.app().avisos).toEqual([{ id: 1, texto: 'hola', ...opciones }]);
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(m.app().avisos).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(m.app().avisos).toEqual([]);
  });

  it('numbers notices from 1, and a notice removed by hand leaves the others to their timers', async () => {
    m = await montar(new NucleoFalso());
    vi.useFakeTimers();
    act(() => {
      m!.app().avisar('uno');
      m!.app().avisar('dos', { tipo: 'error' });
      m!.app().avisar('tres');
    });
    expect(m.app().avisos.map((a) => a.id)).toEqual([1, 2, 3]);
    act(() => m!.app().quitarAviso(2));
    expect(m.app().avisos.map((a) => a.texto)).toEqual(['uno', 'tres']);
    act(() => vi.advanceTimersByTime(3200));
    expect(m.app().avisos).toEqual([]);
    act(() => m!.app().avisar('cuatro'));
    expect(m.app().avisos[0]!.id).toBe(4);
    act(() => vi.advanceTimersByTime(8000));
  });
});

describe('the search state', () => {
  beforeEach(() => localStorage.clear());
  it('starts empty and merges changes', async () => {
    m = await montar(new NucleoFalso());
    expect(m.app().busqueda).toEqual({ consulta: '', modo: 'lexica', ambito: '', resultado: null, respondida: null, actual: -1, scroll: 0 });
    act(() => m!.app().setBusqueda({ consulta: 'rey', actual: 2 }));
    act(() => m!.app().setBusqueda({ modo: 'hibrida' }));
    expect(m.app().busqueda).toMatchObject({ consulta: 'rey', actual: 2, modo: 'hibrida', ambito: '' });
  });
});
