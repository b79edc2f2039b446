// The reader screen: one document of the library, unit by unit, as facsimile, text or both (or, for a
// recording, its media player), with the folio field, the keys, the swipes, the side panels, the export
// menu and the position remembered. The frame mounts a fresh screen for every document id.
//
// This module wires the screen's jobs, each in a module of its own with the state it keeps: the units and
// fragments (nerithUnidades), route, navigation, the region lit and the folio field (nerithNavegacion), the
// side panel (nerithPanel), the selection and the pending note (nerithSeleccion), citing (nerithCitas),
// annotations (nerithAnotar), keys and swipes (nerithTeclas), panels, dialogs and exports (NerithPaneles)
// and the top bar with its menu (NerithBarra). Each module is handed what it reads and the moves it makes,
// never another job's whole state.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as EventoTecla } from 'react';
import { Boceto } from '../componentes/Boceto';
import { Carga, perezoso } from '../componentes/Carga';
import { contenido, devolverFoco, focoSuelto } from '../componentes/foco';
import { IconoVolver } from '../componentes/iconos';
import { TextoFallo } from '../componentes/TextoFallo';
import { codigoDeFallo } from '../core/fallo';
import { tituloDocumento } from '../core/titulo';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { HojaUnidad } from './HojaUnidad';
import { aciertoVecino, acotar, siguienteVista, type AccionTecla, type Vista } from './lector';
import { useAnotar } from './nerithAnotar';
import { BarraLector } from './NerithBarra';
import { esTeclaDeCursor } from './cursor';
import { useCitas } from './nerithCitas';
import { useCursorTexto } from './nerithCursor';
import { useFolio, useNavegacion } from './nerithNavegacion';
import { usePanelLateral } from './nerithPanel';
import { DialogosLector, PanelesLector, useAccionesPaneles, useDialogosLector } from './NerithPaneles';
import { useSeleccionLector } from './nerithSeleccion';
import { useDeslizar, useTeclas, useTurnosPorTecla } from './nerithTeclas';
import { ficheroCambiado, useApertura, useUnidades } from './nerithUnidades';
import { PaginaFacsimil } from './PaginaFacsimil';

export { ESPERA_RECORDAR, MARCA_ABIERTO, MARCA_ABRIR, MEDIDA_APERTURA } from './nerithUnidades';
export type { Panel } from './nerithPanel';

// The media player is a chunk of its own, loaded the first time a recording shows.
const Medio = perezoso(() => import('./Medio').then((m) => m.Medio));

const cargarBorron = () => import('../drawings/borron').then((m) => m.borron);

/** The name of the highlight that keeps the bubble's words marked (the style sheet's `::highlight`). */
const MARCA_BURBUJA = 'seleccion-burbuja';

/**
 * The failures to open that pass once what is in the way outside the document goes (another program done with
 * the file, what stands where its journal goes moved away): the error page offers to try again.
 */
const REINTENTABLES: ReadonlySet<string> = new Set([
  'documento_en_uso',
  'en_uso_por_otro',
  'escritura_interrumpida',
  'diario_no_es_fichero',
]);

export function Nerith() {
  const { ruta, nucleo, ir, prefs, cambiarPrefs, lengua } = useApp();
  const { t } = useTextos();
  const id = ruta.vista === 'leer' ? ruta.id : '';

  const lateral = usePanelLateral(id);
  const seleccion = useSeleccionLector();
  const dialogos = useDialogosLector();
  const [menuAbierto, setMenuAbierto] = useState(false);
  const apertura = useApertura(id);
  const { resumen, error, total, temporal, cache } = apertura;
  const { anotaciones, anotarSeleccion } = useAnotar(id, resumen, seleccion.soltar);
  const { abrir: abrirPanel } = lateral;
  // Clicking a highlight in the text opens the panel tab that lists the annotations.
  const abrirAnotaciones = useCallback(() => abrirPanel('anotaciones'), [abrirPanel]);
  const { deRuta, entrada, posicion, ultima, consulta, propios, region, irAUnidad, irARegion, irAOrden, irAResultado } = useNavegacion(
    id,
    apertura,
    seleccion.soltar,
  );
  const panelTexto = useRef<HTMLElement>(null);
  const campoFolio = useRef<HTMLInputElement>(null);
  const { unidad, fragmentos } = useUnidades({ id, apertura, posicion, ultima, panelTexto });
  const { folio, escribirFolio, irAFolio } = useFolio(id, apertura, unidad, irAUnidad);
  const { copiarCitaPagina, copiarCitaPasaje, leerSeleccion, copiarCitaSeleccion } = useCitas({
    id,
    unidad,
    fragmentos,
    temporal,
    panelTexto,
    seleccion,
    abrirDialogo: dialogos.abrir,
  });
  const cursor = useCursorTexto(panelTexto, unidad?.id ?? null);
  const burbujaRef = useRef<HTMLDivElement>(null);
  // A bubble that went away with the focus on one of its buttons gives it back to the text, the caret at the
  // end of its words.
  const burbuja = seleccion.burbuja;
  const { rango, volver: volverAlTexto } = cursor;
  const burbujaAntes = useRef(burbuja);
  useEffect(() => {
    const antes = burbujaAntes.current;
    burbujaAntes.current = burbuja;
    if (!burbuja && antes && focoSuelto()) volverAlTexto(antes, false);
  }, [burbuja, volverAlTexto]);
  // The note dialog gives the focus back to the text (see DialogosLector): the caret goes to the end of the
  // words it noted, where the reader was.
  const pendiente = seleccion.pendiente;
  const pendienteAntes = useRef(pendiente);
  useEffect(() => {
    const antes = pendienteAntes.current;
    pendienteAntes.current = pendiente;
    if (!pendiente && antes && document.activeElement === panelTexto.current) volverAlTexto(antes.seleccion, false);
  }, [pendiente, volverAlTexto]);
  // The web view drops the selection once the focus leaves the text for the bubble: the words stay marked.
  useEffect(() => {
    const registro = typeof CSS !== 'undefined' ? CSS.highlights : undefined;
    const r = burbuja && registro && typeof Highlight === 'function' ? rango(burbuja.desde, burbuja.hasta) : null;
    if (!r || !registro) return;
    registro.set(MARCA_BURBUJA, new Highlight(r));
    return () => void registro.delete(MARCA_BURBUJA);
  }, [burbuja, rango]);
  // On the text pane itself: Tab reaches the bubble's buttons when it shows; the caret keys are the caret's.
  const alTeclaTexto = (e: EventoTecla<HTMLElement>) => {
    const primero = burbujaRef.current?.querySelector('button');
    if (e.key === 'Tab' && !e.shiftKey && e.target === e.currentTarget && primero) {
      e.preventDefault();
      primero.focus();
      return;
    }
    cursor.alTecla(e);
  };
  const acciones = useAccionesPaneles(id, ultima, dialogos.cerrar);
  // Every arrival at an address that names a passage or a time asks for it to be shown, the address already
  // shown too (a hit opened again after the reader scrolled away): the route is a new object each time.
  const pedidoPasaje = useMemo(() => (deRuta?.f !== undefined || deRuta?.t !== undefined ? { ruta: deRuta } : null), [deRuta]);
  const { alEmpezarToque, alAcabarToque } = useDeslizar(ultima, irAUnidad);
  const titulo = tituloDocumento(resumen, entrada);
  const vista: Vista = prefs.vista;

  // A page turned by key from the text, the main content or nowhere gives the focus to the new unit's text
  // (the main content in the facsimile view); from a control, the focus stays there. Keys pressed faster than
  // units are drawn move the turn waiting on (useTurnosPorTecla).
  const textoTrasPasar = useRef(false);
  const turnos = useTurnosPorTecla(ultima, irAUnidad);
  const pasarPorTecla = (paso: number, e: KeyboardEvent) => {
    const activo = document.activeElement;
    const desde = turnos.destino();
    const n = acotar(desde + paso, total);
    textoTrasPasar.current = n !== desde && (focoSuelto() || activo === contenido() || !!panelTexto.current?.contains(activo));
    turnos.pedir(n, e);
  };
  const unidadId = unidad?.id;
  const { alPrincipio } = cursor;
  useEffect(() => {
    if (!textoTrasPasar.current || !unidadId) return;
    textoTrasPasar.current = false;
    devolverFoco(panelTexto.current);
    alPrincipio();
  }, [unidadId, alPrincipio]);

  useTeclas(temporal, (accion: AccionTecla, e: KeyboardEvent) => {
    switch (accion) {
      case 'siguiente':
        return pasarPorTecla(1, e);
      case 'anterior':
        return pasarPorTecla(-1, e);
      case 'folio':
        campoFolio.current?.focus();
        campoFolio.current?.select();
        return;
      case 'buscar':
        return lateral.abrir('buscar');
      case 'citar':
        return copiarCitaPagina();
      case 'indice':
      case 'ficha':
        return lateral.alternar(accion);
      case 'vista':
        return cambiarPrefs({ vista: siguienteVista(vista) });
      case 'resultadoSiguiente':
      case 'resultadoAnterior': {
        const i = aciertoVecino(propios, accion === 'resultadoSiguiente' ? 1 : -1);
        if (i !== null) irAResultado(i);
        return;
      }
      case 'atajos':
        return dialogos.abrir('atajos');
      case 'cerrar':
        lateral.cerrar();
        seleccion.soltar();
        setMenuAbierto(false);
        return;
    }
  });

  const volver = () => ir({ vista: 'biblioteca' });
  const botonVolver = (
    <button type="button" className="icono" aria-label={t('volver')} title={t('volver')} onClick={volver}>
      <IconoVolver />
    </button>
  );

  if (error !== null) {
    // A file that now holds another version is read once it is imported again, as a new entry.
    const rutaCambiada = ficheroCambiado(error.fallo) ? entrada?.ruta : undefined;
    return (
      <div className="nerith">
        <header className="barra">{botonVolver}</header>
        <main id="contenido" className="vacio">
          <Boceto carga={cargarBorron} nombre="borron" caja={[340, 240]} lengua={lengua} />
          <h3>{t('error')}</h3>
          <p>
            <TextoFallo fallo={error.fallo} />
          </p>
          {/* Asked for again by itself meanwhile (useApertura). */}
          {apertura.esperandoFichero && <p role="status">{t('esperandoFichero')}</p>}
          {/* A document another program is writing, or left half written, opens once that program is done
              with it: it can be asked for again here. */}
          {REINTENTABLES.has(codigoDeFallo(error.fallo) ?? '') && (
            <button type="button" className="boton" onClick={apertura.reintentar}>
              {t('reintentar')}
            </button>
          )}
          {rutaCambiada !== undefined && (
            <button type="button" className="boton" onClick={() => void apertura.importarDeNuevo(rutaCambiada)}>
              {t('importarDeNuevo')}
            </button>
          )}
          <button type="button" className="boton" onClick={volver}>
            {t('volver')}
          </button>
        </main>
      </div>
    );
  }

  const cargando = (
    <div className="vacio" role="status">
      {t('cargando')}
    </div>
  );

  return (
    <div className="nerith">
      <BarraLector
        botonVolver={botonVolver}
        documento={{ titulo, paginas: resumen !== null && !temporal, temporal }}
        navegacion={{ posicion, total, unidad, irAUnidad, propios, irAResultado }}
        folio={{ folio, escribirFolio, irAFolio, campo: campoFolio }}
        lateral={lateral}
        menu={{ abierto: menuAbierto, setAbierto: setMenuAbierto }}
        citas={{ copiarCitaPagina }}
        dialogos={dialogos}
        exportes={{ anotaciones, acciones }}
      />

      <div className="cuerpo">
        <main id="contenido" className="nerith">
          {!resumen ? (
            cargando
          ) : temporal ? (
            <Carga clave={id} espera={cargando}>
              {Medio ? (
                <Medio
                  id={id}
                  resumen={resumen}
                  tInicial={deRuta?.t}
                  destacado={deRuta?.f}
                  pedido={pedidoPasaje}
                  consulta={consulta}
                  alCitar={copiarCitaPasaje}
                />
              ) : (
                cargando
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
                  // Focusable, so that the keyboard can put a caret in the text and select from it.
                  tabIndex={0}
                  onTouchStart={alEmpezarToque}
                  onTouchEnd={alAcabarToque}
                  onMouseUp={leerSeleccion}
                  onFocus={cursor.alFoco}
                  onBlur={cursor.alSoltarFoco}
                  onKeyDown={alTeclaTexto}
                  // A caret key may have taken the selection away without Shift (see cursor.ts).
                  onKeyUp={(e: EventoTecla) => (e.shiftKey || (e.target === e.currentTarget && esTeclaDeCursor(e))) && leerSeleccion()}
                  onScroll={seleccion.soltar}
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
                      pedido={pedidoPasaje}
                      lengua={resumen.document.language}
                      alCitarPasaje={copiarCitaPasaje}
                      alClicAnotacion={abrirAnotaciones}
                    />
                  )}
                  {cursor.lugar && (
                    <span className="cursor-texto" aria-hidden="true" style={{ left: cursor.lugar.x, top: cursor.lugar.y, height: cursor.lugar.alto }} />
                  )}
                </section>
              )}
            </div>
          )}
        </main>
        <PanelesLector
          id={id}
          titulo={titulo}
          resumen={resumen}
          lateral={lateral}
          abrirDialogo={dialogos.abrir}
          anotaciones={anotaciones}
          irARegion={irARegion}
          irAOrden={irAOrden}
        />
      </div>

      <DialogosLector
        id={id}
        resumen={resumen}
        unidad={unidad}
        fragmentos={fragmentos}
        temporal={temporal}
        seleccion={seleccion}
        dialogos={dialogos}
        panelTexto={panelTexto}
        burbujaRef={burbujaRef}
        volverAlTexto={cursor.volver}
        anotarSeleccion={anotarSeleccion}
        alTerminarRevectorizar={acciones.alTerminarRevectorizar}
        copiarCitaSeleccion={copiarCitaSeleccion}
      />
    </div>
  );
}
