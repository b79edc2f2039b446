// The library screen's search of the whole library: the field writes the shared search state, submitting
// opens the search panel with the fixed scope "biblioteca". A screen drawn anew while that state holds a
// library result starts with the panel open. Escape in the field or the panel closes the panel, as it does in
// the reader, and hands the focus back to the field; with the panel closed, it empties the field and forgets
// the search.
import { useRef, useState, type KeyboardEvent } from 'react';
import { useApp } from '../contexto/ProveedorApp';

export function useBusquedaBiblioteca() {
  const { busqueda, setBusqueda } = useApp();
  const [buscando, setBuscando] = useState(() => busqueda.ambito === 'biblioteca' && busqueda.resultado !== null);
  const campo = useRef<HTMLInputElement>(null);
  const consulta = busqueda.ambito === 'biblioteca' ? busqueda.consulta : '';
  return {
    /** Whether the search panel is open. */
    buscando,
    /** The field's text: the shared search's, when it is of the library. */
    consulta,
    /** The search field, to which Escape hands the focus back. */
    campo,
    escribir: (consulta: string) => setBusqueda({ consulta, ambito: 'biblioteca' }),
    enviar: () => {
      setBusqueda({ ambito: 'biblioteca' });
      setBuscando(true);
    },
    cerrar: () => setBuscando(false),
    /** Escape's handler for the screen's body, which holds the field and the panel. */
    tecla: (ev: KeyboardEvent) => {
      if (ev.key !== 'Escape' || ev.defaultPrevented || !(ev.target instanceof Element)) return;
      const enPanel = ev.target.closest('aside.panel') !== null;
      if (!enPanel && ev.target !== campo.current) return;
      ev.preventDefault();
      if (buscando) {
        setBuscando(false);
        campo.current?.focus();
      } else if (consulta) {
        setBusqueda({ consulta: '', resultado: null, respondida: null, actual: -1 });
      }
    },
  };
}

/** The library search: its field and whether its panel is open. */
export type BusquedaBiblioteca = ReturnType<typeof useBusquedaBiblioteca>;
