// Draws a panel inside the application's provider with a fake core and a fake clock, and drives it.
import { act, type ReactNode } from 'react';
import { vi } from 'vitest';
import type { Nucleo } from '../../src/core/tipos';
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import { nuevoDibujo, type Dibujo } from '../falsos/dibujo';

export interface Panel extends Dibujo {
  /** Draws the tree again with or without the panel (closing and reopening it). */
  redibujar(abierto: boolean): Promise<void>;
}

let ultimo: Panel | null = null;

/** Unmounts the panel last drawn and gives the real clock back; for afterEach. */
export function limpiar(): void {
  ultimo?.desmontar();
  ultimo = null;
  vi.useRealTimers();
  history.replaceState(null, '', '#/');
}

/** Lets answers and effects run, moving the fake clock by `ms`. */
export async function pasar(ms = 1): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/**
 * Draws `arbol(abierto)` in `lengua` under a fake clock. With `previo`, the tree is drawn closed first, so
 * that what it puts in the shared state is there before the panel opens.
 */
export async function montarConReloj(
  nucleo: Nucleo,
  arbol: (abierto: boolean) => ReactNode,
  lengua: 'es' | 'en' = 'es',
  previo = false,
): Promise<Panel> {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: lengua }));
  const d = nuevoDibujo();
  const redibujar = async (abierto: boolean) => {
    await d.repintar(<ProveedorApp nucleo={nucleo}>{arbol(abierto)}</ProveedorApp>);
    await pasar(5);
  };
  const p: Panel = { ...d, redibujar };
  ultimo = p;
  if (previo) await redibujar(false);
  await redibujar(true);
  return p;
}

/** Sets a field's value as typing would and fires its input event. */
export async function teclear(campo: Element, texto: string): Promise<void> {
  const propio = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(campo), 'value')!;
  await act(async () => {
    propio.set!.call(campo, texto);
    campo.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export async function pulsar(el: Element): Promise<void> {
  await act(async () => (el as HTMLElement).click());
  await pasar(5);
}

export async function enviarFormulario(form: Element): Promise<void> {
  await act(async () => (form as HTMLFormElement).requestSubmit());
  await pasar(5);
}

/** The first button whose text is `texto`. */
export const boton = (p: Panel, texto: string): HTMLButtonElement => {
  const b = p.todos<HTMLButtonElement>('button').find((x) => x.textContent === texto);
  if (!b) throw new Error(`no button reads ${texto}`);
  return b;
};
