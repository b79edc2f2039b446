// The library screen's search of the whole library: the field writes the shared search state, submitting
// opens the search panel with the fixed scope "biblioteca". A screen drawn anew while that state holds a
// library result starts with the panel open.
import { useState } from 'react';
import { useApp } from '../contexto/ProveedorApp';

export function useBusquedaBiblioteca() {
  const { busqueda, setBusqueda } = useApp();
  const [buscando, setBuscando] = useState(() => busqueda.ambito === 'biblioteca' && busqueda.resultado !== null);
  return {
    /** Whether the search panel is open. */
    buscando,
    /** The field's text: the shared search's, when it is of the library. */
    consulta: busqueda.ambito === 'biblioteca' ? busqueda.consulta : '',
    escribir: (consulta: string) => setBusqueda({ consulta, ambito: 'biblioteca' }),
    enviar: () => {
      setBusqueda({ ambito: 'biblioteca' });
      setBuscando(true);
    },
    cerrar: () => setBuscando(false),
  };
}

/** The library search: its field and whether its panel is open. */
export type BusquedaBiblioteca = ReturnType<typeof useBusquedaBiblioteca>;
