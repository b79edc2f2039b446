import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Carga } from '../../src/componentes/Carga';
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import { ProveedorTextos } from '../../src/contexto/ProveedorTextos';
import { Nerith } from '../../src/reader/Nerith';
import { asentar, nuevoDibujo, quitarDibujos } from '../falsos/dibujo';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';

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
    expect(d.uno('[role=alert]').textContent).toBe('Algo ha fallado' + 'roto: a' + 'Reintentar');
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

  it('keeps the reader on screen when a lazily loaded panel throws', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const nucleo = new NucleoFalso();
    const e = entradaDePrueba(1, { unidades: 3 });
    nucleo.entradas = [e];
    history.replaceState(null, '', `#/leer/${e.id}/2`);
    localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
    const d = nuevoDibujo();
    d.pintar(
      <ProveedorApp nucleo={nucleo}>
        <Nerith />
      </ProveedorApp>,
    );
    await asentar();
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
