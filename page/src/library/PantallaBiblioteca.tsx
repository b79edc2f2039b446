// The library screen: the bar, the collections rail and the shelf of cards with its filter, order and
// library search, or the welcome when the library is empty. It keeps only the filter, the order and which
// dialog or panel is open; every change goes to the core and is followed by a reload of the lists.
import {
  useCallback,
  useDeferredValue,
  useEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
} from 'react';
import { Carga, Cargando, perezoso, VistaError } from '../componentes/Carga';
import { Dialogo } from '../componentes/Dialogo';
import { formatoTamano } from '../componentes/formatos';
import { IconoAjustes, IconoBorrar, IconoBuscar, IconoExportar, IconoImportar, IconoMas } from '../componentes/iconos';
import type { Coleccion, Entrada } from '../core/tipos';
import { useImportar } from './importar';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { BotonFichero } from '../componentes/BotonFichero';
import { EmblemaApp } from './EmblemaApp';
import { alternarObra, coleccionMostrada, fichasVisibles, ORDENES, type Orden } from './estante';
import { FichaLibro } from './FichaLibro';
import { leerManifiesto, manifiestoColeccion, nuevoIdColeccion } from './manifiesto';
import { SeccionBienvenida } from './SeccionBienvenida';
import { useVentanaFilas } from './ventanaFilas';

// The search panel is a chunk of its own, loaded the first time it shows.
const PanelBuscar = perezoso(() => import('../panels/PanelBuscar').then((m) => m.PanelBuscar));

const TEXTO_ORDEN: Record<Orden, string> = {
  reciente: 'ordenReciente',
  titulo: 'ordenTitulo',
  autor: 'ordenAutor',
  anio: 'ordenAnio',
};

/** How many cards the shelf draws at a time. */
const TANDA = 24;
/** How many cards of a batch come in per animation frame. */
const POR_CUADRO = 6;

export function PantallaBiblioteca() {
  const { nucleo, entradas, colecciones, falloCarga, refrescar, ruta, ir, busqueda, setBusqueda, lengua } = useApp();
  const { t } = useTextos();
  const importar = useImportar();
  // A failed import, collection or removal says so; the lists stay as they were.
  const sinAviso = useAvisarFallo();

  const [filtro, setFiltro] = useState('');
  const [orden, setOrden] = useState<Orden>('reciente');
  const [buscando, setBuscando] = useState(() => busqueda.ambito === 'biblioteca' && busqueda.resultado !== null);
  const [nuevaAbierta, setNuevaAbierta] = useState(false);
  const [nombreNueva, setNombreNueva] = useState('');
  const [porQuitar, setPorQuitar] = useState<Entrada | null>(null);
  const campoNombre = useRef<HTMLInputElement>(null);
  const campoBusqueda = useRef<HTMLInputElement>(null);

  const coleccion = coleccionMostrada(colecciones, ruta.vista === 'biblioteca' ? ruta.coleccion : undefined);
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
  const ids = asentadas.current.ids;
  const asentar = useCallback((id: string) => void asentadas.current.ids.add(id), []);

  // Number formats are slow to make: each size is written once per library load, not on every keystroke.
  const tamanos = useMemo(() => new Map((entradas ?? []).map((e) => [e.id, formatoTamano(e.bytes, lengua)])), [entradas, lengua]);

  useEffect(() => {
    if (nuevaAbierta) campoNombre.current?.focus();
  }, [nuevaAbierta]);

  // The reader records where each document was left as it goes: the screen shown again reloads the list,
  // so that a card opens where its document was left and the recently read come first. The first load of
  // the page is the frame's own.
  const listaAlMostrar = useRef(entradas);
  useEffect(() => {
    if (listaAlMostrar.current !== null) refrescar().catch((e: unknown) => sinAviso(e, t('falloRecargarBiblioteca')));
    // Once per showing of the screen, not again for a new language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refrescar]);

  const elegirEImportar = useCallback(() => {
    nucleo
      .elegirFicheros()
      .then((rutas) => (rutas.length ? importar(rutas) : undefined))
      .catch(sinAviso);
  }, [nucleo, importar, sinAviso]);

  const abrir = useCallback(
    (e: Entrada) => ir({ vista: 'leer', id: e.id, ...(e.ultimaUnidad !== undefined ? { u: e.ultimaUnidad } : {}) }),
    [ir],
  );

  const alternarEnColeccion = useCallback(
    (e: Entrada, c: Coleccion) => {
      nucleo
        .guardarColeccion({ ...c, items: alternarObra(c.items, e.source_sha256) })
        .then(refrescar)
        .catch(sinAviso);
    },
    [nucleo, refrescar, sinAviso],
  );

  const crearColeccion = async (ev: FormEvent) => {
    ev.preventDefault();
    const nombre = nombreNueva.trim();
    if (!nombre) return;
    const nueva: Coleccion = { id: nuevoIdColeccion(), nombre, items: [] };
    await nucleo.guardarColeccion(nueva);
    await refrescar();
    setNuevaAbierta(false);
    setNombreNueva('');
    ir({ vista: 'biblioteca', coleccion: nueva.id });
  };

  const borrarColeccion = async (c: Coleccion) => {
    await nucleo.borrarColeccion(c.id);
    await refrescar();
    ir({ vista: 'biblioteca' });
  };

  const exportarColeccion = (c: Coleccion) =>
    nucleo.guardarComo(`${c.nombre}.tolml.json`, manifiestoColeccion(c, entradas ?? []), 'application/json');

  // A file that is not a manifest is refused in the interface language; a failure of the program's in its words.
  const importarColeccion = async (f: File) => {
    const que = t('falloImportarColeccion', { fichero: f.name });
    let nueva: Coleccion;
    try {
      nueva = leerManifiesto(await f.text());
    } catch {
      sinAviso(new Error(t('noEsManifiesto')), que);
      return;
    }
    try {
      await nucleo.guardarColeccion(nueva);
      await refrescar();
      ir({ vista: 'biblioteca', coleccion: nueva.id });
    } catch (e) {
      sinAviso(e, que);
    }
  };

  const quitar = async (e: Entrada) => {
    await nucleo.quitar(e.id);
    await refrescar();
    setPorQuitar(null);
  };

  const barra = (
    <header className="barra">
      <a className="marca-app" href="#/" aria-label={t('app')}>
        <span className="emblema">
          <EmblemaApp />
        </span>
        <strong>{t('app')}</strong>
      </a>
      <span className="separa" />
      <button type="button" className="boton tinta" aria-label={t('importar')} onClick={elegirEImportar}>
        <IconoImportar /> <span className="solo-escritorio">{t('importar')}</span>
      </button>
      <button type="button" className="icono" aria-label={t('ajustes')} onClick={() => ir({ vista: 'ajustes' })}>
        <IconoAjustes />
      </button>
    </header>
  );

  if (entradas === null) {
    return (
      <>
        {barra}
        {falloCarga ? (
          <main id="contenido" className="estante">
            <VistaError
              fallo={falloCarga}
              titulo={t('falloCargaBiblioteca')}
              alReintentar={() => void refrescar().catch(() => {
                // Shown again by this state.
              })}
            />
          </main>
        ) : (
          <Cargando />
        )}
      </>
    );
  }
  if (entradas.length === 0) {
    return (
      <>
        {barra}
        <main id="contenido" className="estante">
          <SeccionBienvenida alImportar={elegirEImportar} />
        </main>
      </>
    );
  }

  const consulta = busqueda.ambito === 'biblioteca' ? busqueda.consulta : '';

  // Escape in the search field or the search panel closes the panel, as it does in the reader, and hands the
  // focus back to the field; with the panel closed, it empties the field and forgets the search.
  const teclaBusqueda = (ev: KeyboardEvent) => {
    if (ev.key !== 'Escape' || ev.defaultPrevented || !(ev.target instanceof Element)) return;
    const enPanel = ev.target.closest('aside.panel') !== null;
    if (!enPanel && ev.target !== campoBusqueda.current) return;
    ev.preventDefault();
    if (buscando) {
      setBuscando(false);
      campoBusqueda.current?.focus();
    } else if (consulta) {
      setBusqueda({ consulta: '', resultado: null, respondida: null, actual: -1 });
    }
  };

  return (
    <>
      {barra}
      <div className="cuerpo" onKeyDown={teclaBusqueda}>
        <div className="biblioteca">
          <nav className="rail" aria-label={t('colecciones')}>
            <button type="button" aria-current={coleccion ? undefined : 'true'} onClick={() => ir({ vista: 'biblioteca' })}>
              {t('todaBiblioteca')} <span className="cuenta">{entradas.length}</span>
            </button>
            <h2 className="etiqueta">{t('colecciones')}</h2>
            {colecciones.map((c) => (
              <button
                type="button"
                key={c.id}
                aria-current={c.id === coleccion?.id ? 'true' : undefined}
                onClick={() => ir({ vista: 'biblioteca', coleccion: c.id })}
              >
                {c.nombre} <span className="cuenta">{c.items.length}</span>
              </button>
            ))}
            <button type="button" className="boton fantasma chico" onClick={() => setNuevaAbierta(true)}>
              <IconoMas /> {t('nuevaColeccion')}
            </button>
            <BotonFichero className="boton fantasma chico" accept=".json,.tolml.json" alElegir={(f) => void importarColeccion(f)}>
              <IconoImportar /> {t('importarColeccion')}
            </BotonFichero>
            <p className="susurro">{t('privacidad')}</p>
          </nav>

          {/* Focusable by script: the focus comes here when the card holding it leaves the view. */}
          <main id="contenido" className="estante" tabIndex={-1}>
            <div className="estante-cabeza">
              <h1>{coleccion ? <em>{coleccion.nombre}</em> : t('biblioteca')}</h1>
              <div className="herramientas">
                {coleccion && (
                  <>
                    <button type="button" className="boton chico" onClick={() => void exportarColeccion(coleccion).catch(sinAviso)}>
                      <IconoExportar /> {t('exportarColeccion')}
                    </button>
                    <button
                      type="button"
                      className="icono"
                      aria-label={t('borrarColeccion')}
                      onClick={() => void borrarColeccion(coleccion).catch(sinAviso)}
                    >
                      <IconoBorrar />
                    </button>
                  </>
                )}
                <label htmlFor="filtro" className="oculto-visual">
                  {t('filtrar')}
                </label>
                <input
                  id="filtro"
                  className="campo"
                  // As wide as its hint (at most 0.6 em a letter of the italic serif), so that the whole of it shows.
                  style={{ flex: 'none', width: `calc(${t('filtrar').length * 0.6}em + 28px)` }}
                  type="search"
                  placeholder={t('filtrar')}
                  value={filtro}
                  onChange={(ev) => setFiltro(ev.currentTarget.value)}
                />
                <label htmlFor="orden" className="oculto-visual">
                  {t('ordenar')}
                </label>
                <select id="orden" className="campo" value={orden} onChange={(ev) => setOrden(ev.currentTarget.value as Orden)}>
                  {ORDENES.map((o) => (
                    <option key={o} value={o}>
                      {t(TEXTO_ORDEN[o])}
                    </option>
                  ))}
                </select>
              </div>
            </div>

            <form
              className="buscador-biblioteca"
              role="search"
              onSubmit={(ev) => {
                ev.preventDefault();
                setBusqueda({ ambito: 'biblioteca' });
                setBuscando(true);
              }}
            >
              <label htmlFor="q-biblioteca" className="oculto-visual">
                {t('buscarBiblioteca')}
              </label>
              <input
                id="q-biblioteca"
                ref={campoBusqueda}
                className="campo grande"
                type="search"
                placeholder={t('buscarBiblioteca')}
                value={consulta}
                onChange={(ev) => setBusqueda({ consulta: ev.currentTarget.value, ambito: 'biblioteca' })}
              />
              <button type="submit" className="icono" aria-label={t('buscar')}>
                <IconoBuscar />
              </button>
            </form>

            {visibles.length === 0 ? (
              <div className="vacio">{coleccion && !filtroCards.trim() ? t('coleccionVacia') : t('sinResultados', { q: filtroCards })}</div>
            ) : (
              <div
                className="fichas"
                ref={rejilla}
                style={{ paddingTop: ventana.antes || undefined, paddingBottom: ventana.despues || undefined }}
              >
                {visibles.slice(primeraFicha, finFichas).map((e, k) => (
                  <FichaLibro
                    key={e.id}
                    e={e}
                    i={primeraFicha + k}
                    de={visibles.length}
                    asentada={ids.has(e.id)}
                    alAsentar={asentar}
                    colecciones={colecciones}
                    tamano={tamanos.get(e.id) ?? ''}
                    alAbrir={() => abrir(e)}
                    alQuitar={() => setPorQuitar(e)}
                    alColeccion={(c) => alternarEnColeccion(e, c)}
                  />
                ))}
              </div>
            )}
            {hasta < visibles.length && <div ref={centinela} aria-hidden="true" style={{ height: 1 }} />}
          </main>
        </div>
        {buscando && PanelBuscar && (
          <Carga>
            <PanelBuscar ambitoFijo="biblioteca" alCerrar={() => setBuscando(false)} />
          </Carga>
        )}
      </div>

      <Dialogo
        titulo={t('nuevaColeccion')}
        abierto={nuevaAbierta}
        alCerrar={() => setNuevaAbierta(false)}
        pie={
          <>
            <button type="button" className="boton" onClick={() => setNuevaAbierta(false)}>
              {t('cancelar')}
            </button>
            <button type="submit" form="form-nueva-coleccion" className="boton tinta">
              {t('guardar')}
            </button>
          </>
        }
      >
        <form id="form-nueva-coleccion" onSubmit={(ev) => void crearColeccion(ev).catch(sinAviso)}>
          <label htmlFor="nombre-col" className="etiqueta">
            {t('nombreColeccion')}
          </label>
          <input
            id="nombre-col"
            ref={campoNombre}
            className="campo grande"
            value={nombreNueva}
            onChange={(ev) => setNombreNueva(ev.currentTarget.value)}
          />
        </form>
      </Dialogo>

      <Dialogo
        titulo={t('quitarDocumento')}
        abierto={porQuitar !== null}
        alCerrar={() => setPorQuitar(null)}
        pie={
          <>
            <button type="button" className="boton" onClick={() => setPorQuitar(null)}>
              {t('cancelar')}
            </button>
            <button type="button" className="boton minio" onClick={() => porQuitar && void quitar(porQuitar).catch(sinAviso)}>
              {t('quitarDocumento')}
            </button>
          </>
        }
      >
        <p>{t('confirmarQuitar', { titulo: porQuitar?.titulo ?? '' })}</p>
      </Dialogo>
    </>
  );
}
