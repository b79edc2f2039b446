// The reader screen: one document of the library, unit by unit, as facsimile, text or both (or, for a
// recording, its media player), with the folio field, the keys, the swipes, the side panels, the export
// menu and the position remembered. The frame mounts a fresh screen for every document id.
import {
  lazy,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent as EventoTecla,
  type TouchEvent,
} from 'react';
import { ListaAtajos } from '../componentes/Atajos';
import { Boceto } from '../componentes/Boceto';
import { Carga } from '../componentes/Carga';
import { Dialogo } from '../componentes/Dialogo';
import { copiarAlPortapapeles } from '../componentes/portapapeles';
import {
  IconoAmbos,
  IconoAnterior,
  IconoBuscar,
  IconoCita,
  IconoExportar,
  IconoFacsimil,
  IconoFicha,
  IconoMenu,
  IconoPreguntar,
  IconoSiguiente,
  IconoTexto,
  IconoVectores,
  IconoVolver,
} from '../componentes/iconos';
import type { Acierto, Entrada, FormatoReferencia, Fragment, ResumenDocumento, Unit, ValorJson } from '../core/tipos';
import { direccionDeAcierto, posicionEnDocumento } from '../core/posiciones';
import { textoFallo } from '../frame/avisos';
import { useAvisarFallo } from '../frame/fallos';
import { tituloDocumento } from '../core/titulo';
import { useApp } from '../frame/ProveedorApp';
import { useTextos } from '../frame/ProveedorTextos';
import { textoDeError } from '../frame/textos';
import { BurbujaSeleccion, DialogoNota } from './BurbujaSeleccion';
import { HojaUnidad } from './HojaUnidad';
import {
  accionDeTecla,
  acotar,
  CacheUnidades,
  colapsarEspacios,
  comillas,
  direccionDeslizar,
  escaparHtml,
  nombreBase,
  pedidoDeFolio,
  posicionActual,
  posicionesDeOrdenes,
  siguienteVista,
  totalDe,
  ventanaDe,
  type AccionTecla,
  type Toque,
  type Vista,
} from './lector';
import { PaginaFacsimil, referenciaImagen, type Region } from './PaginaFacsimil';
import { uuid } from './anotaciones';
import { anclaSeleccion, contextoSeleccion, seleccionEnTexto, type Seleccion } from './seleccion';
import type { AnotacionEnTexto } from './TextoUnidad';
import { useAnotaciones } from './useAnotaciones';

export const MARCA_ABRIR = 'tolm:abrir';
export const MARCA_ABIERTO = 'tolm:abierto';
export const MEDIDA_APERTURA = 'tolm:apertura';
/** How long a unit must stay in view before its position is remembered, in milliseconds. */
export const ESPERA_RECORDAR = 600;

export type Panel = 'buscar' | 'preguntar' | 'indice' | 'figuras' | 'anotaciones' | 'ficha';
type PestanaDocumento = 'indice' | 'figuras' | 'anotaciones' | 'ficha';
const PESTANAS: readonly Panel[] = ['indice', 'figuras', 'anotaciones', 'ficha'];
const esPestana = (p: Panel | null): p is PestanaDocumento => p !== null && PESTANAS.includes(p);

/** An annotation as the reader, the text pane and the document panel use it. */
export interface AnotacionLector extends AnotacionEnTexto {
  ord: number;
  exacto: string;
  cita: string;
}

/** The document's annotations and what can be done with them. */
export interface AnotacionesLector {
  lista: readonly AnotacionLector[];
  editar(id: string, texto: string): unknown;
  borrar(id: string): unknown;
  importar(texto: string): unknown;
  exportarW3C(): unknown;
  exportarMarkdown(): unknown;
}

// The panels, the dialogs and the media player are chunks of their own, loaded the first time they show.
const PanelBuscar = lazy(() => import('../panels/PanelBuscar').then((m) => ({ default: m.PanelBuscar })));
const PanelDocumento = lazy(() => import('../panels/PanelDocumento').then((m) => ({ default: m.PanelDocumento })));
const PanelPreguntar = lazy(() => import('../panels/PanelPreguntar').then((m) => ({ default: m.PanelPreguntar })));
const DialogoCitar = lazy(() => import('./DialogoCitar').then((m) => ({ default: m.DialogoCitar })));
const DialogoRevectorizar = lazy(() => import('../panels/DialogoRevectorizar').then((m) => ({ default: m.DialogoRevectorizar })));
const Medio = lazy(() => import('./Medio').then((m) => ({ default: m.Medio })));

const cargarBorron = () => import('../drawings/borron').then((m) => m.borron);


const cuenta = (nombre: string) => performance.getEntriesByName(nombre, 'mark').length;

export function Nerith() {
  const { ruta, nucleo, ir, prefs, cambiarPrefs, busqueda, setBusqueda, avisar, lengua, entradas, refrescar } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const id = ruta.vista === 'leer' ? ruta.id : '';
  const deRuta = ruta.vista === 'leer' ? ruta : null;

  const [resumen, setResumen] = useState<ResumenDocumento | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [unidadRecibida, setUnidad] = useState<Unit | null>(null);
  const [fragmentos, setFragmentos] = useState<Fragment[]>([]);
  const [panel, setPanel] = useState<Panel | null>(() => (busqueda.resultado && busqueda.actual >= 0 ? 'buscar' : null));
  const [citarAbierto, setCitarAbierto] = useState(false);
  const [revectorizarAbierto, setRevectorizarAbierto] = useState(false);
  const [atajosAbierto, setAtajosAbierto] = useState(false);
  const [menuAbierto, setMenuAbierto] = useState(false);
  const [region, setRegion] = useState<Region | null>(null);
  const [folio, setFolio] = useState('');
  const anotaciones = useAnotaciones(id, resumen);
  // The selection under the bubble, and the one waiting in the note dialog with its unit.
  const [seleccion, setSeleccion] = useState<Seleccion | null>(null);
  const [pendiente, setPendiente] = useState<{ seleccion: Seleccion; unidad: Unit } | null>(null);
  const panelTexto = useRef<HTMLElement>(null);

  const entrada = entradas?.find((e) => e.id === id);
  const total = totalDe(resumen);
  const temporal = resumen?.document.kind === 'audio' || resumen?.document.kind === 'video';
  // A move shows its unit at once; the route, which follows the address a moment later, then agrees.
  const [pedida, setPedida] = useState<number | null>(null);
  const posicion = pedida !== null ? acotar(pedida, total) : posicionActual(deRuta?.u, entrada?.ultimaUnidad, total);
  const titulo = tituloDocumento(resumen, entrada);
  const vista: Vista = prefs.vista;
  const consulta = busqueda.resultado && busqueda.modo !== 'semantica' ? busqueda.consulta : '';
  const aciertos: Acierto[] = useMemo(() => busqueda.resultado?.aciertos ?? [], [busqueda.resultado]);
  const cache = useMemo(() => new CacheUnidades<Unit>(resumen?.ids ?? []), [resumen]);
  // 2.1. A unit the cache holds is shown in the same drawing as the move, without waiting for an effect.
  const unidad = (resumen && !temporal && total > 0 ? cache.en(posicion) : undefined) ?? unidadRecibida;

  // The position most recently asked for: keys and swipes move on from it before the route catches up.
  const ultima = useRef(posicion);
  useEffect(() => {
    ultima.current = posicion;
  }, [posicion]);
  // The positions asked for whose address has not arrived yet; any other address is a move of the user's
  // own (the history's back and forward) and takes over.
  const enCamino = useRef<number[]>([]);
  useEffect(() => {
    const u = deRuta?.u;
    const i = u === undefined ? -1 : enCamino.current.indexOf(u);
    enCamino.current = i < 0 ? [] : enCamino.current.slice(i + 1);
    if (enCamino.current.length === 0) setPedida(null);
  }, [ruta]); // eslint-disable-line react-hooks/exhaustive-deps -- only the address decides; the position read inside comes from it
  const campoFolio = useRef<HTMLInputElement>(null);
  const toque = useRef<Toque | null>(null);

  // 1. Opening.
  useEffect(() => {
    let vivo = true;
    performance.mark(MARCA_ABRIR);
    setResumen(null);
    setError(null);
    nucleo.abrir(id).then(
      (r) => vivo && setResumen(r),
      (e: unknown) => vivo && setError(textoFallo(e)),
    );
    return () => {
      vivo = false;
    };
  }, [nucleo, id]);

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
        if (vivo) setError(textoFallo(e));
      }
    })();
    return () => {
      vivo = false;
    };
  }, [nucleo, id, resumen, posicion, total, temporal, cache]);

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

  // A new unit opens at its top; a passage named by the address is then brought into view by the text.
  const unidadMostrada = unidad?.id;
  useLayoutEffect(() => {
    if (panelTexto.current) panelTexto.current.scrollTop = 0;
  }, [unidadMostrada]);

  // 3 and 4. A unit shown: its fragments, the folio field, its position remembered after a while, and
  // the time from opening to the first text, measured once per opening.
  useEffect(() => {
    if (!unidad) return;
    let vivo = true;
    setFolio(unidad.printed ?? '');
    nucleo.fragmentos(id, unidad.id).then(
      (f) => vivo && setFragmentos(f),
      () => vivo && setFragmentos([]),
    );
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
    return () => {
      vivo = false;
      clearTimeout(reloj);
    };
  }, [nucleo, id, unidad, cache]);

  // 5. Going to a position: always a new history entry; without `f` any passage highlight ends.
  const irAUnidad = useCallback(
    (n: number, f?: string) => {
      const p = acotar(n, total);
      ultima.current = p;
      enCamino.current.push(p);
      setPedida(p);
      setRegion(null);
      setSeleccion(null);
      ir({ vista: 'leer', id, u: p, ...(f ? { f } : {}) });
    },
    [ir, id, total],
  );

  /** Going to a unit known by its ord (answers of the ask panel), and to its passage `f` when given. */
  const irAOrden = useCallback(
    (ord: number, f?: string) => {
      posicionEnDocumento(nucleo, id, ord, f, resumen?.ids).then((p) => irAUnidad(p, f), avisarFallo);
    },
    [nucleo, id, resumen, irAUnidad, avisarFallo],
  );

  // 6. The folio field.
  const irAFolio = useCallback(
    (texto: string) => {
      const pedido = pedidoDeFolio(texto);
      if (pedido.tipo === 'nada') return;
      if (pedido.tipo === 'posicion') {
        irAUnidad(pedido.n);
        return;
      }
      const f = pedido.folio;
      nucleo
        .unidadesPorFolio(id, f)
        .then((ordenes) => {
          if (ordenes.length === 0) {
            avisar(t('folioNoEncontrado', { f }), { tipo: 'error' });
            setFolio(unidad?.printed ?? '');
            return;
          }
          const posiciones = posicionesDeOrdenes(resumen?.ords ?? [], ordenes);
          if (posiciones.length > 1) avisar(t('folioVarias', { f, n: posiciones.length }));
          irAUnidad(posiciones[0]!);
        })
        .catch(avisarFallo);
    },
    [nucleo, id, avisar, t, unidad, resumen, irAUnidad, avisarFallo],
  );

  // 7. Going to a search hit; a hit of another document opens it in a fresh screen.
  const irAResultado = useCallback(
    (i: number) => {
      const a = aciertos[i];
      if (!a) return;
      setBusqueda({ actual: i });
      direccionDeAcierto(nucleo, a, a.documento === id ? resumen?.ids : undefined).then((r) => ir(r), avisarFallo);
    },
    [aciertos, setBusqueda, ir, id, nucleo, resumen, avisarFallo],
  );

  // A citation copied, or the notice that it could not be: the core's message when citing failed.
  const copiar = useCallback(
    async (cita: Promise<string>, formas: (cita: string) => [string, string?], accion?: boolean) => {
      let c: string;
      try {
        c = await cita;
      } catch (e) {
        avisarFallo(e);
        return;
      }
      const [plano, html] = formas(c);
      if (!(await copiarAlPortapapeles(plano, html))) {
        avisar(t('copiaFallida'), { tipo: 'error' });
        return;
      }
      avisar(t('citaCopiada', { cita: c }), accion ? { accion: { texto: t('referencia'), hacer: () => setCitarAbierto(true) } } : {});
    },
    [avisar, avisarFallo, t],
  );

  // 8. Citing the page shown.
  const copiarCitaPagina = useCallback(() => {
    if (!unidad || temporal) return;
    void copiar(nucleo.citar(id, unidad.anchor as ValorJson, lengua), (cita) => [cita], true);
  }, [nucleo, id, unidad, temporal, lengua, copiar]);

  // 9. Citing a passage, as a quotation with its citation, in plain text and HTML.
  const copiarCitaPasaje = useCallback(
    (f: Fragment) => {
      const [abre, cierra] = comillas(lengua);
      const texto = typeof f.text === 'string' ? f.text : '';
      void copiar(nucleo.citar(id, f.anchor as ValorJson, lengua, (f.anchor_end ?? null) as ValorJson), (cita) => [
        `${abre}${colapsarEspacios(texto)}${cierra} ${cita}`,
        `<blockquote>${escaparHtml(texto)}</blockquote><p>${escaparHtml(cita)}</p>`,
      ]);
    },
    [nucleo, id, lengua, copiar],
  );

  // 10. The selection in the text pane; recordings offer no selection tools.
  const leerSeleccion = useCallback(() => {
    const texto = unidad && !temporal && typeof unidad.text === 'string' ? unidad.text : null;
    setSeleccion(texto === null ? null : seleccionEnTexto(getSelection(), panelTexto.current, texto));
  }, [unidad, temporal]);

  // 12. Citing the selection.
  const copiarCitaSeleccion = useCallback(() => {
    const s = seleccion;
    if (!s || !unidad) return;
    const [abre, cierra] = comillas(lengua);
    void copiar(nucleo.citar(id, anclaSeleccion(unidad.anchor, unidad.text ?? '', s) as ValorJson, lengua), (cita) => [
      `${abre}${colapsarEspacios(s.texto)}${cierra} ${cita}`,
    ]).finally(() => setSeleccion(null));
  }, [seleccion, unidad, nucleo, id, lengua, copiar]);

  // 13. Highlighting the selection, with or without a note; rejects when the annotation was not saved.
  // A selection keeps its annotation's id, so a retry after a failed save replaces rather than repeats it.
  const idsDeSeleccion = useRef(new WeakMap<Seleccion, string>());
  const anotarSeleccion = useCallback(
    async (s: Seleccion, u: Unit, nota?: string) => {
      const idAnotacion = idsDeSeleccion.current.get(s) ?? uuid();
      idsDeSeleccion.current.set(s, idAnotacion);
      const texto = u.text ?? '';
      const ancla = anclaSeleccion(u.anchor, texto, s);
      const [uri, cita] = await Promise.all([nucleo.uriAncla(id, ancla as ValorJson), nucleo.citar(id, ancla as ValorJson, lengua)]);
      await anotaciones.anadir({
        id: idAnotacion,
        tipo: nota ? 'nota' : 'subrayado',
        unidad: u.id,
        ord: u.ord,
        desde: ancla.chars[0],
        hasta: ancla.chars[1],
        exacto: s.texto,
        ...contextoSeleccion(texto, s),
        ...(nota ? { nota } : {}),
        uri,
        cita,
      });
      getSelection()?.removeAllRanges();
      setSeleccion(null);
    },
    [nucleo, id, lengua, anotaciones],
  );
  const abrirAnotaciones = useCallback(() => setPanel('anotaciones'), []);

  // 15. Keys.
  const alTecla = useRef<(accion: AccionTecla) => void>(() => {});
  alTecla.current = (accion) => {
    switch (accion) {
      case 'siguiente':
        return irAUnidad(ultima.current + 1);
      case 'anterior':
        return irAUnidad(ultima.current - 1);
      case 'folio':
        campoFolio.current?.focus();
        campoFolio.current?.select();
        return;
      case 'buscar':
        return setPanel('buscar');
      case 'citar':
        return copiarCitaPagina();
      case 'indice':
      case 'ficha':
        return setPanel((p) => (p === accion ? null : accion));
      case 'vista':
        return cambiarPrefs({ vista: siguienteVista(vista) });
      case 'resultadoSiguiente':
        if (aciertos.length) irAResultado(Math.min(aciertos.length - 1, busqueda.actual + 1));
        return;
      case 'resultadoAnterior':
        if (aciertos.length) irAResultado(Math.max(0, busqueda.actual - 1));
        return;
      case 'atajos':
        return setAtajosAbierto(true);
      case 'cerrar':
        setPanel(null);
        setSeleccion(null);
        setMenuAbierto(false);
        return;
    }
  };
  const grabacion = useRef(temporal);
  grabacion.current = temporal;
  useEffect(() => {
    const escuchar = (e: KeyboardEvent) => {
      const r = accionDeTecla(e, grabacion.current);
      if (!r) return;
      if (r.cancelar) e.preventDefault();
      alTecla.current(r.accion);
    };
    addEventListener('keydown', escuchar);
    return () => removeEventListener('keydown', escuchar);
  }, []);

  // 16. Swipes on the text pane.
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

  // 17. Exports.
  const base = nombreBase(entrada?.nombre);
  const exportarReferencia = (formato: FormatoReferencia) => {
    const [sufijo, mime] = formato === 'csl' ? ['.csl.json', 'application/json'] : ['.bib', 'application/x-bibtex'];
    nucleo
      .referencia(id, formato)
      .then((texto) => nucleo.guardarComo(base + sufijo, texto, mime))
      .catch(avisarFallo);
  };
  const guardarCopia = () => {
    nucleo.leerFichero(id).catch(avisarFallo);
  };

  const alIrDocumento = useCallback(
    (p: number, r?: Region) => {
      irAUnidad(p);
      setRegion(r ?? null);
    },
    [irAUnidad],
  );
  const alTerminarRevectorizar = useCallback(
    (nueva: Entrada) => {
      setRevectorizarAbierto(false);
      refrescar()
        .catch(avisarFallo)
        .then(() => ir({ vista: 'leer', id: nueva.id, u: ultima.current }));
    },
    [refrescar, ir, avisarFallo],
  );

  const volver = () => ir({ vista: 'biblioteca' });
  const botonVolver = (
    <button type="button" className="icono" aria-label={t('volver')} title={t('volver')} onClick={volver}>
      <IconoVolver />
    </button>
  );

  if (error !== null) {
    return (
      <div className="nerith">
        <header className="barra">{botonVolver}</header>
        <main id="contenido" className="vacio">
          <Boceto carga={cargarBorron} nombre="borron" caja={[340, 240]} lengua={lengua} />
          <h3>{t('error')}</h3>
          <p>{textoDeError(error, t)}</p>
          <button type="button" className="boton" onClick={volver}>
            {t('volver')}
          </button>
        </main>
      </div>
    );
  }

  const cerrarPanel = () => setPanel(null);
  const pestanaAbierta = esPestana(panel);
  const actual = busqueda.actual;

  return (
    <div className="nerith">
      <header className="barra">
        {botonVolver}
        <span className="titulo-doc" title={titulo}>
          {titulo}
        </span>
        {resumen && !temporal && (
          <nav className="folio-nav" aria-label={t('irAPagina')}>
            <button
              type="button"
              className="icono"
              aria-label={t('paginaAnterior')}
              title={t('paginaAnterior')}
              disabled={posicion <= 1}
              onClick={() => irAUnidad(posicion - 1)}
            >
              <IconoAnterior />
            </button>
            <form
              onSubmit={(e: FormEvent) => {
                e.preventDefault();
                irAFolio(folio);
              }}
            >
              <label htmlFor="folio" className="oculto-visual">
                {t('irAPagina')}
              </label>
              <input
                id="folio"
                ref={campoFolio}
                className="campo"
                value={folio}
                onChange={(e) => setFolio(e.target.value)}
                placeholder={unidad?.printed ? undefined : '—'}
                title={t('irAPagina')}
                inputMode="text"
                autoComplete="off"
              />
            </form>
            <button
              type="button"
              className="icono"
              aria-label={t('paginaSiguiente')}
              title={t('paginaSiguiente')}
              disabled={posicion >= total}
              onClick={() => irAUnidad(posicion + 1)}
            >
              <IconoSiguiente />
            </button>
            <span className="total solo-escritorio" aria-label={t('paginaFisica', { n: posicion, total })}>
              {posicion}/{total}
            </span>
          </nav>
        )}
        {aciertos.length > 0 && actual >= 0 && (
          <div className="navegador-resultados ocultable" role="group" aria-label={t('resultado', { i: actual + 1, n: aciertos.length })}>
            <button type="button" className="icono" aria-label={t('anterior')} disabled={actual <= 0} onClick={() => irAResultado(actual - 1)}>
              <IconoAnterior />
            </button>
            <span className="mono">
              {actual + 1}/{aciertos.length}
            </span>
            <button
              type="button"
              className="icono"
              aria-label={t('siguiente')}
              disabled={actual >= aciertos.length - 1}
              onClick={() => irAResultado(actual + 1)}
            >
              <IconoSiguiente />
            </button>
          </div>
        )}
        {!temporal && (
          <div className="segmentado solo-escritorio" role="radiogroup" aria-label={t('vista')}>
            {(
              [
                ['facsimil', IconoFacsimil],
                ['ambos', IconoAmbos],
                ['texto', IconoTexto],
              ] as const
            ).map(([v, Icono]) => (
              <button
                key={v}
                type="button"
                role="radio"
                aria-checked={vista === v}
                aria-label={t(v)}
                title={t(v)}
                onClick={() => cambiarPrefs({ vista: v })}
              >
                <Icono />
              </button>
            ))}
          </div>
        )}
        <button
          type="button"
          className="icono"
          aria-label={t('buscar')}
          aria-pressed={panel === 'buscar'}
          title={`${t('buscar')} (/)`}
          onClick={() => setPanel((p) => (p === 'buscar' ? null : 'buscar'))}
        >
          <IconoBuscar />
        </button>
        <button type="button" className="boton fantasma" aria-label={t('copiarCita')} title={`${t('copiarCita')} (c)`} onClick={copiarCitaPagina}>
          <IconoCita />
          <span className="solo-escritorio">{t('citar')}</span>
        </button>
        <button
          type="button"
          className="icono solo-escritorio"
          aria-label={t('preguntar')}
          aria-pressed={panel === 'preguntar'}
          title={t('preguntar')}
          onClick={() => setPanel((p) => (p === 'preguntar' ? null : 'preguntar'))}
        >
          <IconoPreguntar />
        </button>
        <button
          type="button"
          className="icono solo-escritorio"
          aria-label={t('ficha')}
          aria-pressed={pestanaAbierta}
          title={`${t('ficha')} (f)`}
          onClick={() => setPanel((p) => (esPestana(p) ? null : 'ficha'))}
        >
          <IconoFicha />
        </button>
        <div>
          <button
            type="button"
            className="icono"
            aria-label={t('exportar')}
            title={t('exportar')}
            aria-haspopup="menu"
            aria-expanded={menuAbierto}
            onClick={() => setMenuAbierto((a) => !a)}
          >
            <IconoMenu />
          </button>
          {menuAbierto && (
            <div className="menu-flotante" role="menu" onClick={() => setMenuAbierto(false)}>
              {!temporal && (
                <button type="button" role="menuitem" className="solo-movil" onClick={() => cambiarPrefs({ vista: vista === 'facsimil' ? 'texto' : 'facsimil' })}>
                  {vista === 'facsimil' ? <IconoTexto /> : <IconoFacsimil />}
                  {t(vista === 'facsimil' ? 'texto' : 'facsimil')}
                </button>
              )}
              <button type="button" role="menuitem" className="solo-movil" onClick={() => setPanel('ficha')}>
                <IconoFicha />
                {t('ficha')}
              </button>
              <button type="button" role="menuitem" className="solo-movil" onClick={() => setPanel('indice')}>
                <IconoFicha />
                {t('indice')}
              </button>
              <button type="button" role="menuitem" className="solo-movil" onClick={() => setPanel('preguntar')}>
                <IconoPreguntar />
                {t('preguntar')}
              </button>
              <button type="button" role="menuitem" onClick={() => setCitarAbierto(true)}>
                <IconoCita />
                {t('referencia')}
              </button>
              <button type="button" role="menuitem" onClick={() => setRevectorizarAbierto(true)}>
                <IconoVectores />
                {t('revectorizar')}
              </button>
              <button type="button" role="menuitem" onClick={() => void Promise.resolve(anotaciones.exportarMarkdown()).catch(avisarFallo)}>
                <IconoExportar />
                {t('exportarMarkdown')}
              </button>
              <button type="button" role="menuitem" onClick={() => void Promise.resolve(anotaciones.exportarW3C()).catch(avisarFallo)}>
                <IconoExportar />
                {t('exportarAnotaciones')}
              </button>
              <button type="button" role="menuitem" onClick={() => exportarReferencia('csl')}>
                <IconoExportar />
                {t('cslJson')}
              </button>
              <button type="button" role="menuitem" onClick={() => exportarReferencia('bibtex')}>
                <IconoExportar />
                {t('bibtex')}
              </button>
              <button type="button" role="menuitem" onClick={guardarCopia}>
                <IconoExportar />
                {t('guardarCopia')}
              </button>
            </div>
          )}
        </div>
      </header>

      <div className="cuerpo">
        <main id="contenido" className="nerith">
          {!resumen ? (
            <div className="vacio" role="status">
              {t('cargando')}
            </div>
          ) : temporal ? (
            <Carga
              clave={id}
              espera={
                <div className="vacio" role="status">
                  {t('cargando')}
                </div>
              }
            >
              {Medio ? (
                <Medio id={id} resumen={resumen} tInicial={deRuta?.t} destacado={deRuta?.f} consulta={consulta} alCitar={copiarCitaPasaje} />
              ) : (
                <div className="vacio" role="status">
                  {t('cargando')}
                </div>
              )}
            </Carga>
          ) : (
            <div className={vista === 'texto' ? 'mesa solo-texto' : vista === 'facsimil' ? 'mesa solo-facsimil' : 'mesa'}>
              {vista !== 'texto' && <PaginaFacsimil id={id} nucleo={nucleo} unidad={unidad} region={region} />}
              {vista !== 'facsimil' && (
                <section
                  ref={panelTexto}
                  className="capa-texto"
                  aria-label={t('texto')}
                  onTouchStart={alEmpezarToque}
                  onTouchEnd={alAcabarToque}
                  onMouseUp={leerSeleccion}
                  onKeyUp={(e: EventoTecla) => e.shiftKey && leerSeleccion()}
                  onScroll={() => setSeleccion(null)}
                >
                  {unidad && (
                    <HojaUnidad
                      unidad={unidad}
                      posicion={cache.posicionDe(unidad) ?? posicion}
                      total={total}
                      fragmentos={fragmentos}
                      anotaciones={anotaciones.lista}
                      consulta={consulta}
                      destacado={deRuta?.f ?? null}
                      lengua={resumen.document.language}
                      alCitarPasaje={copiarCitaPasaje}
                      alClicAnotacion={abrirAnotaciones}
                    />
                  )}
                </section>
              )}
            </div>
          )}
        </main>
        <Carga>
          {panel === 'buscar' && PanelBuscar && <PanelBuscar documento={id} titulo={titulo} alCerrar={cerrarPanel} />}
          {pestanaAbierta && resumen && PanelDocumento && (
            <PanelDocumento
              id={id}
              resumen={resumen}
              pestana={panel}
              alPestana={setPanel}
              alCerrar={cerrarPanel}
              anotaciones={anotaciones}
              alIr={alIrDocumento}
              alRevectorizar={() => setRevectorizarAbierto(true)}
            />
          )}
          {panel === 'preguntar' && resumen && PanelPreguntar && <PanelPreguntar id={id} resumen={resumen} alCerrar={cerrarPanel} alIr={irAOrden} />}
        </Carga>
      </div>

      {seleccion && unidad && (
        <BurbujaSeleccion
          seleccion={seleccion}
          alCitar={copiarCitaSeleccion}
          alSubrayar={() => void anotarSeleccion(seleccion, unidad).catch(avisarFallo)}
          alNota={() => {
            setPendiente({ seleccion, unidad });
            setSeleccion(null);
          }}
        />
      )}
      <DialogoNota
        seleccion={pendiente?.seleccion ?? null}
        alCerrar={() => setPendiente(null)}
        alGuardar={(nota) => (pendiente ? anotarSeleccion(pendiente.seleccion, pendiente.unidad, nota) : Promise.resolve())}
      />
      <Carga>
        {citarAbierto && resumen && DialogoCitar && (
          <DialogoCitar id={id} resumen={resumen} unidad={temporal ? null : unidad} alCerrar={() => setCitarAbierto(false)} />
        )}
        {revectorizarAbierto && resumen && DialogoRevectorizar && (
          <DialogoRevectorizar id={id} resumen={resumen} alCerrar={() => setRevectorizarAbierto(false)} alTerminar={alTerminarRevectorizar} />
        )}
      </Carga>
      <Dialogo titulo={t('atajos')} abierto={atajosAbierto} alCerrar={() => setAtajosAbierto(false)}>
        <ListaAtajos />
      </Dialogo>
    </div>
  );
}
