// One library card: title, authors, year, size in units and the document's seals.
import type { Entrada } from '../core/tipos';
import { useTextos } from '../frame/ProveedorTextos';

const PAGINADOS = new Set(['pdf', 'scanned_pdf', 'photos', 'epub', 'document']);

export function FichaLibro({ e, i }: { e: Entrada; i: number }) {
  const { t } = useTextos();
  const cuenta = t(PAGINADOS.has(e.tipo) ? 'paginas' : 'unidades', { n: e.unidades });
  return (
    <article
      className="ficha-libro"
      style={{ '--i': Math.min(i, 12) } as React.CSSProperties}
      tabIndex={0}
      aria-label={`${e.titulo}. ${e.autores}`}
    >
      <div>
        <h3>{e.titulo}</h3>
        <p className="autor">{e.autores || '\u00a0'}</p>
        <p className="datos">
          <span className="mono">{e.anio ?? 's. f.'}</span>
          <span className="mono">{cuenta}</span>
        </p>
        <p className="datos sellos">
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
    </article>
  );
}
