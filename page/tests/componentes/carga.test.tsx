import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Carga, perezoso } from '../../src/componentes/Carga';
import { ProveedorTextos } from '../../src/contexto/ProveedorTextos';
import { asentar, falloEn, nuevoDibujo, quitarDibujos } from '../falsos/dibujo';
import { dibujarLector } from '../falsos/lector';

// The document panel of this file fails while it draws.
vi.mock('../../src/panels/PanelDocumento', () => ({
  PanelDocumento: () => {
    throw new Error('el panel se rompió');
  },
}));

afterEach(() => {
  quitarDibujos();
  history.replaceState(null, '', '#/');
  vi.restoreAllMocks();
});

let fallar = true;
function Fragil({ texto }: { texto: string }) {
  if (fallar) throw new Error(`roto: ${texto}`);
  return <p className="sano">{texto}</p>;
}

describe('Carga', () => {
  it('shows the error state in place of an area that throws, and draws it again on retry or a new key', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const d = nuevoDibujo();
    const pintar = (clave: string) =>
      d.pintar(
        <ProveedorTextos lengua="es">
          <p className="vecino">fuera</p>
          <Carga clave={clave}>
            <Fragil texto={clave} />
          </Carga>
        </ProveedorTextos>,
      );
    fallar = true;
    pintar('a');
    // A failure without a code: an unexpected error, its own text as the detail.
    expect(d.uno('[role=alert]').textContent).toBe('Algo ha fallado' + 'Ocurrió un error inesperado.' + 'roto: a' + 'Reintentar');
    expect(falloEn(d.todos('[role=alert] p')[1])).toEqual(['Ocurrió un error inesperado.', 'roto: a']);
    expect(d.uno('.vecino').textContent).toBe('fuera');
    // Retried while it still fails: the error state again, with the new failure.
    act(() => d.uno<HTMLButtonElement>('[role=alert] button').click());
    expect(d.uno('[role=alert]').textContent).toContain('roto: a');
    fallar = false;
    act(() => d.uno<HTMLButtonElement>('[role=alert] button').click());
    expect([d.todos('[role=alert]').length, d.uno('.sano').textContent]).toEqual([0, 'a']);
    // A new key clears an error shown for the old one.
    fallar = true;
    pintar('b');
    expect(d.todos('[role=alert]')).toHaveLength(1);
    fallar = false;
    pintar('c');
    expect([d.todos('[role=alert]').length, d.uno('.sano').textContent]).toEqual([0, 'c']);
  });

  it.each<[string, (d: ReturnType<typeof nuevoDibujo>, pintar: (clave: string) => Promise<void>) => Promise<void>]>([
    ['its retry', async (d) => act(async () => d.uno<HTMLButtonElement>('[role=alert] button').click())],
    ['a new key', async (_, pintar) => pintar('b')],
  ])('asks again for a chunk that failed to load, on %s', async (_, reintentar) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let cargas = 0;
    const Trozo = perezoso(async () => {
      cargas += 1;
      if (cargas === 1) throw new Error('sin red');
      return ({ texto }: { texto: string }) => <p className="sano">{texto}</p>;
    });
    const d = nuevoDibujo();
    const pintar = (clave: string) =>
      d.repintar(
        <ProveedorTextos lengua="es">
          <Carga clave={clave}>
            <Trozo texto={clave} />
          </Carga>
        </ProveedorTextos>,
      );
    await pintar('a');
    await vi.waitFor(() => expect(d.uno('[role=alert]').textContent).toContain('No se pudo cargar esta parte de la ventana.'));
    await reintentar(d, pintar);
    await vi.waitFor(() => expect(d.todos('.sano')).toHaveLength(1));
    expect(cargas).toBe(2);
    // Loaded once, the chunk is not asked for again.
    await pintar('c');
    expect([d.uno('.sano').textContent, cargas]).toEqual(['c', 2]);
  });

  it('keeps the reader on screen when a lazily loaded panel throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const d = await dibujarLector();
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'i', bubbles: true, cancelable: true }));
    });
    await asentar();
    await vi.waitFor(() => expect(d.todos('[role=alert]')).toHaveLength(1));
    expect(d.uno('[role=alert]').textContent).toContain('el panel se rompió');
    expect(d.uno('.hoja').getAttribute('data-unidad')).toBe('u2');
    expect(d.uno('.titulo-doc').textContent).toBe('Documento 1');
  });
});
