import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import type { Ir, Ruta } from '../../src/core/rutas';
import { useRuta } from '../../src/contexto/useRuta';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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

  it('takes up an address that changed between the first drawing and its listening for changes', async () => {
    history.replaceState(null, '', '#/');
    // A sibling drawn after the probe changes the address (without an event, as one fired before the
    // listener was in place reaches no one).
    function Cambia() {
      if (location.hash === '#/') history.replaceState(null, '', '#/leer/d1/2');
      return null;
    }
    act(() =>
      interfaz.render(
        <>
          <Sonda />
          <Cambia />
        </>,
      ),
    );
    expect(ver[0]!.ruta).toEqual({ vista: 'biblioteca' });
    expect(ultima().ruta).toEqual({ vista: 'leer', id: 'd1', u: 2 });

    // An address unchanged since the first drawing draws the screen once.
    ver = [];
    act(() => interfaz.render(null));
    history.replaceState(null, '', '#/ajustes');
    act(() => interfaz.render(<Sonda />));
    expect(ver.map((v) => v.ruta)).toEqual([{ vista: 'ajustes' }]);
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
