// Draws a screen inside the application's provider with a fake core, and waits for the core's answers.
import { act, type ReactNode } from 'react';
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import { nuevoDibujo, type Dibujo } from '../falsos/dibujo';
import type { NucleoFalso } from '../falsos/nucleo-falso';

export interface Montado extends Dibujo {
  dibujar(arbol: ReactNode): Promise<void>;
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
  const d = nuevoDibujo();
  const m: Montado = {
    ...d,
    async dibujar(nuevo: ReactNode) {
      await d.repintar(<ProveedorApp nucleo={nucleo}>{nuevo}</ProveedorApp>);
      await esperar();
    },
  };
  await m.dibujar(arbol);
  return m;
}
