// The reader screen's top bar: back, the title, the folio field between the page-turn buttons, the
// search hits' navigator, the view switch, the panels' buttons and the menu of citations and exports. The
// view switch and the menu answer the arrow keys, Home and End as their roles announce; a side panel that
// closes gives the focus back to its button.
import { useEffect, useRef, type FormEvent, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { devolverFoco, focoSuelto, moverEnGrupo } from '../componentes/foco';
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
import { esPestana, type EstadoLector, type Panel } from './nerithEstado';
import type { AccionesPaneles } from './NerithPaneles';

interface Props {
  botonVolver: ReactNode;
  titulo: string;
  /** The document is open and is not a recording: the folio navigation and the view switch show. */
  paginas: boolean;
  temporal: boolean;
  posicion: number;
  total: number;
  unidad: Unit | null;
  estado: EstadoLector;
  campoFolio: RefObject<HTMLInputElement | null>;
  irAUnidad(n: number): void;
  irAFolio(texto: string): void;
  /** This document's search hits: the navigator walks them alone. */
  propios: AciertosPropios;
  irAResultado(i: number): void;
  copiarCitaPagina(): void;
  exportarAnotaciones: { exportarW3C(): unknown; exportarMarkdown(): unknown };
  acciones: AccionesPaneles;
}

export function BarraLector(p: Props) {
  const { prefs, cambiarPrefs, lengua } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const { estado, posicion, total, temporal } = p;
  const { folio, setFolio, panel, setPanel, menuAbierto, setMenuAbierto } = estado;
  const vista = prefs.vista;
  const { indices, posicion: enAciertos } = p.propios;
  const anotaciones = p.exportarAnotaciones;
  const botonBuscar = useRef<HTMLButtonElement>(null);
  const botonPreguntar = useRef<HTMLButtonElement>(null);
  const botonFicha = useRef<HTMLButtonElement>(null);
  const botonMenu = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const vistas = useRef<HTMLDivElement>(null);

  // A panel that closed took the focus with it: it goes back to the panel's button (the menu's on narrow
  // windows, where that button is not shown).
  const panelAntes = useRef<Panel | null>(panel);
  useEffect(() => {
    const antes = panelAntes.current;
    panelAntes.current = panel;
    if (antes === null || panel !== null || !focoSuelto()) return;
    const boton = antes === 'buscar' ? botonBuscar : antes === 'preguntar' ? botonPreguntar : botonFicha;
    devolverFoco(boton.current, botonMenu.current);
  }, [panel]);

  // The menu opens with its first item focused and closes with the focus back on its button.
  const menuAntes = useRef(menuAbierto);
  useEffect(() => {
    const antes = menuAntes.current;
    menuAntes.current = menuAbierto;
    if (menuAbierto) {
      itemsMenu()[0]?.focus();
      // The menu leads to the citation dialog: its chunk and what its references need start loading now.
      import('./DialogoCitar').catch(() => {});
      import('./referencia').then((m) => m.precargarReferencias(lengua), () => {});
    }
    else if (antes && focoSuelto()) botonMenu.current?.focus();
  }, [menuAbierto, lengua]);
  const itemsMenu = () =>
    [...(menu.current?.querySelectorAll<HTMLElement>('[role=menuitem]') ?? [])].filter((b) => getComputedStyle(b).display !== 'none');
  const cerrarMenu = () => {
    setMenuAbierto(false);
    botonMenu.current?.focus();
  };
  const alTeclaMenu = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape' || e.key === 'Tab') {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
      }
      cerrarMenu();
      return;
    }
    moverEnGrupo(e, itemsMenu(), 'vertical');
  };
  const alTeclaBotonMenu = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    e.stopPropagation();
    setMenuAbierto(true);
  };
  // The view switch: the arrows choose the next view, the focus following the choice.
  const alTeclaVistas = (e: KeyboardEvent<HTMLDivElement>) => {
    const radios = [...(vistas.current?.querySelectorAll<HTMLButtonElement>('[role=radio]') ?? [])];
    const elegido = moverEnGrupo(e, radios, 'horizontal');
    const v = elegido?.dataset.vista;
    if (v === 'facsimil' || v === 'ambos' || v === 'texto') cambiarPrefs({ vista: v });
  };
  return (
    <header className="barra">
      {p.botonVolver}
      <span className="titulo-doc" title={p.titulo}>
        {p.titulo}
      </span>
      {p.paginas && (
        <nav className="folio-nav" aria-label={t('irAPagina')}>
          <button
            type="button"
            className="icono"
            aria-label={t('paginaAnterior')}
            title={t('paginaAnterior')}
            disabled={posicion <= 1}
            onClick={() => p.irAUnidad(posicion - 1)}
          >
            <IconoAnterior />
          </button>
          <form
            onSubmit={(e: FormEvent) => {
              e.preventDefault();
              p.irAFolio(folio);
            }}
          >
            <label htmlFor="folio" className="oculto-visual">
              {t('irAPagina')}
            </label>
            <input
              id="folio"
              ref={p.campoFolio}
              className="campo"
              value={folio}
              onChange={(e) => setFolio(e.target.value)}
              placeholder={p.unidad?.printed ? undefined : '—'}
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
            onClick={() => p.irAUnidad(posicion + 1)}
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
            onClick={() => p.irAResultado(indices[enAciertos - 1]!)}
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
            onClick={() => p.irAResultado(indices[enAciertos + 1]!)}
          >
            <IconoSiguiente />
          </button>
        </div>
      )}
      {!temporal && (
        <div className="segmentado solo-escritorio" role="radiogroup" aria-label={t('vista')} ref={vistas} onKeyDown={alTeclaVistas}>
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
              tabIndex={vista === v ? 0 : -1}
              data-vista={v}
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
        ref={botonBuscar}
        className="icono"
        aria-label={t('buscar')}
        aria-pressed={panel === 'buscar'}
        title={`${t('buscar')} (/)`}
        onClick={() => setPanel((a) => (a === 'buscar' ? null : 'buscar'))}
      >
        <IconoBuscar />
      </button>
      <button type="button" className="boton fantasma" aria-label={t('copiarCita')} title={`${t('copiarCita')} (c)`} onClick={p.copiarCitaPagina}>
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
        onClick={() => setPanel((a) => (a === 'preguntar' ? null : 'preguntar'))}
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
        onClick={() => setPanel((a) => (esPestana(a) ? null : 'ficha'))}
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
          ref={botonMenu}
          onClick={() => setMenuAbierto((a) => !a)}
          onKeyDown={alTeclaBotonMenu}
        >
          <IconoMenu />
        </button>
        {menuAbierto && (
          <div className="menu-flotante" role="menu" aria-label={t('exportar')} ref={menu} onClick={cerrarMenu} onKeyDown={alTeclaMenu}>
            {!temporal && (
              <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => cambiarPrefs({ vista: vista === 'facsimil' ? 'texto' : 'facsimil' })}>
                {vista === 'facsimil' ? <IconoTexto /> : <IconoFacsimil />}
                {t(vista === 'facsimil' ? 'texto' : 'facsimil')}
              </button>
            )}
            <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => setPanel('ficha')}>
              <IconoFicha />
              {t('ficha')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => setPanel('indice')}>
              <IconoFicha />
              {t('indice')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} className="solo-movil" onClick={() => setPanel('preguntar')}>
              <IconoPreguntar />
              {t('preguntar')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => estado.setCitarAbierto(true)}>
              <IconoCita />
              {t('referencia')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => estado.setRevectorizarAbierto(true)}>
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
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => p.acciones.exportarReferencia('csl')}>
              <IconoExportar />
              {t('cslJson')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => p.acciones.exportarReferencia('bibtex')}>
              <IconoExportar />
              {t('bibtex')}
            </button>
            <button type="button" role="menuitem" tabIndex={-1} onClick={p.acciones.guardarCopia}>
              <IconoExportar />
              {t('guardarCopia')}
            </button>
          </div>
        )}
      </div>
    </header>
  );
}
