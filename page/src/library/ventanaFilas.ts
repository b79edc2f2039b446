// Which rows of the shelf's grid are drawn: those near the view. The rows above and below keep their
// height as space at the grid's top and bottom, so the shelf scrolls as if every card were there, and the
// page holds a few dozen cards however long the shelf is.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** The height of a row not yet measured, the gap below it included. */
export const ALTO_SUPUESTO = 170;

/** The rows drawn: from `primera` up to but not including `ultima`, and the space left above and below. */
export interface Tramo {
  primera: number;
  ultima: number;
  antes: number;
  despues: number;
}

/**
 * The rows of `filas` that meet the band from `desde` to `hasta` (pixels from the grid's top), where
 * `alto(f)` is row f's height with the gap below it. At least one row is drawn while there is any.
 */
export function tramoVisible(filas: number, alto: (f: number) => number, desde: number, hasta: number): Tramo {
  let y = 0;
  let primera = -1;
  let ultima = filas;
  let antes = 0;
  for (let f = 0; f < filas; f += 1) {
    const h = alto(f);
    if (primera < 0 && y + h > desde) {
      primera = f;
      antes = y;
    }
    if (primera >= 0 && y >= hasta) {
      ultima = f;
      break;
    }
    y += h;
  }
  if (primera < 0) {
    // The band lies below every row: the last one is drawn.
    if (filas === 0) return { primera: 0, ultima: 0, antes: 0, despues: 0 };
    primera = filas - 1;
    antes = y - alto(primera);
  }
  ultima = Math.max(ultima, primera + 1);
  let despues = 0;
  for (let f = ultima; f < filas; f += 1) despues += alto(f);
  return { primera, ultima, antes, despues };
}

/** The grid's number of columns, as laid out: one where the page has no layout. */
function columnasDe(estilo: CSSStyleDeclaration): number {
  const pistas = estilo.gridTemplateColumns.trim();
  return pistas && pistas !== 'none' ? Math.max(1, pistas.split(/\s+/).length) : 1;
}

const pixeles = (texto: string) => {
  const v = Number.parseFloat(texto);
  return Number.isFinite(v) ? v : 0;
};

export interface VentanaFilas extends Tramo {
  columnas: number;
  /** Whether the window reaches the last card: cards added at the end are then drawn too. */
  alFinal: boolean;
}

interface Estado extends VentanaFilas {
  clave: unknown;
}

const TODO = (clave: unknown): Estado => ({ clave, primera: 0, ultima: 0, antes: 0, despues: 0, columnas: 1, alFinal: true });

/**
 * The window of rows of `rejilla`, a grid of `cuantas` cards, one element per card. `clave` names the list
 * of cards: another list starts again from its first cards, with no heights known.
 * The window follows the view: scrolling anywhere above the grid, the window's size, the grid's own size
 * and each new card. Until the grid is laid out every card is drawn. When the card holding the focus is
 * left out, the shelf (the grid's ".estante" ancestor, which must be focusable) takes the focus.
 */
export function useVentanaFilas(rejilla: RefObject<HTMLElement | null>, cuantas: number, clave: unknown): VentanaFilas {
  const [estado, setEstado] = useState<Estado>(() => TODO(clave));
  // Another list starts at its first row with as many rows as the last window held, which the view most
  // often fits: the measuring after the drawing then seldom asks for a second one.
  const actual: Estado =
    estado.clave === clave
      ? estado
      : estado.alFinal && estado.primera === 0
        ? TODO(clave)
        : { ...estado, clave, primera: 0, ultima: estado.ultima - estado.primera, antes: 0, despues: 0, alFinal: false };
  // What the last drawing showed, for the measuring that follows it.
  const dibujado = useRef({ ...actual, cuantas });
  dibujado.current = { ...actual, cuantas };
  const alturas = useRef({ clave, columnas: 0, filas: new Map<number, number>() });

  const recalcular = useCallback(() => {
    const el = rejilla.current;
    if (!el) return;
    const caja = el.getBoundingClientRect();
    const visto = dibujado.current;
    if (caja.width === 0 && caja.height === 0) {
      // Not laid out (hidden, or no layout at all): every card.
      if (!visto.alFinal || visto.primera !== 0) setEstado(TODO(visto.clave));
      return;
    }
    const estilo = getComputedStyle(el);
    const columnas = columnasDe(estilo);
    const medidas = alturas.current;
    if (medidas.clave !== visto.clave || medidas.columnas !== columnas) {
      alturas.current = { clave: visto.clave, columnas, filas: new Map() };
    }
    const filasMedidas = alturas.current.filas;
    // The rows drawn now are measured: a row runs from its first card's top to the next row's top, the
    // last one to its bottom and the gap below it. Only rows drawn with the columns counted now. Layout
    // offsets, not boxes on screen: a card coming in or under the pointer is moved by a transform.
    if (visto.columnas === columnas) {
      const hueco = pixeles(estilo.rowGap);
      const cartas = el.children as HTMLCollectionOf<HTMLElement>;
      for (let k = 0; k < cartas.length; k += columnas) {
        const carta = cartas[k]!;
        const siguiente = cartas[k + columnas];
        const alto = siguiente ? siguiente.offsetTop - carta.offsetTop : carta.offsetHeight + hueco;
        if (alto > 0) filasMedidas.set(visto.primera + k / columnas, alto);
      }
    }
    let suma = 0;
    for (const h of filasMedidas.values()) suma += h;
    const supuesto = filasMedidas.size ? suma / filasMedidas.size : ALTO_SUPUESTO;
    const alto = (f: number) => filasMedidas.get(f) ?? supuesto;

    // The band in view: the part of the window's view that the shelf's own box leaves visible, widened by
    // half a view (at least 300 pixels) above and below, in pixels from the grid's first row.
    const marco = el.closest('.estante')?.getBoundingClientRect();
    const arriba = Math.max(0, marco ? marco.top : 0);
    const abajo = Math.min(window.innerHeight, marco ? marco.bottom : window.innerHeight);
    const margen = Math.max(300, (abajo - arriba) / 2);
    const origen = caja.top + pixeles(estilo.paddingTop) - visto.antes;
    const filas = Math.ceil(visto.cuantas / columnas);
    const t = tramoVisible(filas, alto, arriba - origen - margen, abajo - origen + margen);
    const nuevo: Estado = {
      clave: visto.clave,
      ...t,
      antes: Math.round(t.antes),
      despues: Math.round(t.despues),
      columnas,
      alFinal: t.ultima >= filas,
    };
    // The card holding the focus is about to be left out: the focus goes to the shelf, which goes on taking
    // the keys that scroll it (on the page's body they would move nothing).
    const activo = document.activeElement;
    if (activo && activo !== el && el.contains(activo) && visto.columnas === columnas) {
      const k = [...el.children].findIndex((c) => c.contains(activo));
      const fila = visto.primera + Math.floor(k / columnas);
      if (k >= 0 && (fila < nuevo.primera || (!nuevo.alFinal && fila >= nuevo.ultima))) {
        el.closest<HTMLElement>('.estante')?.focus({ preventScroll: true });
      }
    }
    if (
      nuevo.primera !== visto.primera ||
      nuevo.ultima !== visto.ultima ||
      nuevo.antes !== visto.antes ||
      nuevo.despues !== visto.despues ||
      nuevo.columnas !== visto.columnas ||
      nuevo.alFinal !== visto.alFinal
    ) {
      setEstado(nuevo);
    }
  }, [rejilla]);

  // The grid watched for changes of its size that no event reports (a panel opened beside the shelf,
  // fonts arriving): it can be another element after a drawing.
  const vigilada = useRef<{ el: Element | null; observador: ResizeObserver | null }>({ el: null, observador: null });

  // After every drawing: what was drawn is measured, and the window set again where it moved.
  useLayoutEffect(() => {
    recalcular();
    const v = vigilada.current;
    if (v.observador && v.el !== rejilla.current) {
      if (v.el) v.observador.unobserve(v.el);
      v.el = rejilla.current;
      if (v.el) v.observador.observe(v.el);
    }
  });

  useEffect(() => {
    let cuadro = 0;
    const pedir = (ev?: Event) => {
      const el = rejilla.current;
      // Scrolling elsewhere (a panel's own list) does not move the shelf.
      if (ev && el && ev.target instanceof Node && ev.target !== document && !ev.target.contains(el)) return;
      if (!cuadro) {
        cuadro = requestAnimationFrame(() => {
          cuadro = 0;
          recalcular();
        });
      }
    };
    const v = vigilada.current;
    v.observador = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => pedir());
    v.el = rejilla.current;
    if (v.el) v.observador?.observe(v.el);
    document.addEventListener('scroll', pedir, { capture: true, passive: true });
    window.addEventListener('resize', pedir);
    return () => {
      document.removeEventListener('scroll', pedir, { capture: true });
      window.removeEventListener('resize', pedir);
      v.observador?.disconnect();
      v.observador = null;
      v.el = null;
      cancelAnimationFrame(cuadro);
    };
  }, [rejilla, recalcular]);

  return actual;
}
