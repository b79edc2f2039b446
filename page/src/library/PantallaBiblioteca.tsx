// The library screen: the bar, the collections rail and the shelf of cards, or the welcome when empty.
import { useApp } from '../frame/ProveedorApp';
import { useTextos } from '../frame/ProveedorTextos';
import { Cargando } from '../frame/Aplicacion';
import { FichaLibro } from './FichaLibro';
import { SeccionBienvenida } from './SeccionBienvenida';

export function PantallaBiblioteca() {
  const { entradas, colecciones } = useApp();
  const { t } = useTextos();

  const barra = (
    <header className="barra">
      <a className="marca-app" href="#/" aria-label={t('app')}>
        <strong>{t('app')}</strong>
      </a>
      <span className="separa" />
    </header>
  );

  if (entradas === null) {
    return (
      <>
        {barra}
        <Cargando />
      </>
    );
  }
  if (entradas.length === 0) {
    return (
      <>
        {barra}
        <main id="contenido" className="estante">
          <SeccionBienvenida />
        </main>
      </>
    );
  }
  return (
    <>
      {barra}
      <div className="cuerpo">
        <div className="biblioteca">
          <nav className="rail" aria-label={t('colecciones')}>
            <button type="button" aria-current="true">
              {t('todaBiblioteca')} <span className="cuenta">{entradas.length}</span>
            </button>
            <p className="etiqueta">{t('colecciones')}</p>
            {colecciones.map((c) => (
              <button type="button" key={c.id}>
                {c.nombre} <span className="cuenta">{c.items.length}</span>
              </button>
            ))}
            <p className="susurro">{t('privacidad')}</p>
          </nav>
          <main id="contenido" className="estante">
            <div className="estante-cabeza">
              <h1>{t('biblioteca')}</h1>
            </div>
            <div className="fichas">
              {entradas.map((e, i) => (
                <FichaLibro key={e.id} e={e} i={i} />
              ))}
            </div>
          </main>
        </div>
      </div>
    </>
  );
}
