// The reader screen's top bar: back, the title, the folio field between the page-turn buttons, the
// search hits' navigator, the view switch, the panels' buttons and the menu of citations and exports. The
// view switch (a radio group) and the menu answer the arrow keys, Home and End as their roles announce; a
// side panel takes the focus when it opens and gives it back to what opened it when it closes.
import { useEffect, useRef, type Dispatch, type FormEvent, type ReactNode, type RefObject, type SetStateAction } from 'react';
import { devolverFoco, enfocable, focoSuelto } from '../componentes/foco';
import { GrupoRadio } from '../componentes/GrupoRadio';
import { useMenuEmergente } from '../componentes/menu';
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
} from '../componentes/iconos';
import type { Unit } from '../core/tipos';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import type { AciertosPropios } from './lector';
import type { useCitas } from './nerithCitas';
import type { useFolio } from './nerithNavegacion';
import { esPestana, type Panel, type PanelLateral } from './nerithPanel';
import type { AccionesPaneles } from './NerithPaneles';

/** Where the reader stands and its moves, from the screen's navigation. */
interface NavegacionBarra {
  posicion: number;
  total: number;
  unidad: Unit | null;
  irAUnidad(n: number): void;
  /** This document's search hits: the navigator walks them alone. */
  propios: AciertosPropios;
  irAResultado(i: number): void;
}

/** The bar's properties, grouped by the part of the screen that owns them. */
interface Props {
  botonVolver: ReactNode;
  /** What the bar says of the document: its title, and whether it is paged (open and not a recording). */
  documento: { titulo: string; paginas: boolean; temporal: boolean };
  navegacion: NavegacionBarra;
  /** The folio field: its text, what the user types into it, its submit and the field itself (for "g"). */
  folio: Pick<ReturnType<typeof useFolio>, 'folio' | 'escribirFolio' | 'irAFolio'> & { campo: RefObject<HTMLInputElement | null> };
  lateral: Pick<PanelLateral, 'panel' | 'abrir' | 'alternar' | 'alternarFicha'>;
  /** The export menu is the bar's own; Escape closes it from the screen's keys too. */
  menu: { abierto: boolean; setAbierto: Dispatch<SetStateAction<boolean>> };
  citas: Pick<ReturnType<typeof useCitas>, 'copiarCitaPagina'>;
  dialogos: { abrir(d: 'citar' | 'revectorizar'): void };
  /** The menu's exports: the annotations' and the panels' (references, a copy of the file). */
  exportes: {
    anotaciones: { exportarW3C(): unknown; exportarMarkdown(): unknown };
    acciones: Pick<AccionesPaneles, 'exportarReferencia' | 'guardarCopia'>;
  };
}

/** The view switch's choices, in their order, with their icons. */
const VISTAS = [
  ['facsimil', IconoFacsimil],
  ['ambos', IconoAmbos],
  ['texto', IconoTexto],
] as const;

/** The panels apart: the document panel's tabs are one. */
const clasePanel = (p: Panel): string => (esPestana(p) ? 'documento' : p);

/** How long a panel may take to be drawn (its chunk loads first), in milliseconds. */
const ESPERA_PANEL = 10000;

/**
 * Once the side panel is drawn, gives the focus to its tab shown, else to its first field, else to its
 * first control, unless the focus has meanwhile gone somewhere other than `abridor` (or nowhere). Answers
 * the function that stops waiting.
 */
export function enfocarPanel(abridor: Element | null): () => void {
  let vivo = true;
  const fin = performance.now() + ESPERA_PANEL;
  const mirar = () => {
    if (!vivo) return;
    const aside = document.querySelector<HTMLElement>('.nerith aside.panel');
    if (!aside) {
      if (performance.now() < fin) setTimeout(mirar, 50);
      return;
    }
    const activo = document.activeElement;
    if (aside.contains(activo) || !(focoSuelto() || activo === abridor)) return;
    const campos = [...aside.querySelectorAll('input, textarea, select')].filter(enfocable);
    const destino = aside.querySelector('[role=tab][aria-selected=true]') ?? campos[0] ?? [...aside.querySelectorAll('button')].find(enfocable);
    if (enfocable(destino)) destino.focus({ preventScroll: true });
  };
  mirar();
  return () => {
    vivo = false;
  };
}

export function BarraLector(p: Props) {
  const { prefs, cambiarPrefs, lengua } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const { titulo, paginas, temporal } = p.documento;
  const { posicion, total, unidad, irAUnidad, irAResultado } = p.navegacion;
  const { folio, escribirFolio, irAFolio, campo: campoFolio } = p.folio;
  const { abierto: menuAbierto, setAbierto: setMenuAbierto } = p.menu;
  const { panel, abrir: abrirPanel, alternar: alternarPanel } = p.lateral;
  const vista = prefs.vista;
  const { indices, posicion: enAciertos } = p.navegacion.propios;
  const { anotaciones, acciones } = p.exportes;
  const botonBuscar = useRef<HTMLButtonElement>(null);
  const botonPreguntar = useRef<HTMLButtonElement>(null);
  const botonFicha = useRef<HTMLButtonElement>(null);

  // The menu's keys and focus are those of every small menu; opening it starts loading the citation
  // dialog's chunk and what its references need, where it leads.
  const menuExportar = useMenuEmergente(menuAbierto, setMenuAbierto);
  const botonMenu = menuExportar.boton;
  useEffect(() => {
    if (!menuAbierto) return;
    import('./DialogoCitar').catch(() => {});
    import('./referencia').then((m) => m.precargarReferencias(lengua), () => {});
  }, [menuAbierto, lengua]);

  // A panel that opens takes the focus, as a dialog does (see `enfocarPanel`), and notes what had it. One
  // that closed took the focus with it: it goes back to what had it when the panel opened, else to the
  // panel's button (the menu's on narrow windows, where that button is not shown). Another tab of the
  // document panel is the same panel.
  const panelAntes = useRef<Panel | null>(panel);
  const abridor = useRef<Element | null>(null);
  useEffect(() => {
    const antes = panelAntes.current;
    panelAntes.current = panel;
    if (panel !== null) {
      if (antes !== null && clasePanel(antes) === clasePanel(panel)) return;
      const activo = document.activeElement;
      if (!activo?.closest('aside.panel')) abridor.current = focoSuelto() ? null : activo;
      return enfocarPanel(abridor.current);
    }
    if (antes === null || !focoSuelto()) return;
    const boton = antes === 'buscar' ? botonBuscar : antes === 'preguntar' ? botonPreguntar : botonFicha;
    devolverFoco(abridor.current, boton.current, botonMenu.current);
    abridor.current = null;
  }, [panel, botonMenu]);

  return (
    <header className="barra">
      {p.botonVolver}
      <span className="titulo-doc" title={titulo}>
        {titulo}
      </span>
      {paginas && (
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
              onChange={(e) => escribirFolio(e.target.value)}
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
      {enAciertos >= 0 && (
        <div className="navegador-resultados ocultable" role="group" aria-label={t('resultado', { i: enAciertos + 1, n: indices.length })}>
          <button
            type="button"
            className="icono"
            aria-label={t('anterior')}
            disabled={enAciertos <= 0}
            onClick={() => irAResultado(indices[enAciertos - 1]!)}
          >
            <IconoAnterior />
          </button>
          <span className="mono">
            {enAciertos + 1}/{indices.length}
          </span>
          <button
            type="button"
            className="icono"
            aria-label={t('siguiente')}
            disabled={enAciertos >= indices.length - 1}
            onClick={() => irAResultado(indices[enAciertos + 1]!)}
          >
            <IconoSiguiente />
          </button>
        </div>
      )}
      {!temporal && (
        <GrupoRadio
          etiqueta={t('vista')}
          clase="solo-escritorio"
          opciones={VISTAS.map(([v, Icono]) => ({ valor: v, etiqueta: t(v), texto: <Icono /> }))}
          valor={vista}
          alElegir={(v) => cambiarPrefs({ vista: v })}
        />
      )}
      <button
        type="button"
        ref={botonBuscar}
        className="icono"
        aria-label={t('buscar')}
        aria-pressed={panel === 'buscar'}
        title={`${t('buscar')} (/)`}
        onClick={() => alternarPanel('buscar')}
      >
        <IconoBuscar />
      </button>
      <button type="button" className="boton fantasma" aria-label={t('copiarCita')} title={`${t('copiarCita')} (c)`} onClick={p.citas.copiarCitaPagina}>
        <IconoCita />
        <span className="solo-escritorio">{t('citar')}</span>
      </button>
      <button
        type="button"
        ref={botonPreguntar}
        className="icono solo-escritorio"
        aria-label={t('preguntar')}
        aria-pressed={panel === 'preguntar'}
        title={t('preguntar')}
        onClick={() => alternarPanel('preguntar')}
      >
        <IconoPreguntar />
      </button>
      <button
        type="button"
        ref={botonFicha}
        className="icono solo-escritorio"
        aria-label={t('ficha')}
        aria-pressed={esPestana(panel)}
        title={`${t('ficha')} (f)`}
        onClick={p.lateral.alternarFicha}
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
          ref={menuExportar.boton}
          onClick={() => setMenuAbierto((a) => !a)}
          onKeyDown={menuExportar.alTeclaBoton}
        >
          <IconoMenu />
        </button>
        {menuAbierto && (
          <div
            className="menu-flotante"
            role="menu"
            aria-label={t('exportar')}
            ref={menuExportar.menu}
            onClick={menuExportar.cerrar}
            onKeyDown={menuExportar.alTeclaMenu}
          >
            {!temporal && (
              <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => cambiarPrefs({ vista: vista === 'facsimil' ? 'texto' : 'facsimil' })}>
                {vista === 'facsimil' ? <IconoTexto /> : <IconoFacsimil />}
                {t(vista === 'facsimil' ? 'texto' : 'facsimil')}
              </button>
            )}
            <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => abrirPanel('ficha')}>
              <IconoFicha />
              {t('ficha')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => abrirPanel('indice')}>
              <IconoFicha />
              {t('indice')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => abrirPanel('preguntar')}>
              <IconoPreguntar />
              {t('preguntar')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => p.dialogos.abrir('citar')}>
              <IconoCita />
              {t('referencia')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => p.dialogos.abrir('revectorizar')}>
              <IconoVectores />
              {t('revectorizar')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => void Promise.resolve(anotaciones.exportarMarkdown()).catch(avisarFallo)}>
              <IconoExportar />
              {t('exportarMarkdown')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => void Promise.resolve(anotaciones.exportarW3C()).catch(avisarFallo)}>
              <IconoExportar />
              {t('exportarAnotaciones')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => acciones.exportarReferencia('csl')}>
              <IconoExportar />
              {t('cslJson')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => acciones.exportarReferencia('bibtex')}>
              <IconoExportar />
              {t('bibtex')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={acciones.guardarCopia}>
              <IconoExportar />
              {t('guardarCopia')}
            </button>
          </div>
        )}
      </div>
    </header>
  );
}
