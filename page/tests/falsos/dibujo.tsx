// A tree drawn into the document for a test: a fresh element to draw it in (again), its elements found by
// selector, and taken down after the test; a shared one for the test files that draw one tree at a time;
// settling answers and effects; and a probe that lists the frame's notices.
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { vi } from 'vitest';
import { useApp } from '../../src/contexto/ProveedorApp';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Dibujo {
  raiz: HTMLElement;
  /** The first element that matches, or a failure naming the selector. */
  uno<T extends Element = HTMLElement>(selector: string): T;
  todos<T extends Element = HTMLElement>(selector: string): T[];
  /** Draws `arbol` in place of what was drawn, inside act. */
  pintar(arbol: ReactNode): void;
  /** The same, letting the answers and effects the drawing starts run inside act too. */
  repintar(arbol: ReactNode): Promise<void>;
  desmontar(): void;
}

const hechos = new Set<Dibujo>();
let actual: Dibujo | null = null;

/** A fresh element at the end of the body, up until its own `desmontar` or `quitarDibujos`. */
export function nuevoDibujo(): Dibujo {
  const raiz = document.createElement('div');
  document.body.append(raiz);
  const root = createRoot(raiz);
  const d: Dibujo = {
    raiz,
    uno<T extends Element>(selector: string) {
      const el = raiz.querySelector<T>(selector);
      if (!el) throw new Error(`nothing matches ${selector}`);
      return el;
    },
    todos: <T extends Element>(selector: string) => [...raiz.querySelectorAll<T>(selector)],
    pintar(arbol: ReactNode) {
      act(() => root.render(arbol));
    },
    async repintar(arbol: ReactNode) {
      await act(async () => root.render(arbol));
    },
    desmontar() {
      hechos.delete(d);
      if (actual === d) actual = null;
      act(() => root.unmount());
      raiz.remove();
    },
  };
  hechos.add(d);
  return d;
}

/** The test's one drawing, drawn again in place on every call until it is taken down. */
export function dibujo(): Dibujo {
  actual ??= nuevoDibujo();
  return actual;
}

/** Takes down every drawing still up; for afterEach. */
export function quitarDibujos(): void {
  for (const d of [...hechos]) d.desmontar();
}

/** Lets answers, effects and hash changes run their course; under a fake clock, moving it 1 ms a round. */
export async function asentar(veces = 6): Promise<void> {
  for (let i = 0; i < veces; i++) {
    await act(async () => {
      if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(1);
      else await new Promise<void>((r) => setTimeout(r, 0));
    });
  }
}

/** Waits (panels and dialogs are chunks loaded on first use) until `buscar` finds something. */
export async function llega<T>(buscar: () => T | null | undefined): Promise<T> {
  for (let i = 0; i < 200; i++) {
    const v = buscar();
    if (v) return v;
    await asentar(1);
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('no llegó');
}

/** The notices posted, one item each, with its type, as the shell would list them. */
export function Avisos() {
  const { avisos } = useApp();
  return (
    <ul className="avisos-prueba">
      {avisos.map((a) => (
        <li key={a.id} data-tipo={a.tipo ?? ''} data-detalle={a.detalle}>
          {a.texto}
        </li>
      ))}
    </ul>
  );
}

/** The notices as [type, text] pairs. */
export const avisosDe = (raiz: HTMLElement): [string, string][] =>
  [...raiz.querySelectorAll<HTMLElement>('.avisos-prueba li')].map((l) => [l.dataset.tipo ?? '', l.textContent ?? '']);

/** The details of the notices (the program's own text of a failure), null for a notice without one. */
export const detallesDe = (raiz: HTMLElement): (string | null)[] =>
  [...raiz.querySelectorAll<HTMLElement>('.avisos-prueba li')].map((l) => l.dataset.detalle ?? null);

/** A failure shown in place: its wording (the text without the detail) and its detail, or null. */
export function falloEn(el: Element | null | undefined): [string, string | null] {
  if (!el) return ['', null];
  const detalle = el.querySelector('.detalle-fallo');
  const texto = [...el.childNodes]
    .filter((n) => n !== detalle)
    .map((n) => n.textContent ?? '')
    .join('');
  return [texto, detalle?.textContent ?? null];
}
