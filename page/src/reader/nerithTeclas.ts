// The reader screen's keys and swipes: a key pressed anywhere in the window, mapped to its action by
// `accionDeTecla`, and a swipe on the text pane that turns the page. The listener is added once and
// removed with the screen; it always runs the actions of the latest drawing.
import { useEffect, useRef, type MutableRefObject, type TouchEvent } from 'react';
import { accionDeTecla, direccionDeslizar, type AccionTecla, type Toque } from './lector';

/** 15. Keys: `alTecla` is called with each action, as given in the latest drawing. */
export function useTeclas(temporal: boolean, alTecla: (accion: AccionTecla) => void) {
  const accion = useRef(alTecla);
  accion.current = alTecla;
  const grabacion = useRef(temporal);
  grabacion.current = temporal;
  useEffect(() => {
    const escuchar = (e: KeyboardEvent) => {
      const r = accionDeTecla(e, grabacion.current);
      if (!r) return;
      if (r.cancelar) e.preventDefault();
      accion.current(r.accion);
    };
    addEventListener('keydown', escuchar);
    return () => removeEventListener('keydown', escuchar);
  }, []);
}

/** 16. Swipes on the text pane: a move of one unit from the position most recently asked for. */
export function useDeslizar(ultima: MutableRefObject<number>, irAUnidad: (n: number) => void) {
  const toque = useRef<Toque | null>(null);
  const alEmpezarToque = (e: TouchEvent) => {
    const p = e.touches[0];
    toque.current = p ? { x: p.clientX, y: p.clientY, t: e.timeStamp } : null;
  };
  const alAcabarToque = (e: TouchEvent) => {
    const p = e.changedTouches[0];
    const inicio = toque.current;
    toque.current = null;
    if (!p) return;
    const seleccion = getSelection()?.toString() ?? '';
    const d = direccionDeslizar(inicio, { x: p.clientX, y: p.clientY, t: e.timeStamp }, seleccion.length > 0);
    if (d !== 0) irAUnidad(ultima.current + d);
  };
  return { alEmpezarToque, alAcabarToque };
}
