// The application shell: the skip link, the screen of the route, the drop zone and the notices. It also
// takes dropped files, imports the files given at launch, starts the script once and tells the user of
// library files that did not read at start-up.
import { useEffect, useRef } from 'react';
import { Carga, Cargando, perezoso } from '../componentes/Carga';
import type { PasoGuion } from '../core/tipos';
import { IconoCerrar } from '../componentes/iconos';
import { PantallaBiblioteca } from '../library/PantallaBiblioteca';
import { useImportar } from '../library/importar';
import { MARCA_INICIO, MARCA_INTERFAZ, MEDIDA_ARRANQUE } from './marcas';
import { useApp } from '../contexto/ProveedorApp';
import { useAvisarFallo } from '../contexto/fallos';
import { useTextos } from '../contexto/ProveedorTextos';
import { useFocoAlCambiarPantalla } from './focoPantalla';
import { useSoltar } from './soltar';

// The screens and the script driver live in chunks of their own, loaded on first use.
const Nerith = perezoso(() => import('../reader/Nerith').then((m) => m.Nerith));
const Ajustes = perezoso(() => import('../panels/Ajustes').then((m) => m.Ajustes));

/** Loads the script driver's chunk. */
export const cargarGuion = () => import('../script/guion');

/** The query parameter with which the program loads the page again after its view stopped. */
export const MARCA_VISTA_REINICIADA = 'vista-reiniciada';

/**
 * The page address's query (`busqueda`, "?…" or empty) without the restart mark, or null when it has none.
 * The other parameters stay as they are written.
 */
export function sinMarcaReinicio(busqueda: string): string | null {
  const partes = busqueda.replace(/^\?/, '').split('&').filter(Boolean);
  const resto = partes.filter((p) => p.split('=')[0] !== MARCA_VISTA_REINICIADA);
  if (resto.length === partes.length) return null;
  return resto.length ? `?${resto.join('&')}` : '';
}

/** How long after the first draw the start-up script starts, in milliseconds. */
export const ESPERA_GUION = 1500;

function Avisos() {
  const { avisos, quitarAviso } = useApp();
  const { t } = useTextos();
  return (
    <div className="avisos" role="status" aria-live="polite">
      {avisos.map((a) => (
        <div key={a.id} className={a.tipo === 'error' ? 'aviso error' : 'aviso'}>
          <span>
            {a.texto}
            {a.detalle && <span className="detalle-fallo">{a.detalle}</span>}
          </span>
          {a.accion && (
            <button
              type="button"
              className="boton chico"
              onClick={() => {
                a.accion!.hacer();
                quitarAviso(a.id);
              }}
            >
              {a.accion.texto}
            </button>
          )}
          <button type="button" className="icono" aria-label={t('cerrar')} onClick={() => quitarAviso(a.id)}>
            <IconoCerrar />
          </button>
        </div>
      ))}
    </div>
  );
}

/**
 * The skip link: the focus moves to the screen's main content (id "contenido"), which is brought into view.
 * The address stays as it is: "#contenido" is not a route.
 */
export function saltarAlContenido(e: { preventDefault(): void }) {
  e.preventDefault();
  const destino = document.getElementById('contenido');
  if (!destino) return;
  if (!destino.hasAttribute('tabindex')) destino.setAttribute('tabindex', '-1');
  destino.focus();
  destino.scrollIntoView?.({ block: 'start' });
}

export function Aplicacion() {
  const { nucleo, ruta, avisar, refrescar } = useApp();
  const refrescarRef = useRef(refrescar);
  refrescarRef.current = refrescar;
  const { t } = useTextos();
  const textosRef = useRef(t);
  textosRef.current = t;
  const importar = useImportar();
  const importarRef = useRef(importar);
  importarRef.current = importar;
  // Dropped and launch files that fail to import say so, each in a notice.
  const avisarFallo = useAvisarFallo();
  const avisarFalloRef = useRef(avisarFallo);
  avisarFalloRef.current = avisarFallo;
  const pantalla = ruta.vista === 'leer' ? `leer:${ruta.id}` : ruta.vista;
  useFocoAlCambiarPantalla(pantalla);

  useEffect(() => {
    performance.mark(MARCA_INTERFAZ);
    try {
      performance.measure(MEDIDA_ARRANQUE, MARCA_INICIO, MARCA_INTERFAZ);
    } catch {
      // Without the start mark there is nothing to measure.
    }
  }, []);

  // The view stopped (its web process ended) and the program loaded the page again where the user was: the
  // user learns why the window blinked, once; the mark leaves the address, so that a later reload is silent.
  useEffect(() => {
    const resto = sinMarcaReinicio(location.search);
    if (resto === null) return;
    history.replaceState(history.state, '', location.pathname + resto + location.hash);
    avisar(textosRef.current('vistaReiniciada'), { tipo: 'error' });
  }, [avisar]);

  const zonaActiva = useSoltar((ficheros) => {
    importarRef.current(ficheros).catch(avisarFalloRef.current);
  });

  // The files given at launch: imported once the page is ready, the first one opened. Files that cannot be
  // taken from the program, or a later launch that could not be listened for, are told too.
  useEffect(
    () =>
      nucleo.alAbrirFicheros(
        (rutas) => {
          importarRef.current(rutas, { abrir: true }).catch(avisarFalloRef.current);
        },
        (e) => avisarFalloRef.current(e, textosRef.current('falloRecibirFicheros')),
      ),
    [nucleo],
  );

  // A library file that did not read at start-up: the user learns it once, with where it went, instead of
  // looking at an empty library with no word of why.
  useEffect(() => {
    const ilegibles = nucleo.ilegibles;
    if (!Array.isArray(ilegibles) || ilegibles.length === 0) return;
    nucleo.ilegibles = [];
    for (const { fichero, apartado } of ilegibles) {
      avisar(apartado ? t('ficheroApartado', { fichero, apartado }) : t('ficheroIlegible', { fichero }), { tipo: 'error' });
    }
  }, [nucleo, avisar, t]);

  // A document the start-up put back into the library (stored when the program stopped before the library
  // named it): the user learns it is there again.
  useEffect(() => {
    const recuperados = nucleo.recuperados;
    if (!Array.isArray(recuperados) || recuperados.length === 0) return;
    nucleo.recuperados = [];
    for (const nombre of recuperados) avisar(t('documentoRecuperado', { nombre }));
  }, [nucleo, avisar, t]);

  // The start-up script runs once per page: the list is taken from the adapter at the first draw (kept
  // here across a remount of the effects) and run after a pause; leaving the shell first cancels it.
  const guion = useRef<{ pasos: PasoGuion[]; empezado: boolean } | null>(null);
  useEffect(() => {
    if (guion.current === null) {
      const pasos = nucleo.guion;
      if (!Array.isArray(pasos) || pasos.length === 0 || typeof nucleo.apuntar !== 'function') return;
      nucleo.guion = null;
      guion.current = { pasos, empezado: false };
    }
    const tomado = guion.current;
    if (tomado.empezado) return;
    const reloj = setTimeout(() => {
      tomado.empezado = true;
      // The script was asked for: a step that fails, or a driver that cannot load, is told like any failure.
      const fallo = (e: unknown, que: string) => avisarFalloRef.current(e, que);
      cargarGuion()
        .then((m) =>
          m.ejecutarGuion(nucleo, tomado.pasos, {
            apuntar: nucleo.apuntar.bind(nucleo),
            // The driver names the controls in the language the interface speaks at each step.
            t: (clave) => textosRef.current(clave),
            refrescar: () => refrescarRef.current(),
            alFallar: (e, paso) => fallo(e, textosRef.current('falloPasoGuion', { paso })),
          }),
        )
        .catch((e: unknown) => fallo(e, textosRef.current('falloEmpezarGuion')));
    }, ESPERA_GUION);
    return () => clearTimeout(reloj);
  }, [nucleo]);

  return (
    <div className="app">
      <a className="saltar" href="#contenido" onClick={saltarAlContenido}>
        {t('saltar')}
      </a>
      <Carga espera={<Cargando />} clave={pantalla}>
        {ruta.vista === 'leer' ? <Nerith key={ruta.id} /> : ruta.vista === 'ajustes' ? <Ajustes /> : <PantallaBiblioteca />}
      </Carga>
      <div className={zonaActiva ? 'zona-soltar activa' : 'zona-soltar'} aria-hidden="true">
        <p>{t('soltarAqui')}</p>
      </div>
      <Avisos />
    </div>
  );
}
