// The reader screen's units and fragments: opening the document, the window of units around the position
// (kept in a cache, so a move to a unit it holds shows at once), the neighbours' images loaded ahead, and
// for the unit shown its fragments, its position remembered after a while and the time from opening to the
// first text. Every request is dropped when its answer comes too late.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useRespuesta, valorDe } from '../componentes/respuesta';
import type { Fragment, Unit } from '../core/tipos';
import { codigoDeFallo, FalloNucleo, parametrosDeImportacion } from '../core/fallo';
import { falloMostrado, type FalloMostrado } from '../contexto/avisos';
import { useAvisarFalloDe } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { CacheUnidades, totalDe, ventanaDe } from './lector';
import { referenciaImagen } from './PaginaFacsimil';

export const MARCA_ABRIR = 'tolm:abrir';
export const MARCA_ABIERTO = 'tolm:abierto';
export const MEDIDA_APERTURA = 'tolm:apertura';
/** How long a unit must stay in view before its position is remembered, in milliseconds. */
export const ESPERA_RECORDAR = 600;
/**
 * How often, at most, a document that another program holds (`en_uso_por_otro`: the program answers at once, and
 * has told that program to let go) is asked for again while the screen says so, in milliseconds: each ask waits in
 * the program for that program to let go (a few seconds at most, `esperar`), and the next begins no sooner than
 * this long after the one before began.
 */
export const ESPERA_FICHERO_LIBRE = 2000;

/** A failure that says another program holds the document's file: it opens once that program lets go. */
export const enUsoPorOtro = (e: unknown): boolean => codigoDeFallo(e) === 'en_uso_por_otro';

const SIN_FRAGMENTOS: readonly Fragment[] = [];

const cuenta = (nombre: string) => performance.getEntriesByName(nombre, 'mark').length;

/** 1. Opening: the document's summary, or the failure that stops the screen. */
export function useApertura(id: string) {
  const { nucleo, refrescar, ir } = useApp();
  // The failure of a later request of units, which stops the screen too.
  const [errorUnidades, setError] = useState<FalloMostrado | null>(null);
  useEffect(() => {
    performance.mark(MARCA_ABRIR);
    setError(null);
  }, [nucleo, id]);
  const pedido = useRespuesta([nucleo, id], () => nucleo.abrir(id));
  const apertura = pedido.respuesta;
  const resumen = valorDe(apertura, null);
  const falloApertura = apertura !== null && 'fallo' in apertura ? apertura.fallo : null;
  const error = useMemo(() => (falloApertura !== null ? falloMostrado(falloApertura) : errorUnidades), [falloApertura, errorUnidades]);
  const total = totalDe(resumen);
  const temporal = resumen?.document.kind === 'audio' || resumen?.document.kind === 'video';
  const cache = useMemo(() => new CacheUnidades<Unit>(resumen?.ids ?? []), [resumen]);
  // Opens the document again (the screen shows it loading, then the document or the failure): the summary is
  // another, so the units are asked anew too.
  const { pedirOtraVez } = pedido;
  const reintentar = useCallback(() => {
    setError(null);
    pedirOtraVez();
  }, [pedirOtraVez]);
  // A document another program holds is asked for again, quietly, until it opens (then shown, opened again from
  // the program's cache) or fails otherwise (then that failure shows); the failure page stays meanwhile. Each ask
  // waits in the program for that program to let go, so that the document opens the moment it does; the first
  // begins at once.
  const esperandoFichero = id !== '' && falloApertura !== null && enUsoPorOtro(falloApertura);
  useEffect(() => {
    if (!esperandoFichero) return;
    let vigente = true;
    let reloj: ReturnType<typeof setTimeout> | undefined;
    const probar = () => {
      const desde = performance.now();
      nucleo.abrir(id, { esperar: true }).then(
        () => vigente && reintentar(),
        (e: unknown) => {
          if (!vigente) return;
          if (enUsoPorOtro(e)) reloj = setTimeout(probar, Math.max(0, ESPERA_FICHERO_LIBRE - (performance.now() - desde)));
          else reintentar();
        },
      );
    };
    reloj = setTimeout(probar, 0);
    return () => {
      vigente = false;
      clearTimeout(reloj);
    };
  }, [esperandoFichero, nucleo, id, reintentar]);
  // Imports again the file the document was read from, which now holds another version (the program answers
  // "fichero_cambiado" for it), and opens what it holds under the entry that import gives it; a failure of the
  // import stays on the screen.
  const importarDeNuevo = useCallback(
    async (ruta: string) => {
      try {
        const [r] = await nucleo.importar([ruta]);
        if (r?.ok && r.entrada) {
          await refrescar().catch(() => {}); // the library screen says why it could not be read
          ir({ vista: 'leer', id: r.entrada.id });
          return;
        }
        setError(falloMostrado(r?.codigo ? new FalloNucleo(r.error ?? '', r.codigo, parametrosDeImportacion(r)) : new Error(r?.error ?? '')));
      } catch (e) {
        setError(falloMostrado(e));
      }
    },
    [nucleo, refrescar, ir],
  );

  return { resumen, error, setError, total, temporal, cache, reintentar, importarDeNuevo, esperandoFichero };
}

/** A failure that says the document's file no longer holds what the screen shows: the screen stops on it. */
export const ficheroCambiado = (e: unknown): boolean => codigoDeFallo(e) === 'fichero_cambiado';

export type Apertura = ReturnType<typeof useApertura>;

interface Entrada {
  id: string;
  apertura: Apertura;
  posicion: number;
  /** The position most recently asked for, which may run ahead of `posicion`. */
  ultima: MutableRefObject<number>;
  panelTexto: RefObject<HTMLElement | null>;
}

/** 2 to 4. The unit at the position and its fragments. */
export function useUnidades({ id, apertura, posicion, ultima, panelTexto }: Entrada) {
  const { nucleo } = useApp();
  const { resumen, setError, total, temporal, cache } = apertura;
  const avisarFallo = useAvisarFalloDe();
  const [unidadRecibida, setUnidad] = useState<Unit | null>(null);
  // The fragments last shown stay until the next unit's arrive.
  const fragmentosVistos = useRef<readonly Fragment[]>(SIN_FRAGMENTOS);
  // 2.1. A unit the cache holds is shown in the same drawing as the move, without waiting for an effect.
  const unidad = (resumen && !temporal && total > 0 ? cache.en(posicion) : undefined) ?? unidadRecibida;

  // 2. The window of units around the current position.
  useEffect(() => {
    if (!resumen || temporal) return;
    const ventana = ventanaDe(posicion, total);
    if (!ventana) {
      setUnidad(null);
      return;
    }
    const [desde, hasta] = ventana;
    if (cache.faltan(desde, hasta).length === 0) return;
    let vivo = true;
    (async () => {
      try {
        const [a, b] = cache.ordenesPara(desde, hasta);
        cache.guardar(await nucleo.unidades(id, a, b), ultima.current);
        const faltan = cache.faltan(desde, hasta);
        // Ords that skip or repeat: one more request whose range surely holds the missing units.
        if (vivo && faltan.length) {
          const [c, d] = cache.ordenesQueCubren(faltan);
          cache.guardar(await nucleo.unidades(id, c, d), ultima.current);
        }
        if (vivo) setUnidad(cache.en(posicion) ?? null);
      } catch (e) {
        if (vivo) setError(falloMostrado(e));
      }
    })();
    return () => {
      vivo = false;
    };
  }, [nucleo, id, resumen, posicion, total, temporal, cache, ultima, setError]);

  // The images of the neighbouring units load ahead, so a page turn finds them ready.
  const precargadas = useRef(new Map<string, HTMLImageElement>());
  useEffect(() => {
    if (!unidad) return;
    const siguientes = new Map<string, HTMLImageElement>();
    for (const p of [posicion + 1, posicion - 1]) {
      const ref = referenciaImagen(cache.en(p));
      if (!ref || /^(https?|data):/i.test(ref)) continue;
      const direccion = nucleo.recurso(id, ref);
      let img = precargadas.current.get(direccion);
      if (!img) {
        img = new Image();
        img.decoding = 'async';
        img.src = direccion;
      }
      siguientes.set(direccion, img);
    }
    precargadas.current = siguientes;
  }, [nucleo, id, unidad, posicion, cache]);

  // A new unit opens at its top, at once: the pane scrolls smoothly for moves within its text, and a unit
  // that slid up from where the last one was read would show its middle first. A passage named by the
  // address is then brought into view by the text.
  const unidadMostrada = unidad?.id;
  useLayoutEffect(() => {
    const panel = panelTexto.current;
    if (!panel) return;
    if (typeof panel.scrollTo === 'function') panel.scrollTo({ top: 0, behavior: 'instant' });
    else panel.scrollTop = 0;
  }, [unidadMostrada, panelTexto]);

  // 3 and 4. A unit shown: its fragments, its position remembered after a while, and the time from
  // opening to the first text, measured once per opening.
  // Without its passages the unit is still shown; the user is told they are missing.
  // A file changed under the document stops the screen, as a failed request of units does: what it shows is
  // no longer what the file holds.
  const pasajes = useRespuesta(
    unidad ? [nucleo, id, unidad.id] : null,
    () => nucleo.fragmentos(id, unidad!.id),
    (e) => (ficheroCambiado(e) ? setError(falloMostrado(e)) : avisarFallo(e, 'falloPasajes')),
  );
  const fragmentos = valorDe(pasajes.respuesta, SIN_FRAGMENTOS) ?? fragmentosVistos.current;
  fragmentosVistos.current = fragmentos;
  useEffect(() => {
    if (!unidad) return;
    const lugar = cache.posicionDe(unidad) ?? ultima.current;
    const reloj = setTimeout(() => {
      nucleo.recordarPosicion(id, lugar).catch(() => {}); // nothing asked by the user: kept quiet
    }, ESPERA_RECORDAR);
    if (cuenta(MARCA_ABIERTO) < cuenta(MARCA_ABRIR)) {
      requestAnimationFrame(() => {
        if (cuenta(MARCA_ABIERTO) >= cuenta(MARCA_ABRIR)) return;
        performance.mark(MARCA_ABIERTO);
        try {
          performance.measure(MEDIDA_APERTURA, MARCA_ABRIR, MARCA_ABIERTO);
        } catch {
          // Nothing to measure without the opening mark.
        }
      });
    }
    return () => clearTimeout(reloj);
  }, [nucleo, id, unidad, cache, ultima]);

  return { unidad, fragmentos };
}
