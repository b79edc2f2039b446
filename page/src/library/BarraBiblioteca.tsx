// The library screen's bar: the application's mark (a link home), the import button and the settings.
import { IconoAjustes, IconoImportar } from '../componentes/iconos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { EmblemaApp } from './EmblemaApp';

export function BarraBiblioteca({ alImportar }: { alImportar: () => void }) {
  const { ir } = useApp();
  const { t } = useTextos();
  return (
    <header className="barra">
      <a className="marca-app" href="#/" aria-label={t('app')}>
        <span className="emblema">
          <EmblemaApp />
        </span>
        <strong>{t('app')}</strong>
      </a>
      <span className="separa" />
      <button type="button" className="boton tinta" aria-label={t('importar')} onClick={alImportar}>
        <IconoImportar /> <span className="solo-escritorio">{t('importar')}</span>
      </button>
      <button type="button" className="icono" aria-label={t('ajustes')} onClick={() => ir({ vista: 'ajustes' })}>
        <IconoAjustes />
      </button>
    </header>
  );
}
