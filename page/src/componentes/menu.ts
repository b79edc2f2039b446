// A small menu that drops from its button (the reader's export menu, a library card's collections), by
// keyboard as its role announces: it opens with its first item focused (the arrow keys on its button open
// it too), the arrow keys, Home and End move among its items, Enter and Space toggle a check item, and
// Escape or Tab close it with the focus back on its button.
import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import { enfocable, focoSuelto, moverEnGrupo } from './foco';

/** The menu's items that can take the focus now, in order: its buttons and check items. */
export function itemsMenu(menu: HTMLElement | null): HTMLElement[] {
  return [...(menu?.querySelectorAll<HTMLElement>('button, [role=menuitemcheckbox]') ?? [])].filter(enfocable);
}

export interface MenuEmergente {
  boton: RefObject<HTMLButtonElement | null>;
  menu: RefObject<HTMLDivElement | null>;
  /** Closes the menu with the focus back on its button. */
  cerrar(): void;
  alTeclaBoton(e: KeyboardEvent<HTMLElement>): void;
  alTeclaMenu(e: KeyboardEvent<HTMLElement>): void;
}

/** The keys and the focus of a menu whose owner holds `abierto` and changes it through `poner`. */
export function useMenuEmergente(abierto: boolean, poner: (abierto: boolean) => void): MenuEmergente {
  const boton = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const antes = useRef(abierto);
  useEffect(() => {
    const estaba = antes.current;
    antes.current = abierto;
    if (abierto) itemsMenu(menu.current)[0]?.focus();
    else if (estaba && focoSuelto()) boton.current?.focus();
  }, [abierto]);
  const cerrar = () => {
    poner(false);
    boton.current?.focus();
  };
  return {
    boton,
    menu,
    cerrar,
    alTeclaBoton(e) {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      e.stopPropagation();
      poner(true);
    },
    alTeclaMenu(e) {
      if (e.key === 'Escape' || e.key === 'Tab') {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
        }
        cerrar();
        return;
      }
      // A check item is no button: Enter and Space toggle it as they press a button.
      const casilla = e.target instanceof HTMLElement && e.target.getAttribute('role') === 'menuitemcheckbox' ? e.target : null;
      if ((e.key === 'Enter' || e.key === ' ') && casilla) {
        e.preventDefault();
        casilla.click();
        return;
      }
      moverEnGrupo(e, itemsMenu(menu.current), 'vertical');
    },
  };
}
