// The library screen's shelf region: its head (the heading, the tools of the collection shown, the filter
// and the order), the library search form and the cards drawn.
import { useCallback } from 'react';
import { IconoBorrar, IconoBuscar, IconoExportar } from '../componentes/iconos';
import type { Coleccion, Entrada } from '../core/tipos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import type { BusquedaBiblioteca } from './bibliotecaBusqueda';
import type { Colecciones } from './bibliotecaColecciones';
import type { Estante } from './bibliotecaEstante';
import { ORDENES, type Orden } from './estante';
import { FichaLibro } from './FichaLibro';

const TEXTO_ORDEN: Record<Orden, string> = {
  reciente: 'ordenReciente',
  titulo: 'ordenTitulo',
  autor: 'ordenAutor',
  anio: 'ordenAnio',
};

interface Propiedades {
  coleccion: Coleccion | undefined;
  estante: Estante;
  busqueda: Pick<BusquedaBiblioteca, 'consulta' | 'campo' | 'escribir' | 'enviar'>;
  colecciones: Pick<Colecciones, 'alternar' | 'borrar' | 'exportar'>;
  /** Asks to remove an entry (the confirmation dialog). */
  alQuitar(e: Entrada): void;
}

export function EstanteBiblioteca({ coleccion, estante, busqueda, colecciones, alQuitar }: Propiedades) {
  const { colecciones: todas, ir } = useApp();
  const { t } = useTextos();
  const { visibles, filtroCards, dibujadas, primeraFicha, asentadas, tamanos } = estante;
  const { alternar } = colecciones;

  const abrir = useCallback(
    (e: Entrada) => ir({ vista: 'leer', id: e.id, ...(e.ultimaUnidad !== undefined ? { u: e.ultimaUnidad } : {}) }),
    [ir],
  );

  return (
    // Focusable by script: the focus comes here when the card holding it leaves the view.
    <main id="contenido" className="estante" tabIndex={-1}>
      <div className="estante-cabeza">
        <h1>{coleccion ? <em>{coleccion.nombre}</em> : t('biblioteca')}</h1>
        <div className="herramientas">
          {coleccion && (
            <>
              <button type="button" className="boton chico" onClick={() => colecciones.exportar(coleccion)}>
                <IconoExportar /> {t('exportarColeccion')}
              </button>
              <button type="button" className="icono" aria-label={t('borrarColeccion')} onClick={() => colecciones.borrar(coleccion)}>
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
            value={estante.filtro}
            onChange={(ev) => estante.setFiltro(ev.currentTarget.value)}
          />
          <label htmlFor="orden" className="oculto-visual">
            {t('ordenar')}
          </label>
          <select id="orden" className="campo" value={estante.orden} onChange={(ev) => estante.setOrden(ev.currentTarget.value as Orden)}>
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
          busqueda.enviar();
        }}
      >
        <label htmlFor="q-biblioteca" className="oculto-visual">
          {t('buscarBiblioteca')}
        </label>
        <input
          id="q-biblioteca"
          ref={busqueda.campo}
          className="campo grande"
          type="search"
          placeholder={t('buscarBiblioteca')}
          value={busqueda.consulta}
          onChange={(ev) => busqueda.escribir(ev.currentTarget.value)}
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
          ref={estante.rejilla}
          style={{ paddingTop: estante.antes || undefined, paddingBottom: estante.despues || undefined }}
        >
          {dibujadas.map((e, k) => (
            <FichaLibro
              key={e.id}
              e={e}
              i={primeraFicha + k}
              de={visibles.length}
              asentada={asentadas.has(e.id)}
              alAsentar={estante.asentar}
              colecciones={todas}
              tamano={tamanos.get(e.id) ?? ''}
              alAbrir={() => abrir(e)}
              alQuitar={() => alQuitar(e)}
              alColeccion={(c) => alternar(e, c)}
            />
          ))}
        </div>
      )}
      {estante.centinela && <div ref={estante.centinela} aria-hidden="true" style={{ height: 1 }} />}
    </main>
  );
}
