// One library card: title, authors, year, size in units and the document's seals, its thumbnail, and the
// actions that never open it (collections, removal).
import { memo, useLayoutEffect, useState, type AnimationEvent, type CSSProperties, type KeyboardEvent, type SyntheticEvent } from 'react';
import { IconoBorrar, IconoCerrar, IconoMas } from '../componentes/iconos';
import { useMenuEmergente } from '../componentes/menu';
import type { Coleccion, Entrada } from '../core/tipos';
import { useTextos } from '../contexto/ProveedorTextos';

const PAGINADOS = new Set(['pdf', 'scanned_pdf', 'photos', 'epub', 'document']);

export interface PropsFichaLibro {
  e: Entrada;
  /** The card's position in the list: its entrance is staggered by it. */
  i: number;
  /** How many cards the list holds: the shelf draws only those near the view, so each card says where it stands. */
  de?: number;
  colecciones: readonly Coleccion[];
  alAbrir: () => void;
  alQuitar: () => void;
  /** Adds the entry's work to the collection, or takes it out. */
  alColeccion: (c: Coleccion) => void;
  /** The size text. */
  tamano: string;
  /** Whether the card comes in without its entrance (it has come in before). */
  asentada?: boolean;
  /** Called with the entry's id once the card's entrance has ended. */
  alAsentar?: (id: string) => void;
}

const parar = (ev: SyntheticEvent) => ev.stopPropagation();

/** A stretch of the screen from `top` to `bottom`, in pixels. */
export interface Franja {
  top: number;
  bottom: number;
}

/** Where a card's collection menu opens, and how tall it may be to stay whole in view. */
export interface LugarMenu {
  lado: 'arriba' | 'abajo';
  /** The most it may measure, in pixels: the room on that side. */
  alto: number;
}

/**
 * The place of a card's collection menu `alto` pixels tall, for its button at `boton`, in the part of the
 * screen that shows the shelf (`vista`): above the button when it fits there, or when there is at least as
 * much room above as below; else below. A menu taller than the room on its side scrolls.
 */
export function lugarMenu(boton: Franja, alto: number, vista: Franja): LugarMenu {
  const arriba = Math.max(0, boton.top - vista.top);
  const abajo = Math.max(0, vista.bottom - boton.bottom);
  return alto <= arriba || arriba >= abajo ? { lado: 'arriba', alto: arriba } : { lado: 'abajo', alto: abajo };
}

/** The part of the window that shows the shelf holding `el`: the shelf's box when it scrolls, within the window. */
function vistaDe(el: Element): Franja {
  const estante = el.closest('.estante');
  const caja = estante && estante.scrollHeight > estante.clientHeight ? estante.getBoundingClientRect() : null;
  return { top: Math.max(0, caja?.top ?? 0), bottom: Math.min(innerHeight, caja?.bottom ?? innerHeight) };
}

/** The card of the entry `id` as the shelf draws it now, or null. */
export const fichaDeEntrada = (id: string): HTMLElement | null =>
  [...document.querySelectorAll<HTMLElement>('.ficha-libro')].find((f) => f.dataset.entrada === id) ?? null;

function FichaLibroSola({ e, i, de, colecciones, alAbrir, alQuitar, alColeccion, tamano, asentada: yaAsentada, alAsentar }: PropsFichaLibro) {
  const { t } = useTextos();
  const [menu, setMenu] = useState(false);
  // The collections' menu answers the keys as every small menu does.
  const teclasMenu = useMenuEmergente(menu, setMenu);
  // The menu floats over the cards near it; it opens where the shelf's view has room for it.
  const [lugar, setLugar] = useState<LugarMenu | null>(null);
  useLayoutEffect(() => {
    const boton = teclasMenu.boton.current;
    const lista = teclasMenu.menu.current;
    setLugar(menu && boton && lista ? lugarMenu(boton.getBoundingClientRect(), lista.scrollHeight, vistaDe(boton)) : null);
  }, [menu, teclasMenu.boton, teclasMenu.menu]);
  // Once the card has come in, its entrance is taken off: a finished animation that still holds its last
  // frame costs the web view work on every frame while any other card comes in, and a long shelf holds a
  // thousand of them.
  const [asentada, setAsentada] = useState(yaAsentada ?? false);
  const alEntrar = (ev: AnimationEvent<HTMLElement>) => {
    if (ev.target !== ev.currentTarget) return;
    setAsentada(true);
    alAsentar?.(e.id);
  };
  const cuenta = t(PAGINADOS.has(e.tipo) ? 'paginas' : 'unidades', { n: e.unidades });
  const alTecla = (ev: KeyboardEvent<HTMLElement>) => {
    if (ev.key === 'Enter' && ev.target === ev.currentTarget) alAbrir();
  };
  return (
    <article
      className={['ficha-libro', asentada && 'asentada', menu && 'con-menu'].filter(Boolean).join(' ')}
      onAnimationEnd={alEntrar}
      style={{ '--i': Math.min(i, 12) } as CSSProperties}
      aria-posinset={de === undefined ? undefined : i + 1}
      aria-setsize={de}
      tabIndex={0}
      data-entrada={e.id}
      aria-label={`${e.titulo}. ${e.autores}`}
      onClick={alAbrir}
      onKeyDown={alTecla}
    >
      <div>
        <h3>{e.titulo}</h3>
        <p className="autor">{e.autores || '\u00a0'}</p>
        <p className="datos">
          <span className="mono">{e.anio ?? 's. f.'}</span>
          <span className="mono">{cuenta}</span>
          <span className="mono apagado">{tamano}</span>
        </p>
        <p className="datos">
          {e.legacy ? (
            <span className="sello oro">{t('legado', { v: e.version })}</span>
          ) : (
            <span className="sello">TOLM {e.version}</span>
          )}
          {e.espacios.length === 0 ? (
            <span className="sello">{t('sinVectores')}</span>
          ) : (
            e.espacios.slice(0, 2).map((s) => (
              <span className="sello azul" key={s}>
                {s}
              </span>
            ))
          )}
        </p>
      </div>
      {e.miniatura ? (
        <img className="miniatura" src={e.miniatura} alt="" loading="lazy" />
      ) : (
        <div className="miniatura tipo">{e.tipo.replace('_', ' ')}</div>
      )}
      <div className="acciones" onClick={parar} onKeyDown={parar}>
        {colecciones.length > 0 && (
          <span style={{ position: 'relative' }}>
            <button
              type="button"
              className="icono"
              aria-label={t('anadirAColeccion')}
              aria-haspopup="menu"
              aria-expanded={menu}
              ref={teclasMenu.boton}
              onClick={() => setMenu((m) => !m)}
              onKeyDown={teclasMenu.alTeclaBoton}
            >
              <IconoMas />
            </button>
            {menu && (
              <div
                role="menu"
                className={lugar?.lado === 'abajo' ? 'panel menu-ficha abajo' : 'panel menu-ficha'}
                ref={teclasMenu.menu}
                style={lugar ? { maxHeight: lugar.alto } : undefined}
                onKeyDown={teclasMenu.alTeclaMenu}
              >
                {colecciones.map((c) => {
                  const dentro = c.items.includes(e.source_sha256);
                  // The item itself takes the focus, so that assistive technology reports it with its role and
                  // state; the box only shows the state (a click on it is the item's).
                  return (
                    <div key={c.id} className="casilla" role="menuitemcheckbox" aria-checked={dentro} tabIndex={-1} onClick={() => alColeccion(c)}>
                      <input type="checkbox" checked={dentro} readOnly tabIndex={-1} aria-hidden="true" inert />
                      {c.nombre}
                    </div>
                  );
                })}
                <button type="button" role="menuitem" tabIndex={-1} className="icono" aria-label={t('cerrar')} onClick={teclasMenu.cerrar}>
                  <IconoCerrar />
                </button>
              </div>
            )}
          </span>
        )}
        <button type="button" className="icono" aria-label={t('quitarDocumento')} onClick={alQuitar}>
          <IconoBorrar />
        </button>
      </div>
    </article>
  );
}

/**
 * The card, drawn again only when what it shows changes. The shelf's callbacks act on the card's own entry
 * and collections, which are compared, so their identity need not be; `asentada` only matters when the card
 * is first drawn.
 */
export const FichaLibro = memo(
  FichaLibroSola,
  (a, b) => a.e === b.e && a.i === b.i && a.de === b.de && a.colecciones === b.colecciones && a.tamano === b.tamano,
);
