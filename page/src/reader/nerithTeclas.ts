// The reader screen's keys and swipes: a key pressed anywhere in the window, mapped to its action by
// `accionDeTecla`, the page turns those keys ask for (see turnos.ts), and a swipe on the text pane that turns
// the page. The listener is added once and removed with the screen; it always runs the actions of the latest
// drawing.
import { useEffect, useRef, type MutableRefObject, type TouchEvent } from 'react';
import { accionDeTecla, direccionDeslizar, type AccionTecla, type Toque } from './lector';
import { TurnosDePagina } from './turnos';

/** 15. Keys: `alTecla` is called with each action and its key's event, as given in the latest drawing. */
export function useTeclas(temporal: boolean, alTecla: (accion: AccionTecla, e: KeyboardEvent) => void) {
  const accion = useRef(alTecla);
  accion.current = alTecla;
  const grabacion = useRef(temporal);
  grabacion.current = temporal;
  useEffect(() => {
    const escuchar = (e: KeyboardEvent) => {
      const r = accionDeTecla(e, grabacion.current);
      if (!r) return;
      if (r.cancelar) e.preventDefault();
      accion.current(r.accion, e);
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

/**
 * The page turns of the keys (see turnos.ts): `irAUnidad` draws a turn. A turn waiting goes with the screen.
 */
export function useTurnosPorTecla(ultima: MutableRefObject<number>, irAUnidad: (n: number) => void) {
  const ir = useRef(irAUnidad);
  ir.current = irAUnidad;
  const turnos = useRef<TurnosDePagina | null>(null);
  turnos.current ??= new TurnosDePagina((n) => ir.current(n));
  useEffect(() => () => turnos.current?.parar(), []);
  return {
    /** Where the keys have asked to go: the turn waiting, else the position most recently asked for. */
    destino: () => turnos.current!.pendiente ?? ultima.current,
    /** A turn to `n` asked by the key press `e` (its time is when the key was pressed, never later than now). */
    pedir: (n: number, e: KeyboardEvent) => turnos.current!.pedir(n, Math.min(e.timeStamp, performance.now())),
  };
}
