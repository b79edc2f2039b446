// The library screen's removal of an entry: the entry awaiting confirmation, and its removal once
// confirmed. A failed removal keeps the dialog open and the lists as they were.
import { useState } from 'react';
import type { Entrada } from '../core/tipos';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';

export function useQuitar() {
  const { nucleo, refrescar } = useApp();
  const sinAviso = useAvisarFallo();
  const [porQuitar, setPorQuitar] = useState<Entrada | null>(null);

  const quitar = async (e: Entrada) => {
    await nucleo.quitar(e.id);
    await refrescar();
    setPorQuitar(null);
  };

  return {
    porQuitar,
    pedir: (e: Entrada) => setPorQuitar(e),
    cancelar: () => setPorQuitar(null),
    confirmar: () => porQuitar && void quitar(porQuitar).catch(sinAviso),
  };
}

/** The entry awaiting removal and the moves of its dialog. */
export type Quitar = ReturnType<typeof useQuitar>;
