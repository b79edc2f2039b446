// Draws a screen inside the application's provider with a fake core, and waits for the core's answers.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { ProveedorApp } from '../../src/frame/ProveedorApp';
import type { NucleoFalso } from '../falsos/nucleo-falso';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Montado {
  raiz: HTMLElement;
  /** The first element that matches, or a failure naming the selector. */
  uno<T extends Element = HTMLElement>(selector: string): T;
  todos<T extends Element = HTMLElement>(selector: string): T[];
  dibujar(arbol: ReactNode): Promise<void>;
  desmontar(): void;
}

/** Lets every pending promise and effect run. */
export async function esperar(veces = 3): Promise<void> {
  for (let i = 0; i < veces; i += 1) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

export async function pulsar(el: Element): Promise<void> {
  await act(async () => {
    (el as HTMLElement).click();
  });
  await esperar();
}

/** Sets a field's value as typing would and fires its input event. */
export async function escribir(el: Element, valor: string): Promise<void> {
  const campo = el as HTMLInputElement;
  const propio = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(campo), 'value')!;
  await act(async () => {
    propio.set!.call(campo, valor);
    campo.dispatchEvent(new Event(campo.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  });
  await esperar(1);
}

/** Draws `arbol` in `lengua` (Spanish unless asked), which is stored as the language preference. */
export async function montar(nucleo: NucleoFalso, arbol: ReactNode, lengua: 'es' | 'en' = 'es'): Promise<Montado> {
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: lengua }));
  const raiz = document.createElement('div');
  document.body.append(raiz);
  let root: Root | null = null;
  const m: Montado = {
    raiz,
    uno<T extends Element>(selector: string) {
      const el = raiz.querySelector<T>(selector);
      if (!el) throw new Error(`nothing matches ${selector}`);
      return el;
    },
    todos: <T extends Element>(selector: string) => [...raiz.querySelectorAll<T>(selector)],
    async dibujar(nuevo: ReactNode) {
      await act(async () => root!.render(<ProveedorApp nucleo={nucleo}>{nuevo}</ProveedorApp>));
      await esperar();
    },
    desmontar() {
      act(() => root?.unmount());
      raiz.remove();
    },
  };
  root = createRoot(raiz);
  await m.dibujar(arbol);
  return m;
}
