// Draws a tree inside the application provider for a test, and keeps the latest application context.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { Nucleo } from '../../src/core/tipos';
import { ProveedorApp, useApp, type Aplicacion } from '../../src/contexto/ProveedorApp';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Montado {
  raiz: HTMLElement;
  /** The application context as last drawn. */
  app: () => Aplicacion;
  desmontar: () => void;
}

function Sonda({ guardar }: { guardar: (a: Aplicacion) => void }) {
  guardar(useApp());
  return null;
}

/** Draws `hijos` in a provider with `nucleo` and waits for the first library load. */
export async function montar(nucleo: Nucleo, hijos: ReactNode = null): Promise<Montado> {
  const raiz = document.createElement('div');
  document.body.append(raiz);
  let ultima: Aplicacion | null = null;
  const interfaz: Root = createRoot(raiz);
  await act(async () => {
    interfaz.render(
      <ProveedorApp nucleo={nucleo}>
        <Sonda guardar={(a) => (ultima = a)} />
        {hijos}
      </ProveedorApp>,
    );
  });
  return {
    raiz,
    app: () => ultima!,
    desmontar: () => {
      act(() => interfaz.unmount());
      raiz.remove();
    },
  };
}
