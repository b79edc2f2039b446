import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { textosDe, type FuncionTexto, type Lengua } from './textos';

export interface Textos {
  lengua: Lengua;
  t: FuncionTexto;
}

const CtxTextos = createContext<Textos>({ lengua: 'es', t: textosDe('es') });

/** Gives the tree the language in force and its text function; `t` changes only with the language. */
export function ProveedorTextos({ lengua, children }: { lengua: Lengua; children: ReactNode }) {
  const valor = useMemo(() => ({ lengua, t: textosDe(lengua) }), [lengua]);
  return <CtxTextos.Provider value={valor}>{children}</CtxTextos.Provider>;
}

/** The nearest provider's language and text function; Spanish outside any provider. */
export const useTextos = (): Textos => useContext(CtxTextos);
