// The player of a recording: the document's medium with its controls and, below, the whole transcript, one
// turn per unit. The clock drives the transcript: the turn being heard is marked and followed, and where
// the units carry word timings the word being spoken is lit. A route time or a highlighted fragment sets
// the starting point. The medium comes through the program's `tolm` scheme; where the web view's media
// back end refuses that address, the medium is fetched through it once and played from a blob address.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type SyntheticEvent } from 'react';
import { useConsentimientoWeb } from '../componentes/consentimiento';
import { formatoTiempo } from '../componentes/formatos';
import { IconoManicula, IconoPausar, IconoReproducir } from '../componentes/iconos';
import { useRespuesta, valorDe } from '../componentes/respuesta';
import { partePorCiento } from '../core/progreso';
import type { Fragment, ResumenDocumento, Unit } from '../core/tipos';
import { esWeb, hostDe } from '../core/web';
import { useAvisarFalloDe } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { patronConsulta } from '../core/texto';
import { anclaDe, esNumero, inicioDeTurno, palabrasTemporizadas, tiempoDeFragmento, turnoActivo, type Palabra } from './tiempos';

export interface PropsMedio {
  /** The library entry id of the document. */
  id: string;
  resumen: ResumenDocumento;
  /** The route's time, in seconds. */
  tInicial?: number;
  /** The route's highlighted fragment id. */
  destacado?: string;
  /** Who asks for the route's time or passage: each new one seeks there again (see TextoUnidad's). */
  pedido?: object | null;
  /** The reader's highlight query; empty for none. */
  consulta: string;
  alCitar: (f: Fragment) => void;
}

/** How often, in milliseconds, and how many times a medium that has not loaded is looked at for a refusal. */
export const ESPERA_RECHAZO = 200;
const VUELTAS_RECHAZO = 75;

/** How far from the transcript's visible edges, in pixels, the turn being heard may go before it is followed. */
export const MARGEN_SEGUIR = 40;

const SIN_UNIDADES: readonly Unit[] = [];
const SIN_FRAGMENTOS: readonly Fragment[] = [];

/** A refusal to play (no user gesture yet, a medium that cannot play) is of no consequence. */
function reproducir(el: HTMLMediaElement) {
  try {
    const p = el.play() as Promise<void> | undefined;
    p?.catch?.(() => {});
  } catch {
    // Refused at once: nothing to do.
  }
}

/** Scrolls `turno` to the middle of `caja`, smoothly or at once. */
function centrar(caja: HTMLElement, turno: HTMLElement, suave: boolean) {
  const c = caja.getBoundingClientRect();
  const r = turno.getBoundingClientRect();
  const top = caja.scrollTop + (r.top - c.top) - (caja.clientHeight - r.height) / 2;
  const reducido = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (typeof caja.scrollTo === 'function') caja.scrollTo({ top, behavior: suave && !reducido ? 'smooth' : 'auto' });
  else caja.scrollTop = top;
}

interface PropsTurno {
  unidad: Unit;
  indice: number;
  palabras: readonly Palabra[];
  pasaje: Fragment | undefined;
  activo: boolean;
  destacado: boolean;
  /** The current time; only the active turn is given it (NaN otherwise), so the others are not redrawn. */
  ahora: number;
  patron: RegExp | null;
  alBuscar: (t: number, reproducir: boolean) => void;
  alCitar: (f: Fragment) => void;
}

function TurnoSinMemo({ unidad: u, indice, palabras, pasaje, activo, destacado, ahora, patron, alBuscar, alCitar }: PropsTurno) {
  const { t } = useTextos();
  const inicio = inicioDeTurno(u);
  const ancla = anclaDe(u.anchor);
  const hablante = ancla.type === 'time' && ancla.speaker !== undefined && ancla.speaker !== null && ancla.speaker !== '' ? String(ancla.speaker) : null;
  const clase = `turno pasaje${activo ? ' activo' : ''}${destacado ? ' destacado' : ''}`;
  const marcada = (texto: string) => {
    if (!patron) return false;
    patron.lastIndex = 0;
    return patron.test(texto);
  };
  return (
    <div className={clase} data-ord={indice} data-unidad={u.id} data-fragmento={pasaje?.id}>
      <button type="button" className="tiempo" aria-label={t('irAlSegundo', { t: formatoTiempo(inicio) })} onClick={() => alBuscar(inicio, true)}>
        {formatoTiempo(inicio)}
      </button>
      {hablante !== null && <span className="hablante">{hablante}</span>}
      {pasaje && (
        <button type="button" className="citar-pasaje" aria-label={t('citarPasaje')} title={t('citarPasaje')} onClick={() => alCitar(pasaje)}>
          <IconoManicula />
        </button>
      )}
      <p>
        {palabras.length === 0
          ? typeof u.text === 'string'
            ? u.text
            : ''
          : palabras.map((p, i) => {
              const estado = !activo ? '' : p.t0 <= ahora && ahora < p.t1 ? ' ahora' : p.t0 <= ahora ? ' dicha' : '';
              const temporizada = Number.isFinite(p.t0);
              const palabra = (
                <span className={`palabra${estado}`} onClick={temporizada ? () => alBuscar(p.t0, true) : undefined}>
                  {p.texto}
                </span>
              );
              return (
                <span key={i}>
                  {marcada(p.texto) ? <mark>{palabra}</mark> : palabra}{' '}
                </span>
              );
            })}
      </p>
    </div>
  );
}

/** One unit of the transcript; redrawn only when its inputs change. */
export const Turno = memo(TurnoSinMemo);

export function Medio({ id, resumen, tInicial, destacado, pedido = null, consulta, alCitar }: PropsMedio) {
  const { nucleo } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFalloDe();
  const doc = resumen.document;
  const consentimiento = useConsentimientoWeb(id);
  const [actual, setActual] = useState<number>(tInicial ?? 0);
  const [reproduciendo, setReproduciendo] = useState(false);
  const [seguir, setSeguir] = useState(true);
  const [duracion, setDuracion] = useState<number>(esNumero(doc.duration) ? doc.duration : 0);
  // The blob address that stands in for a `tolm` address the media back end refused, and for which one.
  const [sustituta, setSustituta] = useState<{ de: string; url: string } | null>(null);
  const elemento = useRef<HTMLMediaElement | null>(null);
  const transcripcion = useRef<HTMLDivElement>(null);
  const actualRef = useRef(actual);
  actualRef.current = actual;

  // 1. The whole transcript and every passage, each stored as it comes; a late answer of an older request is
  // dropped. On a failure the medium still plays; the user is told what is missing.
  const cuantas = resumen.folios.length > 0 ? resumen.folios.length : resumen.document.unit_count;
  const turnos = useRespuesta([nucleo, id, resumen], () => nucleo.unidades(id, 1, cuantas), (e) => avisarFallo(e, 'falloTranscripcion'));
  const pasajesPedidos = useRespuesta([nucleo, id, resumen], () => nucleo.fragmentos(id), (e) => avisarFallo(e, 'falloPasajes'));
  const unidades = valorDe(turnos.respuesta, SIN_UNIDADES);
  const fragmentos = valorDe(pasajesPedidos.respuesta, SIN_FRAGMENTOS) ?? SIN_FRAGMENTOS;

  // 2. The medium's address.
  const ref = resumen.medio?.ref ?? null;
  const remota = ref !== null && esWeb(ref);
  // The page's one rule for web references: a plain-web medium counts as none, a secure one waits for consent.
  const uso = ref === null ? null : consentimiento.uso(ref);
  const video = doc.kind === 'video';
  const direccion = useMemo(() => (ref === null || uso !== 'cargar' ? null : nucleo.recurso(id, ref)), [nucleo, id, ref, uso]);
  const fuente = direccion !== null && sustituta?.de === direccion ? sustituta.url : direccion;

  // A refused program address: the medium is fetched through the same address once and played from memory.
  const alError = useCallback(() => {
    if (direccion === null || remota || sustituta?.de === direccion || /^(blob|data):/i.test(direccion)) return;
    const pedida = direccion;
    fetch(pedida)
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
      .then((b) => setSustituta((s) => (s?.de === pedida ? s : { de: pedida, url: URL.createObjectURL(b) })))
      .catch(() => {}); // a second way of loading nobody asked for: the player stays as the refusal left it
  }, [direccion, remota, sustituta]);
  useEffect(() => {
    if (!sustituta) return;
    return () => URL.revokeObjectURL(sustituta.url);
  }, [sustituta]);
  // The refusal is not always told by an event: the element is also looked at until its metadata arrive.
  useEffect(() => {
    if (fuente === null || fuente !== direccion || remota) return;
    let vueltas = 0;
    const reloj = setInterval(() => {
      const el = elemento.current;
      if (!el || el.readyState >= 1 || ++vueltas > VUELTAS_RECHAZO) return clearInterval(reloj);
      if (el.error || el.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) {
        clearInterval(reloj);
        alError();
      }
    }, ESPERA_RECHAZO);
    return () => clearInterval(reloj);
  }, [fuente, direccion, remota, alError]);

  // 3. While playing, the clock follows the element on every drawing.
  useEffect(() => {
    if (!reproduciendo) return;
    let cuadro = 0;
    const leer = () => {
      const el = elemento.current;
      if (el) setActual(el.currentTime);
      cuadro = requestAnimationFrame(leer);
    };
    cuadro = requestAnimationFrame(leer);
    return () => cancelAnimationFrame(cuadro);
  }, [reproduciendo]);

  // 4. Seeking, with or without playing.
  const buscar = useCallback((tiempo: number, tocar: boolean) => {
    setActual(tiempo);
    actualRef.current = tiempo;
    const el = elemento.current;
    if (!el) return;
    try {
      el.currentTime = tiempo;
    } catch {
      // An element without a medium yet takes its position when the metadata arrives.
    }
    if (tocar) reproducir(el);
  }, []);

  // 5. The starting point: the route's time, else the time of the highlighted fragment.
  const cargadas = unidades !== null;
  useEffect(() => {
    if (!cargadas) return;
    const tiempo = tInicial ?? (destacado ? tiempoDeFragmento(fragmentos.find((f) => f.id === destacado)) : undefined);
    if (tiempo !== undefined) buscar(tiempo, false);
  }, [cargadas, tInicial, destacado, pedido, fragmentos, buscar]);

  // 6 and 7. The turn being heard and the highlighted one.
  const lista = useMemo(() => unidades ?? [], [unidades]);
  const activo = turnoActivo(lista, actual);
  const unidadDestacada = destacado ? fragmentos.find((f) => f.id === destacado)?.unit : undefined;
  const turnoEn = (i: number) => transcripcion.current?.querySelector<HTMLElement>(`.turno[data-ord="${i}"]`) ?? null;
  useEffect(() => {
    const caja = transcripcion.current;
    if (!unidadDestacada || !caja) return;
    const i = lista.findIndex((u) => u.id === unidadDestacada);
    const turno = i < 0 ? null : caja.querySelector<HTMLElement>(`.turno[data-ord="${i}"]`);
    if (turno) centrar(caja, turno, false);
  }, [unidadDestacada, pedido, lista]);

  // 8. Following the reading.
  useEffect(() => {
    const caja = transcripcion.current;
    if (!seguir || activo < 0 || !caja) return;
    const turno = turnoEn(activo);
    if (!turno) return;
    const c = caja.getBoundingClientRect();
    const r = turno.getBoundingClientRect();
    if (r.top < c.top + MARGEN_SEGUIR || r.bottom > c.bottom - MARGEN_SEGUIR) centrar(caja, turno, true);
  }, [activo, seguir]);

  // 9. Play and pause.
  const alternar = () => {
    const el = elemento.current;
    if (!el) return;
    if (el.paused) reproducir(el);
    else el.pause();
  };

  const alMetadatos = (e: SyntheticEvent<HTMLMediaElement>) => {
    const el = e.currentTarget;
    if (esNumero(el.duration) && el.duration > 0) setDuracion(el.duration);
    if (actualRef.current !== 0) {
      try {
        el.currentTime = actualRef.current;
      } catch {
        // Not seekable: the clock keeps its time.
      }
    }
  };
  const eventos = {
    ref: (el: HTMLMediaElement | null) => {
      elemento.current = el;
    },
    src: fuente ?? undefined,
    preload: 'metadata',
    onPlay: () => setReproduciendo(true),
    onPause: () => setReproduciendo(false),
    onEnded: () => setReproduciendo(false),
    onLoadedMetadata: alMetadatos,
    onSeeked: (e: SyntheticEvent<HTMLMediaElement>) => setActual(e.currentTarget.currentTime),
    onError: alError,
  };

  // Leaving the screen stops playback with the element.
  useEffect(
    () => () => {
      elemento.current?.pause?.();
    },
    [],
  );

  const patron = useMemo(() => patronConsulta(consulta), [consulta]);
  const palabras = useMemo(() => lista.map(palabrasTemporizadas), [lista]);
  const pasajes = useMemo(() => {
    const m = new Map<string, Fragment>();
    for (const f of fragmentos) if (!m.has(f.unit)) m.set(f.unit, f);
    return m;
  }, [fragmentos]);
  const total = formatoTiempo(duracion);
  const reloj = formatoTiempo(actual);
  const host = ref !== null && remota ? hostDe(ref) : '';

  return (
    <>
      <section className="medio" aria-label={video ? 'Vídeo' : 'Audio'}>
        {direccion !== null ? (
          video ? (
            <video {...eventos} playsInline onClick={alternar} />
          ) : (
            <audio {...eventos} />
          )
        ) : ref === null || uso === 'vedada' ? (
          <p className="apagado">{t('medioNoIncluido')}</p>
        ) : (
          <p>
            {t('medioRemoto', { host })}{' '}
            <button type="button" className="boton minio" onClick={consentimiento.consentir}>
              {t('cargarRemota', { host })}
            </button>
          </p>
        )}
        <div className="controles">
          <button
            type="button"
            className="icono"
            aria-label={t(reproduciendo ? 'pausar' : 'reproducir')}
            title={t(reproduciendo ? 'pausar' : 'reproducir')}
            disabled={direccion === null}
            onClick={alternar}
          >
            {reproduciendo ? <IconoPausar /> : <IconoReproducir />}
          </button>
          <div className="pista">
            <div className="hecho" style={{ width: `${partePorCiento({ hecho: actual, total: duracion }) ?? 0}%` }} />
            {duracion > 0 &&
              lista.map((u) =>
                esNumero(u.t0) ? <span key={u.id} className="marca-unidad" style={{ left: `${(100 * u.t0) / duracion}%` }} /> : null,
              )}
            <input
              type="range"
              min={0}
              max={duracion > 0 ? duracion : 1}
              step={0.1}
              value={actual}
              aria-label={t('posicion', { t: reloj, total })}
              aria-valuetext={reloj}
              onChange={(e) => buscar(Number(e.currentTarget.value), false)}
            />
          </div>
          <span className="reloj">
            {reloj} / {total}
          </span>
          <label className="casilla ocultable">
            <input type="checkbox" checked={seguir} onChange={(e) => setSeguir(e.currentTarget.checked)} />
            {t('seguirLectura')}
          </label>
        </div>
      </section>
      <div className="transcripcion" ref={transcripcion}>
        <div className="hoja">
          <h2 className="oculto-visual">{t('transcripcion')}</h2>
          <article lang={doc.language ?? undefined}>
            {lista.map((u, i) => (
              <Turno
                key={`${i}:${u.id}`}
                unidad={u}
                indice={i}
                palabras={palabras[i]!}
                pasaje={pasajes.get(u.id)}
                activo={i === activo}
                destacado={u.id === unidadDestacada}
                ahora={i === activo ? actual : NaN}
                patron={patron}
                alBuscar={buscar}
                alCitar={alCitar}
              />
            ))}
          </article>
        </div>
      </div>
    </>
  );
}
