// An area of the page that can fail apart from the rest: a screen or a lazily loaded panel, dialog or
// player. While its chunk loads it shows `espera`; when it throws while drawing (or its chunk cannot be
// loaded) it shows the error state, with the failure's text and a way to try again, instead of leaving
// the window blank. A new `clave` (another document, another route) clears the error. `Cargando` is the
// loading text a screen shows meanwhile; `perezoso` makes a component of a chunk loaded on demand whose
// failed load is asked for again on retry (at a fresh address, core/trozos.ts).
import { Component, lazy, Suspense, type ComponentType, type ErrorInfo, type ReactNode } from 'react';
import { FalloCarga, trozoSinArreglo } from '../core/trozos';
import { TextoFallo } from './TextoFallo';
import { useTextos } from '../contexto/ProveedorTextos';

// What makes each failed chunk be asked for again the next time its component draws.
const cargasFallidas = new Set<() => void>();

/** Lets every chunk that failed to load be asked for again: an area's retry, or an area drawn anew. */
export function reintentarCargas(): void {
  const fallidas = [...cargasFallidas];
  cargasFallidas.clear();
  for (const olvidar of fallidas) olvidar();
}

/**
 * A component whose code is the chunk `cargar` loads the first time it draws, as `lazy` makes one. `lazy`
 * keeps a failed load for good, so that a retry would show the same failure without asking again: here
 * a failed load is dropped when an area retries (`reintentarCargas`), and the next drawing loads anew.
 */
export function perezoso<P extends object>(cargar: () => Promise<ComponentType<P>>): ComponentType<P> {
  const nuevo = () =>
    lazy(() =>
      cargar().then(
        (componente) => ({ default: componente }),
        (fallo: unknown) => {
          cargasFallidas.add(() => (actual = nuevo()));
          throw fallo instanceof FalloCarga ? fallo : new FalloCarga(fallo);
        },
      ),
    );
  let actual = nuevo();
  return function Perezoso(props: P) {
    const Cargado = actual;
    return <Cargado {...props} />;
  };
}

export interface PropsCarga {
  children?: ReactNode;
  /** What shows while the chunk loads; nothing when not given. */
  espera?: ReactNode;
  /** Clears a shown error when it changes. */
  clave?: unknown;
}

interface EstadoCarga {
  error: { fallo: unknown } | null;
}

/**
 * The error state of an area: what failed (`titulo`, else the general text), why in the interface language
 * (a chunk that could not be loaded, whatever the engine said; else worded from the failure's code), with the
 * engine's or the program's own text as a detail under it (`verFallo`), and the retry button.
 */
export function VistaError({ fallo, alReintentar, titulo }: { fallo: unknown; alReintentar: () => void; titulo?: string }) {
  const { t } = useTextos();
  return (
    <div className="vacio" role="alert">
      <p>{titulo ?? t('error')}</p>
      <p>
        <TextoFallo fallo={fallo} />
      </p>
      <button type="button" className="boton chico" onClick={alReintentar}>
        {t('reintentar')}
      </button>
    </div>
  );
}

export class Carga extends Component<PropsCarga, EstadoCarga> {
  override state: EstadoCarga = { error: null };

  static getDerivedStateFromError(fallo: unknown): EstadoCarga {
    return { error: { fallo } };
  }

  override componentDidCatch(fallo: unknown, info: ErrorInfo): void {
    console.error(fallo, info.componentStack);
  }

  override componentDidUpdate(previas: PropsCarga): void {
    if (this.state.error && previas.clave !== this.props.clave) this.reintentar();
  }

  reintentar = (): void => {
    // A chunk that failed even at a fresh address, with the chunks it imports read anew, needs a module the
    // engine keeps as failed: only the page loaded again (at the same route, in the address) loads it.
    if (trozoSinArreglo()) {
      location.reload();
      return;
    }
    reintentarCargas();
    this.setState({ error: null });
  };

  override render(): ReactNode {
    if (this.state.error) return <VistaError fallo={this.state.error.fallo} alReintentar={this.reintentar} />;
    return <Suspense fallback={this.props.espera ?? null}>{this.props.children}</Suspense>;
  }
}

/** What a screen shows while it loads: the loading text, announced. */
export function Cargando() {
  const { t } = useTextos();
  return (
    <div className="vacio" role="status">
      {t('cargando')}
    </div>
  );
}
