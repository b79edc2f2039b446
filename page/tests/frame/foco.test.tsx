// The focus on a move between screens: the new screen's main content takes it once drawn, from the library
// to the reader, and back in the library the card of the document left; a focus the user put somewhere
// meanwhile stays; the first screen is left alone.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Aplicacion } from '../../src/frame/Aplicacion';
import { CLAVE_PREFS } from '../../src/contexto/preferencias';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';
import { montar, type Montado } from '../falsos/montar';

let m: Montado | null = null;
afterEach(() => {
  vi.restoreAllMocks();
  m?.desmontar();
  m = null;
  history.replaceState(null, '', '#/');
});

const contenido = () => document.getElementById('contenido');

describe('the focus between screens', () => {
  it('goes to the main content of the reader, and back in the library to the card of the document left', async () => {
    const nucleo = new NucleoFalso();
    const [a, e] = [entradaDePrueba(1, { unidades: 3 }), entradaDePrueba(2, { unidades: 3 })];
    nucleo.entradas = [a, e];
    localStorage.setItem(CLAVE_PREFS, '{"idioma":"es"}');
    m = await montar(nucleo, <Aplicacion />);
    expect(document.activeElement).toBe(document.body);
    const tarjeta = m.raiz.querySelector<HTMLElement>('.ficha-libro a, .ficha-libro button')!;
    tarjeta.focus();
    await act(async () => m!.app().ir({ vista: 'leer', id: e.id }));
    await vi.waitFor(() => expect(document.activeElement).toBe(m!.raiz.querySelector('main#contenido.nerith')), { timeout: 5000 });
    // The card takes the focus without scrolling the shelf: the list first drawn is the one from before the
    // reading, where the card can sit half below the view, and the reload that follows puts it first.
    const enfocar = vi.spyOn(HTMLElement.prototype, 'focus');
    await act(async () => m!.app().ir({ vista: 'biblioteca' }));
    await vi.waitFor(() => expect((document.activeElement as HTMLElement).dataset.entrada).toBe(e.id), { timeout: 5000 });
    expect(document.activeElement!.className).toMatch(/ficha-libro/);
    expect(contenido()!.getAttribute('tabindex')).toBe('-1');
    const ficha = document.activeElement;
    const opciones = enfocar.mock.calls.filter((_, k) => enfocar.mock.contexts[k] === ficha).map(([o]) => o);
    expect(opciones).toEqual([{ preventScroll: true }]);
  });

  it('goes to the library’s main content from a document that has no card there', async () => {
    const nucleo = new NucleoFalso();
    const e = entradaDePrueba(1, { unidades: 3 });
    nucleo.entradas = [e];
    localStorage.setItem(CLAVE_PREFS, '{"idioma":"es"}');
    m = await montar(nucleo, <Aplicacion />);
    await act(async () => m!.app().ir({ vista: 'ajustes' }));
    await vi.waitFor(() => expect(m!.raiz.querySelector('main#contenido.ajustes')).not.toBeNull(), { timeout: 5000 });
    await act(async () => m!.app().ir({ vista: 'biblioteca' }));
    await vi.waitFor(() => expect(document.activeElement).toBe(m!.raiz.querySelector('main#contenido.estante')), { timeout: 5000 });
  });

  it('leaves alone a focus the user put somewhere while the screen loaded', async () => {
    const nucleo = new NucleoFalso();
    localStorage.setItem(CLAVE_PREFS, '{"idioma":"es"}');
    m = await montar(nucleo, <Aplicacion />);
    const fuera = document.createElement('button');
    document.body.append(fuera);
    await act(async () => m!.app().ir({ vista: 'ajustes' }));
    fuera.focus();
    await vi.waitFor(() => expect(m!.raiz.querySelector('main#contenido.ajustes')).not.toBeNull(), { timeout: 5000 });
    await act(async () => new Promise((r) => setTimeout(r, 120)));
    expect(document.activeElement).toBe(fuera);
    fuera.remove();
  });
});
