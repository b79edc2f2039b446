// The application state every screen reads through `useApp`: the core adapter, the preferences, the
// library and its collections, the notices, the route and the shared search state.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Ir, Ruta } from '../core/rutas';
import type { Coleccion, Entrada, Nucleo } from '../core/tipos';
import { agregarAviso, duracionAviso, type Avisar, type AvisoApp } from './avisos';
import { busquedaInicial, type EstadoBusqueda } from './busqueda';
import { CLAVE_PREFS, esOscuro, leerPrefs, type Prefs } from './preferencias';
import { ProveedorTextos } from './ProveedorTextos';
import { useRuta } from './useRuta';
import { detectarLengua, type Lengua } from './textos';

export interface Aplicacion {
  nucleo: Nucleo;
  prefs: Prefs;
  cambiarPrefs: (parcial: Partial<Prefs>) => void;
  lengua: Lengua;
  oscuro: boolean;
  /** The library; null until its first load answers. */
  entradas: Entrada[] | null;
  colecciones: Coleccion[];
  /** Why the library's first load failed (the screen offers to try again), or null. */
  falloCarga: unknown;
  refrescar: () => Promise<void>;
  /** Posts a notice: `tipo` "error" for failures, `accion` for a button. */
  avisar: Avisar;
  /** The notices now shown, oldest first. */
  avisos: AvisoApp[];
  quitarAviso: (id: number) => void;
  ruta: Ruta;
  /** Navigates; with `reemplazar` the current history entry is replaced. */
  ir: Ir;
  busqueda: EstadoBusqueda;
  /** Merges a partial record into the search state. */
  setBusqueda: (parcial: Partial<EstadoBusqueda>) => void;
}

const CtxApp = createContext<Aplicacion | null>(null);

export function useApp(): Aplicacion {
  const app = useContext(CtxApp);
  if (!app) throw new Error('useApp fuera del proveedor');
  return app;
}

const CONSULTA_OSCURO = '(prefers-color-scheme: dark)';

function leerGuardadas(): Prefs {
  try {
    return leerPrefs(localStorage.getItem(CLAVE_PREFS));
  } catch {
    return leerPrefs(null);
  }
}

/** Keeps the root element in step with the look: dark class, language, reading size and theme colour. */
export function aplicarAspecto(doc: Document, oscuro: boolean, lengua: Lengua, tamTexto: number): void {
  const raiz = doc.documentElement;
  raiz.classList.toggle('oscuro', oscuro);
  raiz.lang = lengua;
  raiz.style.setProperty('--tam-lectura', `${tamTexto}px`);
  doc.querySelector('meta[name="theme-color"]')?.setAttribute('content', oscuro ? '#1f1712' : '#f5f0e8');
}

export function ProveedorApp({ nucleo, children }: { nucleo: Nucleo; children: ReactNode }) {
  const [prefs, setPrefs] = useState<Prefs>(leerGuardadas);
  const [sistemaOscuro, setSistemaOscuro] = useState(() => matchMedia(CONSULTA_OSCURO).matches);
  const [entradas, setEntradas] = useState<Entrada[] | null>(null);
  const [colecciones, setColecciones] = useState<Coleccion[]>([]);
  const [falloCarga, setFalloCarga] = useState<unknown>(null);
  const [avisos, setAvisos] = useState<AvisoApp[]>([]);
  const [busqueda, setBusquedaEntera] = useState<EstadoBusqueda>(busquedaInicial);
  const { ruta, ir } = useRuta();
  const ultimoAviso = useRef(0);
  const relojes = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const consulta = matchMedia(CONSULTA_OSCURO);
    const cambio = () => setSistemaOscuro(consulta.matches);
    consulta.addEventListener('change', cambio);
    return () => consulta.removeEventListener('change', cambio);
  }, []);

  const cambiarPrefs = useCallback((parcial: Partial<Prefs>) => {
    setPrefs((antes) => {
      const nuevas = { ...antes, ...parcial };
      try {
        localStorage.setItem(CLAVE_PREFS, JSON.stringify(nuevas));
      } catch {
        // Storage that refuses the write keeps the preferences for this page only.
      }
      return nuevas;
    });
  }, []);

  // A load that fails leaves the library shown as it was and rejects; before the first answer, the screen
  // shows the failure with a way to try again instead of loading for ever.
  const refrescar = useCallback(async () => {
    try {
      const [e, c] = await Promise.all([nucleo.biblioteca(), nucleo.colecciones()]);
      setEntradas(e);
      setColecciones(c);
      setFalloCarga(null);
    } catch (e) {
      setFalloCarga(e ?? new Error(String(e)));
      throw e;
    }
  }, [nucleo]);

  useEffect(() => {
    refrescar().catch(() => {
      // Shown by the library screen (`falloCarga`).
    });
  }, [refrescar]);

  const quitarAviso = useCallback((id: number) => setAvisos((antes) => antes.filter((a) => a.id !== id)), []);

  const avisar = useCallback<Avisar>(
    (texto, opciones = {}) => {
      const aviso: AvisoApp = { id: ++ultimoAviso.current, texto, ...opciones };
      setAvisos((antes) => agregarAviso(antes, aviso));
      const reloj = setTimeout(() => {
        relojes.current.delete(reloj);
        quitarAviso(aviso.id);
      }, duracionAviso(opciones));
      relojes.current.add(reloj);
    },
    [quitarAviso],
  );

  useEffect(() => {
    const pendientes = relojes.current;
    return () => {
      for (const reloj of pendientes) clearTimeout(reloj);
      pendientes.clear();
    };
  }, []);

  const setBusqueda = useCallback(
    (parcial: Partial<EstadoBusqueda>) => setBusquedaEntera((antes) => ({ ...antes, ...parcial })),
    [],
  );

  const lengua: Lengua = prefs.idioma === 'sistema' ? detectarLengua() : prefs.idioma;
  const oscuro = esOscuro(prefs.tema, sistemaOscuro);

  useEffect(() => aplicarAspecto(document, oscuro, lengua, prefs.tamTexto), [oscuro, lengua, prefs.tamTexto]);

  const valor = useMemo<Aplicacion>(
    () => ({
      nucleo,
      prefs,
      cambiarPrefs,
      lengua,
      oscuro,
      entradas,
      colecciones,
      falloCarga,
      refrescar,
      avisar,
      avisos,
      quitarAviso,
      ruta,
      ir,
      busqueda,
      setBusqueda,
    }),
    [nucleo, prefs, cambiarPrefs, lengua, oscuro, entradas, colecciones, falloCarga, refrescar, avisar, avisos, quitarAviso, ruta, ir, busqueda, setBusqueda],
  );
  return (
    <CtxApp.Provider value={valor}>
      <ProveedorTextos lengua={lengua}>{children}</ProveedorTextos>
    </CtxApp.Provider>
  );
}
