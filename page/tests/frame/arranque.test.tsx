import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { arrancar, pideModoPruebas } from '../../src/frame/arranque';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('pideModoPruebas', () => {
  it.each([
    ['?pruebas', true],
    ['?pruebas=1', true],
    ['?x=1&pruebas', true],
    ['', false],
    ['?prueba', false],
    ['?x=pruebas', false],
  ])('%s gives %s', (busqueda, esperado) => {
    expect(pideModoPruebas(busqueda)).toBe(esperado);
  });
});

describe('arrancar', () => {
  let raiz: HTMLElement;
  afterEach(() => {
    raiz?.remove();
    vi.restoreAllMocks();
    // The application drawn stays mounted: its pending timers are dropped here, so none fires after the
    // test environment is gone.
    vi.useRealTimers();
  });

  const preparar = () => {
    raiz = document.createElement('div');
    document.body.append(raiz);
    return raiz;
  };

  it('starts the core with the test flag and draws the library it answers', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const creados: NucleoFalso[] = [];
    class Falso extends NucleoFalso {
      constructor(o: { pruebas?: boolean }) {
        super(o);
        this.entradas = [entradaDePrueba(1), entradaDePrueba(2)];
        creados.push(this);
      }
    }
    let nucleo: unknown;
    await act(async () => {
      nucleo = await arrancar(preparar(), async () => ({ NucleoNativo: Falso }), '?pruebas');
    });
    expect(nucleo).toBe(creados[0]);
    expect(window.__tolm).toBe(nucleo);
    expect(creados[0]!.llamadas[0]).toEqual({ metodo: 'iniciar', argumentos: [{ pruebas: true }] });
    expect(raiz.querySelectorAll('.ficha-libro')).toHaveLength(2);
    expect(performance.getEntriesByName('tolm:nucleo')).not.toHaveLength(0);
    // The chunks the library screen asked for (its drawings) arrive while the test environment still exists.
    await act(async () => {
      await vi.dynamicImportSettled();
    });
  });

  it.each([
    ['a rejected start-up', 'Command iniciar not found'],
    ['a message with markup', 'falta <b>algo</b>'],
  ])('shows the failure paragraph after %s', async (_, fallo) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    class Falso extends NucleoFalso {
      constructor() {
        super();
        this.fallos.iniciar = fallo;
      }
    }
    let nucleo: unknown = 'sin resolver';
    await act(async () => {
      nucleo = await arrancar(preparar(), async () => ({ NucleoNativo: Falso }), '');
    });
    expect(nucleo).toBeNull();
    const parrafo = raiz.firstElementChild as HTMLElement;
    expect(raiz.childElementCount).toBe(1);
    expect(parrafo.getAttribute('style')).toBe('padding:2rem;font:18px Georgia,serif');
    expect(parrafo.textContent).toBe(`No se pudo arrancar el nerith: ${fallo}`);
    expect(parrafo.childElementCount).toBe(0); // markup in the message stays text
  });

  it('shows the failure paragraph when the adapter cannot be loaded', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => {
      await arrancar(preparar(), () => Promise.reject(new Error('chunk perdido')), '');
    });
    expect(raiz.textContent).toBe('No se pudo arrancar el nerith: chunk perdido');
  });
});
