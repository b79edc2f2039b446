// The reader screen: one document of the library, unit by unit, as facsimile, text or both (or, for a
// recording, its media player), with the folio field, the keys, the swipes, the side panels, the export
// menu and the position remembered. The frame mounts a fresh screen for every document id.
//
// This module wires the screen's jobs, each in a module of its own: the shared state (nerithEstado), the
// units and fragments (nerithUnidades), route and navigation (nerithNavegacion), selection and citing
// (nerithCitas), annotations (nerithAnotar), keys and swipes (nerithTeclas), panels, dialogs and exports
// (NerithPaneles) and the top bar (NerithBarra).
import { useRef, type KeyboardEvent as EventoTecla } from 'react';
import { Boceto } from '../componentes/Boceto';
import { Carga, perezoso } from '../componentes/Carga';
import { IconoVolver } from '../componentes/iconos';
import { tituloDocumento } from '../core/titulo';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { textoDeError } from '../contexto/textos';
import { HojaUnidad } from './HojaUnidad';
import { aciertoVecino, siguienteVista, type AccionTecla, type Vista } from './lector';
import { useAnotar } from './nerithAnotar';
import { BarraLector } from './NerithBarra';
import { useCitas } from './nerithCitas';
import { useEstadoLector } from './nerithEstado';
import { useIrAFolio, useNavegacion } from './nerithNavegacion';
import { DialogosLector, PanelesLector, useAccionesPaneles } from './NerithPaneles';
import { useDeslizar, useTeclas } from './nerithTeclas';
import { useApertura, useUnidades } from './nerithUnidades';
import { PaginaFacsimil } from './PaginaFacsimil';

export {
  ESPERA_RECORDAR,
  MARCA_ABIERTO,
  MARCA_ABRIR,
  MEDIDA_APERTURA,
  type AnotacionesLector,
  type AnotacionLector,
  type Panel,
} from './nerithEstado';

// The media player is a chunk of its own, loaded the first time a recording shows.
const Medio = perezoso(() => import('./Medio').then((m) => m.Medio));

const cargarBorron = () => import('../drawings/borron').then((m) => m.borron);

export function Nerith() {
  const { ruta, nucleo, ir, prefs, cambiarPrefs, lengua } = useApp();
  const { t } = useTextos();
  const id = ruta.vista === 'leer' ? ruta.id : '';

  const estado = useEstadoLector(id);
  const apertura = useApertura(id);
  const { resumen, error, total, temporal, cache } = apertura;
  const { anotaciones, anotarSeleccion, abrirAnotaciones } = useAnotar(id, resumen, estado);
  const navegacion = useNavegacion(id, apertura, estado);
  const { deRuta, entrada, posicion, ultima, consulta, propios, irAUnidad, irAOrden, irAResultado } = navegacion;
  const panelTexto = useRef<HTMLElement>(null);
  const campoFolio = useRef<HTMLInputElement>(null);
  const { unidad, fragmentos } = useUnidades({ id, apertura, posicion, ultima, panelTexto, setFolio: estado.setFolio });
  const irAFolio = useIrAFolio(id, apertura, navegacion, unidad, estado.setFolio);
  const { copiarCitaPagina, copiarCitaPasaje, leerSeleccion, copiarCitaSeleccion } = useCitas({ id, unidad, temporal, panelTexto, estado });
  const acciones = useAccionesPaneles(id, estado, irAUnidad, ultima);
  const { alEmpezarToque, alAcabarToque } = useDeslizar(ultima, irAUnidad);
  const titulo = tituloDocumento(resumen, entrada);
  const vista: Vista = prefs.vista;
  const { setPanel, setSeleccion } = estado;

  useTeclas(temporal, (accion: AccionTecla) => {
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
      case 'resultadoAnterior': {
        const i = aciertoVecino(propios, accion === 'resultadoSiguiente' ? 1 : -1);
        if (i !== null) irAResultado(i);
        return;
      }
      case 'atajos':
        return estado.setAtajosAbierto(true);
      case 'cerrar':
        setPanel(null);
        setSeleccion(null);
        estado.setMenuAbierto(false);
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
    return (
      <div className="nerith">
        <header className="barra">{botonVolver}</header>
        <main id="contenido" className="vacio">
          <Boceto carga={cargarBorron} nombre="borron" caja={[340, 240]} lengua={lengua} />
          <h3>{t('error')}</h3>
          <p>{textoDeError(error.mensaje, error.codigo, t)}</p>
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
        titulo={titulo}
        paginas={resumen !== null && !temporal}
        temporal={temporal}
        posicion={posicion}
        total={total}
        unidad={unidad}
        estado={estado}
        campoFolio={campoFolio}
        irAUnidad={irAUnidad}
        irAFolio={irAFolio}
        propios={propios}
        irAResultado={irAResultado}
        copiarCitaPagina={copiarCitaPagina}
        exportarAnotaciones={anotaciones}
        acciones={acciones}
      />

      <div className="cuerpo">
        <main id="contenido" className="nerith">
          {!resumen ? (
            cargando
          ) : temporal ? (
            <Carga clave={id} espera={cargando}>
              {Medio ? (
                <Medio id={id} resumen={resumen} tInicial={deRuta?.t} destacado={deRuta?.f} consulta={consulta} alCitar={copiarCitaPasaje} />
              ) : (
                cargando
              )}
            </Carga>
          ) : (
            <div className={vista === 'texto' ? 'mesa solo-texto' : vista === 'facsimil' ? 'mesa solo-facsimil' : 'mesa'}>
              {vista !== 'texto' && <PaginaFacsimil id={id} nucleo={nucleo} unidad={unidad} region={estado.region} />}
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
        <PanelesLector id={id} titulo={titulo} resumen={resumen} estado={estado} anotaciones={anotaciones} acciones={acciones} irAOrden={irAOrden} />
      </div>

      <DialogosLector
        id={id}
        resumen={resumen}
        unidad={unidad}
        temporal={temporal}
        estado={estado}
        anotarSeleccion={anotarSeleccion}
        acciones={acciones}
        copiarCitaSeleccion={copiarCitaSeleccion}
      />
    </div>
  );
}
