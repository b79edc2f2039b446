// Where the keyboard's focus goes: back to what opened a dialog or panel once it closes, to the screen's
// main content (id "contenido") after a move between screens, and within a menu, a tab list or a radio
// group by the arrow keys, Home and End, as those roles announce.

/** Whether an element can take the focus now: in the document, not disabled, and shown. */
export function enfocable(el: Element | null | undefined): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected || el === document.body) return false;
  if ((el as HTMLButtonElement).disabled || el.closest('[hidden], [inert]')) return false;
  for (let e: Element | null = el; e; e = e.parentElement) if (getComputedStyle(e).display === 'none') return false;
  return true;
}

/** Whether the focus is nowhere in particular: on the page's body, or on nothing. */
export const focoSuelto = (): boolean => !document.activeElement || document.activeElement === document.body;

/** The screen's main content, made focusable by script when it is not; null when there is none. */
export function contenido(): HTMLElement | null {
  const destino = document.getElementById('contenido');
  if (destino && !destino.hasAttribute('tabindex')) destino.setAttribute('tabindex', '-1');
  return destino;
}

/** Focuses the screen's main content, without scrolling. */
export function enfocarContenido(): HTMLElement | null {
  const destino = contenido();
  destino?.focus({ preventScroll: true });
  return destino;
}

/** Focuses the first of `candidatos` that can take the focus, else the main content. */
export function devolverFoco(...candidatos: (Element | null | undefined)[]): void {
  const el = candidatos.find(enfocable);
  if (el) el.focus({ preventScroll: true });
  else enfocarContenido();
}

export type Orientacion = 'horizontal' | 'vertical';

/**
 * The arrow keys, Home and End within a group (a menu, a tab list, a radio group): the item `tecla` moves
 * to among `items` from `actual`, wrapping at both ends; arrows across the orientation do nothing. Null
 * for any other key, and when no item can take the focus.
 */
export function itemPorTecla<T extends Element>(tecla: string, items: readonly T[], actual: Element | null, orientacion: Orientacion): T | null {
  const vivos = items.filter(enfocable);
  if (vivos.length === 0) return null;
  const [atras, adelante] = orientacion === 'horizontal' ? ['ArrowLeft', 'ArrowRight'] : ['ArrowUp', 'ArrowDown'];
  const i = vivos.findIndex((x) => x === actual);
  if (tecla === 'Home') return vivos[0]!;
  if (tecla === 'End') return vivos[vivos.length - 1]!;
  if (tecla === adelante) return vivos[(i + 1) % vivos.length]!;
  if (tecla === atras) return vivos[(i <= 0 ? vivos.length : i) - 1]!;
  return null;
}

/**
 * A key pressed in a group: moves the focus to the item the key names (see `itemPorTecla`), with the key's
 * default action and its way up to the window cancelled (the reader's own arrow keys turn pages), and
 * answers that item; null when the key is not the group's.
 */
export function moverEnGrupo<T extends HTMLElement>(
  e: { key: string; target: EventTarget | null; preventDefault(): void; stopPropagation(): void },
  items: readonly T[],
  orientacion: Orientacion,
): T | null {
  const actual = e.target instanceof Element ? items.find((x) => x.contains(e.target as Node)) ?? null : null;
  const destino = itemPorTecla(e.key, items, actual, orientacion);
  if (!destino) return null;
  e.preventDefault();
  e.stopPropagation();
  destino.focus();
  return destino;
}
