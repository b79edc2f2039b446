// The bubble over a selection in the text pane (cite it, highlight it, add a note) and the note dialog. By
// keyboard the bubble is a toolbar: Tab from the text pane reaches its buttons, the arrows, Home and End move
// among them, Tab past either end and Escape go back to the text (Escape closing the bubble).
import { useState, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import { Dialogo } from '../componentes/Dialogo';
import { moverEnGrupo } from '../componentes/foco';
import { IconoCita } from '../componentes/iconos';
import { useAvisarFallo } from '../contexto/fallos';
import { useTextos } from '../contexto/ProveedorTextos';
import type { Seleccion } from './seleccion';

// A press on a bubble button must not take the selection away.
const conservar = (e: MouseEvent) => e.preventDefault();

export function BurbujaSeleccion({
  seleccion,
  alCitar,
  alSubrayar,
  alNota,
  alVolver,
  alCerrar,
  ref,
}: {
  seleccion: Seleccion;
  alCitar: () => void;
  alSubrayar: () => void;
  alNota: () => void;
  /** Gives the focus back to the text pane, with the selection selected again or the caret at its end. */
  alVolver: (seleccionada: boolean) => void;
  /** Closes the bubble (Escape). */
  alCerrar: () => void;
  ref?: RefObject<HTMLDivElement | null>;
}) {
  const { t } = useTextos();
  const alTecla = (e: KeyboardEvent<HTMLDivElement>) => {
    const botones = [...e.currentTarget.querySelectorAll('button')];
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      alCerrar();
      alVolver(false);
    } else if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
      const fuera = e.shiftKey ? botones[0] : botones[botones.length - 1];
      if (e.target !== fuera) return;
      e.preventDefault();
      alVolver(true);
    } else {
      moverEnGrupo(e, botones, 'horizontal');
    }
  };
  return (
    <div
      ref={ref}
      className="burbuja-seleccion"
      role="toolbar"
      aria-label={t('citarSeleccion')}
      style={{ left: Math.max(8, seleccion.x - 150), top: Math.max(8, seleccion.y - 48) }}
      onKeyDown={alTecla}
    >
      <button type="button" onMouseDown={conservar} onClick={alCitar}>
        <IconoCita />
        {t('citarSeleccion')}
      </button>
      <button type="button" onMouseDown={conservar} onClick={alSubrayar}>
        {t('subrayar')}
      </button>
      <button type="button" onMouseDown={conservar} onClick={alNota}>
        {t('nota')}
      </button>
    </div>
  );
}

/** The note dialog for a pending selection; `alGuardar` gets the trimmed note, none when it is empty. */
export function DialogoNota({
  seleccion,
  alCerrar,
  alGuardar,
  volverA,
}: {
  seleccion: Seleccion | null;
  alCerrar: () => void;
  alGuardar: (nota: string | undefined) => Promise<unknown>;
  /** Where the focus goes once the dialog closes: the bubble's button that opened it is gone by then. */
  volverA: () => Element | null;
}) {
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const [texto, setTexto] = useState('');
  const [abiertaPara, setAbiertaPara] = useState<Seleccion | null>(null);
  // A new pending selection starts with an empty note.
  if (seleccion !== abiertaPara) {
    setAbiertaPara(seleccion);
    setTexto('');
  }
  const guardar = () => {
    const nota = texto.trim();
    // Closed only once saved: a failed save keeps the dialog and its text.
    alGuardar(nota || undefined).then(alCerrar, (e: unknown) => avisarFallo(e, t('falloGuardarNota')));
  };
  return (
    <Dialogo
      titulo={t('nota')}
      abierto={seleccion !== null}
      alCerrar={alCerrar}
      volverA={volverA}
      pie={
        <>
          <button type="button" className="boton fantasma" onClick={alCerrar}>
            {t('cancelar')}
          </button>
          <button type="button" className="boton" onClick={guardar}>
            {t('guardar')}
          </button>
        </>
      }
    >
      {seleccion && (
        <blockquote style={{ margin: '0 0 12px', paddingLeft: 12, fontStyle: 'italic', borderLeft: '2px solid var(--amarillo)' }}>{seleccion.texto}</blockquote>
      )}
      <label htmlFor="texto-nota" className="oculto-visual">
        {t('escribirNota')}
      </label>
      <textarea id="texto-nota" className="campo" rows={4} data-autofoco placeholder={t('escribirNota')} value={texto} onChange={(e) => setTexto(e.target.value)} />
    </Dialogo>
  );
}
