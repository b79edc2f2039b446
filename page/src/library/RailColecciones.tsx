// The library screen's collections rail: the whole library, each collection with its count, and the
// buttons that make a new collection or import one from a manifest.
import { BotonFichero } from '../componentes/BotonFichero';
import { IconoImportar, IconoMas } from '../componentes/iconos';
import type { Coleccion } from '../core/tipos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import type { Colecciones } from './bibliotecaColecciones';

interface Propiedades {
  coleccion: Coleccion | undefined;
  /** How many entries the library holds. */
  total: number;
  colecciones: Pick<Colecciones, 'nueva' | 'importar'>;
}

export function RailColecciones({ coleccion, total, colecciones: { nueva, importar } }: Propiedades) {
  const { colecciones, ir } = useApp();
  const { t } = useTextos();
  return (
    <nav className="rail" aria-label={t('colecciones')}>
      <button type="button" aria-current={coleccion ? undefined : 'true'} onClick={() => ir({ vista: 'biblioteca' })}>
        {t('todaBiblioteca')} <span className="cuenta">{total}</span>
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
      <button type="button" className="boton fantasma chico" onClick={nueva.abrir}>
        <IconoMas /> {t('nuevaColeccion')}
      </button>
      <BotonFichero className="boton fantasma chico" accept=".json,.tolml.json" alElegir={importar}>
        <IconoImportar /> {t('importarColeccion')}
      </BotonFichero>
      <p className="susurro">{t('privacidad')}</p>
    </nav>
  );
}
