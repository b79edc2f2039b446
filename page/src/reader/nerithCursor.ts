// The reader's caret in the text pane, for a reader without a mouse: once the pane holds the keyboard's
// focus, a caret stands at the first line in view, and the caret keys (see cursor.ts) move it or stretch a
// selection from it through the web view's own Selection.modify; the selection then shows its bubble as one
// made with the mouse does. The web view draws no caret in text that cannot be edited, so the pane draws
// its own while it has the focus by keyboard. The caret never leaves the unit's text.
import { useCallback, useEffect, useState, type FocusEvent, type KeyboardEvent, type RefObject } from 'react';
import { devolverFoco } from '../componentes/foco';
import { movimientoCursor } from './cursor';
import { rangoEnTexto } from './seleccion';

/** Where the caret is drawn, in the pane's own coordinates (it scrolls with the text). */
export interface LugarCursor {
  x: number;
  y: number;
  alto: number;
}

const articuloDe = (panel: HTMLElement | null): HTMLElement | null => panel?.querySelector<HTMLElement>('article[data-unidad]') ?? null;

/** Whether the pane has the focus as the keyboard gives it (not a click's). */
function focoDeTeclado(panel: HTMLElement): boolean {
  if (document.activeElement !== panel) return false;
  try {
    return panel.matches(':focus-visible');
  } catch {
    return true; // a web view without the pseudo-class
  }
}

/** The caret's point: the selection's end that moves. */
function rectanguloDe(sel: Selection): DOMRect | null {
  if (!sel.focusNode) return null;
  const r = document.createRange();
  r.setStart(sel.focusNode, sel.focusOffset);
  r.collapse(true);
  const caja = r.getClientRects()[0] ?? r.getBoundingClientRect();
  return caja.height > 0 ? caja : null;
}

/** Puts the caret at the start of the first piece of the unit's text in view (the first piece when none is). */
function colocarCursor(panel: HTMLElement, articulo: HTMLElement): boolean {
  const piezas = [...articulo.querySelectorAll<HTMLElement>('[data-o]')];
  const arriba = panel.getBoundingClientRect().top;
  const pieza = piezas.find((p) => p.getBoundingClientRect().bottom > arriba) ?? piezas[0];
  const texto = pieza?.firstChild;
  const sel = getSelection();
  if (!texto || !sel) return false;
  sel.collapse(texto, 0);
  return true;
}

/** Scrolls the pane the least that shows the caret's line. */
function revelar(panel: HTMLElement, caja: DOMRect) {
  const vista = panel.getBoundingClientRect();
  const margen = Math.min(24, vista.height / 4);
  if (caja.bottom > vista.bottom - margen) panel.scrollBy({ top: caja.bottom - vista.bottom + margen, behavior: 'instant' });
  else if (caja.top < vista.top + margen) panel.scrollBy({ top: caja.top - vista.top - margen, behavior: 'instant' });
}

export function useCursorTexto(panelTexto: RefObject<HTMLElement | null>, unidadId: string | null) {
  const [lugar, setLugar] = useState<LugarCursor | null>(null);

  const medir = useCallback(() => {
    const panel = panelTexto.current;
    const sel = getSelection();
    const articulo = articuloDe(panel);
    if (!panel || !sel || !articulo || !sel.isCollapsed || !focoDeTeclado(panel) || !articulo.contains(sel.focusNode)) {
      setLugar(null);
      return;
    }
    const caja = rectanguloDe(sel);
    const vista = panel.getBoundingClientRect();
    setLugar(caja && { x: caja.left - vista.left + panel.scrollLeft, y: caja.top - vista.top + panel.scrollTop, alto: caja.height });
  }, [panelTexto]);

  useEffect(() => {
    document.addEventListener('selectionchange', medir);
    addEventListener('resize', medir);
    return () => {
      document.removeEventListener('selectionchange', medir);
      removeEventListener('resize', medir);
    };
  }, [medir]);

  /** Puts the caret in the unit's text when the selection is not there yet; answers whether it is there. */
  const asegurar = useCallback((): boolean => {
    const panel = panelTexto.current;
    const articulo = articuloDe(panel);
    if (!panel || !articulo) return false;
    const sel = getSelection();
    if (sel && sel.rangeCount > 0 && articulo.contains(sel.anchorNode) && articulo.contains(sel.focusNode)) return true;
    return colocarCursor(panel, articulo);
  }, [panelTexto]);


  const alFoco = useCallback(
    (e: FocusEvent<HTMLElement>) => {
      if (e.target !== e.currentTarget || !focoDeTeclado(e.currentTarget)) return;
      asegurar();
      medir();
    },
    [asegurar, medir],
  );

  /** A key pressed on the pane itself (not on a passage's button inside it). */
  const alTecla = useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      const panel = e.currentTarget;
      if (e.target !== panel) return;
      const m = movimientoCursor(e);
      const sel = getSelection();
      if (!m || !sel || typeof sel.modify !== 'function' || !asegurar()) return;
      e.preventDefault();
      e.stopPropagation();
      const articulo = articuloDe(panel)!;
      const antes = [sel.anchorNode!, sel.anchorOffset, sel.focusNode!, sel.focusOffset] as const;
      sel.modify(m.alterar, m.direccion, m.paso);
      // Past the unit's first or last line: the caret stays where it was.
      if (!articulo.contains(sel.focusNode)) sel.setBaseAndExtent(...antes);
      const caja = rectanguloDe(sel);
      if (caja) revelar(panel, caja);
      medir();
    },
    [asegurar, medir],
  );

  /** Puts the caret at the first line in view, when the pane has the focus by keyboard. */
  const alPrincipio = useCallback(() => {
    const panel = panelTexto.current;
    const articulo = articuloDe(panel);
    if (panel && articulo && focoDeTeclado(panel)) colocarCursor(panel, articulo);
    medir();
  }, [panelTexto, medir]);

  /** The range of the unit's text from `desde` to `hasta` (UTF-16 offsets) as the pane shows it, or null. */
  const rango = useCallback(
    (desde: number, hasta: number): Range | null => {
      const articulo = articuloDe(panelTexto.current);
      return articulo && rangoEnTexto(articulo, desde, hasta);
    },
    [panelTexto],
  );

  /**
   * Gives the focus back to the pane (the main content without one) with the selection `s` (the bubble's)
   * selected again, or with the caret at its end: the web view dropped the selection when the focus left the
   * text.
   */
  const volver = useCallback(
    (s: { desde: number; hasta: number } | null, seleccionada: boolean) => {
      const panel = panelTexto.current;
      devolverFoco(panel);
      if (!panel || document.activeElement !== panel) return;
      const r = s && rango(s.desde, s.hasta);
      const sel = getSelection();
      if (!r || !sel) return;
      if (seleccionada) sel.setBaseAndExtent(r.startContainer, r.startOffset, r.endContainer, r.endOffset);
      else sel.collapse(r.endContainer, r.endOffset);
      medir();
    },
    [panelTexto, rango, medir],
  );

  // A new unit in a pane that keeps the focus: the caret starts again at its top.
  useEffect(() => {
    if (unidadId) alPrincipio();
  }, [unidadId, alPrincipio]);

  return { lugar, alFoco, alTecla, alSoltarFoco: medir, alPrincipio, rango, volver };
}
