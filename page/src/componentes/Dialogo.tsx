// The modal dialog, on the web view's native dialog element. The owner holds `abierto`; every way of
// closing (the close button, a click on the backdrop, the Escape key) closes the element, whose close
// event calls `alCerrar`. While `bloqueado` is true every one of those is refused: the work in progress
// must not be abandoned by a stray key. Once closed (or gone with its owner), the focus returns to what had
// it when the dialog opened, else to the screen's main content.
import { useEffect, useRef, type KeyboardEvent, type MutableRefObject, type MouseEvent, type ReactNode } from 'react';
import { useTextos } from '../contexto/ProveedorTextos';
import { devolverFoco, focoSuelto } from './foco';
import { IconoCerrar } from './iconos';

export interface PropsDialogo {
  titulo: ReactNode;
  abierto: boolean;
  /** Called whenever the element closes; the owner then sets `abierto` to false. */
  alCerrar: () => void;
  children?: ReactNode;
  /** The foot, where the screens put their buttons. */
  pie?: ReactNode;
  /** The width in pixels, at most the window's width less 32. */
  ancho?: number;
  /** Refuses every close by the user while true (a running job). */
  bloqueado?: boolean;
  /**
   * Where the focus goes once the dialog closes, when what opened it is gone by then (the selection bubble's
   * button): else back to what had the focus when it opened.
   */
  volverA?: () => Element | null;
}

/** Where the focus goes once the dialog closes, and what had it when the dialog opened. */
interface Vuelta {
  destino: Element | null;
  antes: Element | null;
}

/**
 * Gives the focus to the place noted on opening, when it was left nowhere (on the body, inside the closed
 * dialog) or where the web view itself put it back (what had it before); once per opening.
 */
function devolver(vuelta: MutableRefObject<Vuelta | null>, dialogo: HTMLDialogElement | null) {
  const v = vuelta.current;
  if (v === null) return;
  vuelta.current = null;
  const activo = document.activeElement;
  if (focoSuelto() || dialogo?.contains(activo) || activo === v.antes) devolverFoco(v.destino);
}

export function Dialogo({ titulo, abierto, alCerrar, children, pie, ancho, bloqueado = false, volverA }: PropsDialogo) {
  const { t } = useTextos();
  const ref = useRef<HTMLDialogElement>(null);
  const alCerrarRef = useRef(alCerrar);
  alCerrarRef.current = alCerrar;
  const volverARef = useRef(volverA);
  volverARef.current = volverA;
  // Where the focus goes back to, noted when the dialog opens.
  const previo = useRef<Vuelta | null>(null);

  // The element follows `abierto` only when it changes. Opening moves the focus to the dialog's first
  // control, or to the content's field marked `data-autofoco` (the web view cannot focus a field of a
  // dialog that is not yet open, so React's own `autoFocus` comes too early).
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (abierto && !d.open) {
      const antes = document.activeElement;
      previo.current = { destino: volverARef.current?.() ?? antes, antes };
      d.showModal();
      d.querySelector<HTMLElement>('[data-autofoco]')?.focus();
    } else if (!abierto) {
      if (d.open) d.close();
      devolver(previo, d);
    }
  }, [abierto]);
  // An owner that takes the dialog away with itself closes it too.
  useEffect(() => () => devolver(previo, null), []);

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    const alCerrarse = () => alCerrarRef.current();
    d.addEventListener('close', alCerrarse);
    return () => d.removeEventListener('close', alCerrarse);
  }, []);

  const cerrar = () => {
    if (!bloqueado && ref.current?.open) ref.current.close();
  };

  const alTecla = (e: KeyboardEvent<HTMLDialogElement>) => {
    if (e.key !== 'Escape') return;
    // Closed here rather than by the web view, so that the lock holds whatever the engine does.
    e.preventDefault();
    cerrar();
  };

  const alPulsar = (e: MouseEvent<HTMLDialogElement>) => {
    if (e.target === e.currentTarget) cerrar(); // the backdrop
  };

  return (
    <dialog
      ref={ref}
      aria-labelledby="dialogo-titulo"
      aria-busy={bloqueado || undefined}
      style={ancho ? { width: `min(${ancho}px, calc(100vw - 32px))` } : undefined}
      onKeyDown={alTecla}
      onCancel={(e) => {
        e.preventDefault();
        cerrar();
      }}
      onClick={alPulsar}
    >
      {abierto && (
        <>
          <div className="dialogo-cabeza">
            <h2 id="dialogo-titulo">{titulo}</h2>
            <button type="button" className="icono" aria-label={t('cerrar')} disabled={bloqueado} onClick={cerrar}>
              <IconoCerrar />
            </button>
          </div>
          <div className="dialogo-cuerpo">{children}</div>
          {pie !== undefined && pie !== null && <div className="dialogo-pie">{pie}</div>}
        </>
      )}
    </dialog>
  );
}
