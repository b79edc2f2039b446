// The library screen's shelf: the filter and the order it keeps, the cards they leave visible, and how much
// of a long shelf is drawn (a batch at a time, a few cards per frame, only the rows near the view).
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { formatoTamano } from '../componentes/formatos';
import type { Coleccion, Entrada } from '../core/tipos';
import { useApp } from '../contexto/ProveedorApp';
import { fichasVisibles, type Orden } from './estante';
import { useVentanaFilas } from './ventanaFilas';

/** How many cards the shelf draws at a time. */
const TANDA = 24;
/** How many cards of a batch come in per animation frame. */
const POR_CUADRO = 6;

export function useEstante(coleccion: Coleccion | undefined) {
  const { entradas, lengua } = useApp();
  const [filtro, setFiltro] = useState('');
  const [orden, setOrden] = useState<Orden>('reciente');

  // Typing shows at once in the field; the cards follow in a render that gives way to the next keystroke.
  const filtroCards = useDeferredValue(filtro);
  const anteriores = useRef<Entrada[]>([]);
  const visibles = useMemo(() => {
    const nuevas = entradas ? fichasVisibles(entradas, coleccion, filtroCards, orden, lengua) : [];
    // A keystroke that keeps the same cards (another letter of the same word) keeps the same list, so that
    // the shelf stays as it is.
    const previas = anteriores.current;
    return nuevas.length === previas.length && nuevas.every((e, i) => e === previas[i]) ? previas : nuevas;
  }, [entradas, coleccion, filtroCards, orden, lengua]);
  anteriores.current = visibles;

  // Where the shelf stands (the batches asked for, the cards in, the rows measured) belongs to what it
  // shows: another filter, order or collection with other cards starts again from the top; the same cards
  // under another letter of the filter, or the same view reloaded after a change (a card put in a
  // collection, an entry removed), keep it.
  const pedido = `${coleccion?.id ?? ''}\n${orden}\n${lengua}\n${filtroCards}`;
  const cartas = useMemo(() => visibles.map((e) => e.id).join('\n'), [visibles]);
  const [lugar, setLugar] = useState({ pedido, cartas, lista: 0 });
  const lista = lugar.pedido !== pedido && lugar.cartas !== cartas ? lugar.lista + 1 : lugar.lista;
  if (lugar.pedido !== pedido || lugar.cartas !== cartas) setLugar({ pedido, cartas, lista });

  // A long shelf is drawn a batch at a time: the next batch when the end of the shelf comes near the view.
  // Typing in the filter then redraws one batch, whatever the size of the library.
  const [tanda, setTanda] = useState({ lista, hasta: TANDA });
  if (tanda.lista !== lista) setTanda({ lista, hasta: TANDA });
  // How many cards have been asked for: never more than the list holds.
  const hasta = Math.min(tanda.lista === lista ? tanda.hasta : TANDA, visibles.length);
  // A new batch comes in `POR_CUADRO` cards per animation frame: drawing and laying out a whole batch in
  // one frame made a frame several times too long on a long shelf.
  const [montadas, setMontadas] = useState({ lista, n: TANDA });
  const n = Math.min(montadas.lista === lista ? montadas.n : TANDA, hasta);
  useEffect(() => {
    if (n >= hasta || typeof requestAnimationFrame === 'undefined') {
      if (n !== hasta) setMontadas({ lista, n: hasta });
      return;
    }
    const cuadro = requestAnimationFrame(() => setMontadas({ lista, n: Math.min(n + POR_CUADRO, hasta) }));
    return () => cancelAnimationFrame(cuadro);
  }, [lista, n, hasta]);
  const lleno = n >= hasta;
  const centinela = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = centinela.current;
    // The next batch is asked for once the last one is all in.
    if (!el || !lleno) return;
    const mas = () => setTanda((t) => (t.lista === lista ? { lista, hasta: t.hasta + TANDA } : t));
    if (typeof IntersectionObserver === 'undefined') {
      mas();
      return;
    }
    // A new observer for every batch reports at once whether the end is still in sight. The shelf scrolls
    // on its own; where it does not (it grows with its cards), the window does.
    const estante = el.closest('.estante');
    const observador = new IntersectionObserver((vistos) => vistos.some((v) => v.isIntersecting) && mas(), {
      root: estante && estante.scrollHeight > estante.clientHeight ? estante : null,
      rootMargin: '0px 0px 400px 0px',
    });
    observador.observe(el);
    return () => observador.disconnect();
  }, [lista, hasta, lleno]);

  // Of the cards that have come in, only the rows near the view are drawn.
  const rejilla = useRef<HTMLDivElement>(null);
  const ventana = useVentanaFilas(rejilla, n, lista);
  const primeraFicha = Math.min(n, ventana.primera * ventana.columnas);
  const finFichas = ventana.alFinal ? n : Math.min(n, ventana.ultima * ventana.columnas);
  // A card that has come in once comes back into view without its entrance; another list enters anew.
  const asentadas = useRef({ lista, ids: new Set<string>() });
  if (asentadas.current.lista !== lista) asentadas.current = { lista, ids: new Set() };
  const asentar = useCallback((id: string) => void asentadas.current.ids.add(id), []);

  // Number formats are slow to make: each size is written once per library load, not on every keystroke.
  const tamanos = useMemo(() => new Map((entradas ?? []).map((e) => [e.id, formatoTamano(e.bytes, lengua)])), [entradas, lengua]);

  return {
    filtro,
    setFiltro,
    orden,
    setOrden,
    /** The filter the cards show, a render behind the field while typing. */
    filtroCards,
    visibles,
    /** The cards drawn, from `primeraFicha` of `visibles`, with the space of the rows left out. */
    dibujadas: visibles.slice(primeraFicha, finFichas),
    primeraFicha,
    antes: ventana.antes,
    despues: ventana.despues,
    rejilla,
    /** The mark at the end of the cards asked for, shown while the list holds more. */
    centinela: hasta < visibles.length ? centinela : null,
    asentadas: asentadas.current.ids,
    asentar,
    tamanos,
  };
}

/** The shelf: its cards, their filter and order, and how much of it is drawn. */
export type Estante = ReturnType<typeof useEstante>;
