// The one way a screen loads what it shows: an answer to older inputs or to a screen gone is dropped, a
// failure is kept in the answer's place and told once.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useRespuesta, valorDe, type Pedido } from '../../src/componentes/respuesta';
import { nuevoDibujo, quitarDibujos, type Dibujo } from '../falsos/dibujo';

afterEach(quitarDibujos);

/** A request left open: the test settles it. */
interface Abierta {
  claves: readonly unknown[];
  resolver(v: string): void;
  rechazar(e: unknown): void;
}

function probar() {
  const abiertas: Abierta[] = [];
  const alFallar = vi.fn();
  let ultimo: Pedido<string> | null = null;
  function Sonda({ claves }: { claves: readonly unknown[] | null }) {
    ultimo = useRespuesta(
      claves,
      () =>
        new Promise<string>((resolver, rechazar) => {
          abiertas.push({ claves: claves!, resolver, rechazar });
        }),
      alFallar,
    );
    return null;
  }
  const d: Dibujo = nuevoDibujo();
  return {
    abiertas,
    alFallar,
    pedido: () => ultimo!,
    dibujar: (claves: readonly unknown[] | null) => d.pintar(<Sonda claves={claves} />),
    desmontar: () => d.desmontar(),
  };
}

const asentar = () => act(async () => {});

describe('useRespuesta', () => {
  // [how the older request ends]
  it.each<[string, (a: Abierta) => void]>([
    ['answers', (a) => a.resolver('viejo')],
    ['fails', (a) => a.rechazar('roto')],
  ])('drops the older request that %s after its inputs changed', async (_, acabar) => {
    const p = probar();
    p.dibujar(['doc-a', 1]);
    p.dibujar(['doc-b', 1]);
    expect(p.abiertas.map((a) => a.claves)).toEqual([
      ['doc-a', 1],
      ['doc-b', 1],
    ]);
    acabar(p.abiertas[0]!);
    await asentar();
    expect(p.pedido().respuesta).toBeNull();
    expect(p.alFallar).not.toHaveBeenCalled();
    p.abiertas[1]!.resolver('nuevo');
    await asentar();
    expect(p.pedido().respuesta).toEqual({ valor: 'nuevo' });
  });

  it('asks once for equal inputs, and nothing without inputs', async () => {
    const p = probar();
    p.dibujar(null);
    expect(p.abiertas).toHaveLength(0);
    expect(p.pedido().respuesta).toBeNull();
    const unidad = { id: 'u1' };
    p.dibujar(['doc', unidad]);
    p.dibujar(['doc', unidad]);
    expect(p.abiertas).toHaveLength(1);
    // The same unit as another object is other inputs.
    p.dibujar(['doc', { id: 'u1' }]);
    expect(p.abiertas).toHaveLength(2);
  });

  it('keeps a failure in the answer’s place, tells it once, and asks again on request', async () => {
    const p = probar();
    p.dibujar(['doc']);
    p.abiertas[0]!.rechazar('sin disco');
    await asentar();
    expect(p.pedido().respuesta).toEqual({ fallo: 'sin disco' });
    expect(valorDe(p.pedido().respuesta, [])).toEqual([]);
    p.dibujar(['doc']);
    await asentar();
    expect(p.pedido().respuesta).toEqual({ fallo: 'sin disco' });
    expect(p.alFallar.mock.calls).toEqual([['sin disco']]);
    expect(p.abiertas).toHaveLength(1);

    act(() => p.pedido().pedirOtraVez());
    expect(p.pedido().respuesta).toBeNull();
    expect(p.abiertas).toHaveLength(2);
    p.abiertas[1]!.resolver('por fin');
    await asentar();
    expect(p.pedido().respuesta).toEqual({ valor: 'por fin' });
    expect(valorDe(p.pedido().respuesta, [])).toBe('por fin');
  });

  it('fails a request that throws before it starts', async () => {
    const alFallar = vi.fn();
    let ultimo: Pedido<string> | null = null;
    function Sonda() {
      ultimo = useRespuesta(['doc'], () => {
        throw new Error('sin núcleo');
      }, alFallar);
      return null;
    }
    nuevoDibujo().pintar(<Sonda />);
    await asentar();
    expect(ultimo!.respuesta).toEqual({ fallo: new Error('sin núcleo') });
    expect(alFallar).toHaveBeenCalledTimes(1);
  });

  it('drops what comes after the screen went away, and tells no failure then', async () => {
    const p = probar();
    const errores = vi.spyOn(console, 'error');
    p.dibujar(['doc']);
    p.dibujar(['otro']);
    p.desmontar();
    p.abiertas[0]!.resolver('tarde');
    p.abiertas[1]!.rechazar('tarde');
    await asentar();
    expect(p.alFallar).not.toHaveBeenCalled();
    expect(errores).not.toHaveBeenCalled();
    errores.mockRestore();
  });
});
