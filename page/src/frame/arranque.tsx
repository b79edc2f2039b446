// The page's start-up: the core adapter is loaded and started before anything is drawn.
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { Nucleo } from '../core/tipos';
import { Aplicacion } from './Aplicacion';
import { MARCA_INICIO, MARCA_NUCLEO } from './marcas';
import { ProveedorApp } from '../contexto/ProveedorApp';

export interface ModuloNucleo {
  NucleoNativo: new (opciones: { pruebas?: boolean }) => Nucleo;
}

/** Whether the page address asks for test mode: a query parameter "pruebas", with or without value. */
export const pideModoPruebas = (busqueda: string): boolean => new URLSearchParams(busqueda).has('pruebas');

/** Replaces the root's content with the one start-up failure paragraph. */
export function mostrarFalloArranque(raiz: HTMLElement, error: unknown): void {
  const texto = error instanceof Error ? error.message : String(error);
  raiz.innerHTML =
    '<p style="padding:2rem;font:18px Georgia,serif">No se pudo arrancar el nerith: ' +
    texto.replaceAll('<', '&lt;') +
    '</p>';
}

/**
 * Starts the page inside `raiz`: loads the adapter with `cargar`, starts the core and draws the application.
 * Resolves with the adapter, or with null after showing the failure paragraph.
 */
export async function arrancar(
  raiz: HTMLElement,
  cargar: () => Promise<ModuloNucleo>,
  busqueda: string,
): Promise<Nucleo | null> {
  performance.mark(MARCA_INICIO);
  let interfaz: Root | null = null;
  try {
    interfaz = createRoot(raiz);
    const { NucleoNativo } = await cargar();
    const nucleo = new NucleoNativo({ pruebas: pideModoPruebas(busqueda) });
    await nucleo.iniciar();
    performance.mark(MARCA_NUCLEO);
    window.__tolm = nucleo;
    interfaz.render(
      <StrictMode>
        <ProveedorApp nucleo={nucleo}>
          <Aplicacion />
        </ProveedorApp>
      </StrictMode>,
    );
    return nucleo;
  } catch (error) {
    console.error(error);
    interfaz?.unmount();
    mostrarFalloArranque(raiz, error);
    return null;
  }
}
