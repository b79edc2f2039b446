// A chunk that fails to load once, as a dropped connection or a page rebuilt under the window would leave
// it: the area shows the failure, and its retry asks for the chunk again.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { falloEn, quitarDibujos } from '../falsos/dibujo';
import { dibujarLector } from '../falsos/lector';

// The document panel's chunk: the first load fails, a later one succeeds.
const cargas = vi.hoisted(() => ({ n: 0 }));
vi.mock('../../src/panels/PanelDocumento', async (original) => {
  cargas.n += 1;
  if (cargas.n === 1) throw new TypeError('Importing a module script failed.');
  return original();
});

afterEach(() => {
  quitarDibujos();
  history.replaceState(null, '', '#/');
  vi.restoreAllMocks();
});

describe('a chunk that failed to load', () => {
  it('is asked for again by the retry of its area', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const d = await dibujarLector();
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', bubbles: true, cancelable: true }));
    });
    await vi.waitFor(() => expect(d.todos('[role=alert]')).toHaveLength(1), 10_000);
    // Said in the window's language, never in the engine's (not even as a detail).
    const [titulo, causa] = d.todos('[role=alert] p');
    expect(titulo!.textContent).toBe('Algo ha fallado');
    const [texto, detalle] = falloEn(causa);
    expect(texto).toBe('No se pudo cargar esta parte de la ventana.');
    expect(detalle).toBeNull();
    expect(d.uno('[role=alert] button').textContent).toBe('Reintentar');
    act(() => d.uno<HTMLButtonElement>('[role=alert] button').click());
    await vi.waitFor(() => expect(d.todos('aside.panel [role=tab]')).toHaveLength(4), 10_000);
    expect(d.todos('[role=alert]')).toHaveLength(0);
    expect(cargas.n).toBe(2);
    expect(d.uno('.hoja').getAttribute('data-unidad')).toBe('u2');
  });
});
