import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Boceto, cajaBoceto, claveBoceto } from '../../src/componentes/Boceto';
import type { Dibujo } from '../../src/drawings/boceto';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const motor = vi.hoisted(() => ({ llamadas: 0 }));
vi.mock('../../src/drawings/boceto', async (original) => {
  const real = await original<typeof import('../../src/drawings/boceto')>();
  return {
    ...real,
    aSvg: (...a: Parameters<typeof real.aSvg>) => {
      motor.llamadas += 1;
      return real.aSvg(...a);
    },
  };
});

const dibujo = (id: string, cambios: Partial<Dibujo> = {}): Dibujo => ({
  id,
  ancho: 200,
  alto: 100,
  titulo: 'Una raya',
  descripcion: 'Una raya de tinta',
  elementos: [{ tipo: 'trazo', p: [[10, 10], [190, 90]], tinta: 'tinta', g: 2, pasadas: 1, cerrado: false, recto: true, temblor: 0 }],
  ...cambios,
});

let raiz: HTMLElement;
let interfaz: Root;
beforeEach(() => {
  raiz = document.createElement('div');
  document.body.append(raiz);
  interfaz = createRoot(raiz);
  motor.llamadas = 0;
});
afterEach(() => {
  act(() => interfaz.unmount());
  raiz.remove();
});

const esperar = async () => {
  const listos = () => raiz.querySelectorAll('svg.dibujo').length === raiz.querySelectorAll('span.boceto').length;
  for (let i = 0; i < 100 && !listos(); i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
  // Two animation frames after those the drawing asked for, whatever time they take on a busy machine.
  await act(async () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
};

describe('Boceto', () => {
  it('shares one engine call between two copies, each with its own ids', async () => {
    const d = dibujo('compartido');
    act(() =>
      interfaz.render(
        <>
          <Boceto dibujo={d} />
          <Boceto dibujo={d} />
        </>,
      ),
    );
    await esperar();
    const [a, b] = [...raiz.querySelectorAll('span.boceto')] as HTMLElement[];
    expect(motor.llamadas).toBe(1);
    expect(a!.id).toMatch(/^[A-Za-z0-9]+$/);
    expect(a!.id).not.toBe(b!.id);
    for (const e of [a!, b!]) {
      expect(e.innerHTML).toContain(e.id);
      expect(e.innerHTML).not.toContain('SFX');
      expect(e.querySelector('svg.dibujo')).not.toBeNull();
    }
  });

  it('loads a drawing chunk once and takes its box', async () => {
    const carga = vi.fn(async () => dibujo('cargado', { caja: [0, 0, 300, 150] }));
    act(() =>
      interfaz.render(
        <>
          <Boceto carga={carga} />
          <Boceto carga={carga} />
        </>,
      ),
    );
    await esperar();
    expect(carga).toHaveBeenCalledOnce();
    for (const e of raiz.querySelectorAll<HTMLElement>('span.boceto')) expect(e.style.aspectRatio).toBe('300 / 150');
  });

  it.each<[string, readonly [number, number] | undefined, Partial<Dibujo>, string]>([
    ['the given box', [3, 2], {}, '3 / 2'],
    ['the drawing caja', undefined, { caja: [10, 10, 50, 40] }, '50 / 40'],
    ['the drawing size', undefined, {}, '200 / 100'],
  ])('takes the aspect ratio from %s', (_, caja, cambios, ratio) => {
    expect(cajaBoceto(caja, dibujo('x', cambios)).join(' / ')).toBe(ratio);
  });

  it('is 4 by 3 without a drawing box yet', () => {
    expect(cajaBoceto(undefined, undefined)).toEqual([4, 3]);
  });

  it('keys its cache by name, decoration, delay and language', () => {
    expect(claveBoceto('bienvenida', true, 0.5, 'en')).toBe('bienvenida|1|0.5|en');
    expect(claveBoceto('bienvenida', false, 0, 'es')).toBe('bienvenida|0|0|es');
  });

  it('hides a decorative drawing, passes its class, style and rhythm', async () => {
    act(() => interfaz.render(<Boceto dibujo={dibujo('deco')} decorativo className="grande" style={{ maxWidth: '10px' }} ritmo={2} />));
    await esperar();
    const e = raiz.querySelector('span.boceto') as HTMLElement;
    expect(e.getAttribute('aria-hidden')).toBe('true');
    expect(e.classList.contains('grande')).toBe(true);
    expect(e.style.getPropertyValue('--ritmo')).toBe('2');
    expect(e.style.maxWidth).toBe('10px');
    expect(e.querySelector('title')).toBeNull(); // a decorative drawing has no title
  });

  it.each<[string, boolean | 'ya', boolean]>([
    ['true', true, true],
    ['false', false, false],
    ['"ya"', 'ya', true],
  ])('with dibujar %s the drawing is drawn: %s', async (_, dibujar, visto) => {
    act(() => interfaz.render(<Boceto dibujo={dibujo(`d${String(dibujar)}`)} dibujar={dibujar} />));
    await esperar();
    expect(raiz.querySelector('svg.dibujo')!.classList.contains('visto')).toBe(visto);
  });

  it('with dibujar "vista" waits until a fifth of it is in view', async () => {
    let avisar: (e: Partial<IntersectionObserverEntry>[]) => void = () => {};
    const opciones: IntersectionObserverInit[] = [];
    const original = globalThis.IntersectionObserver;
    globalThis.IntersectionObserver = class {
      constructor(f: (e: Partial<IntersectionObserverEntry>[]) => void, o: IntersectionObserverInit) {
        avisar = f;
        opciones.push(o);
      }
      observe() {}
      disconnect() {}
    } as unknown as typeof IntersectionObserver;
    try {
      act(() => interfaz.render(<Boceto dibujo={dibujo('vista')} />));
      await esperar();
      const svg = raiz.querySelector('svg.dibujo')!;
      expect(svg.classList.contains('visto')).toBe(false);
      expect(opciones).toEqual([{ rootMargin: '0px 0px -8% 0px', threshold: 0.2 }]);
      avisar([{ isIntersecting: true }]);
      await esperar();
      expect(svg.classList.contains('visto')).toBe(true);
    } finally {
      globalThis.IntersectionObserver = original;
    }
  });
});
