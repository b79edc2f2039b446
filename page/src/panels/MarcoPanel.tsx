// The side panel's frame that the search and ask panels share: its head with the title and the close
// button, the panel's own body below.
import type { ReactNode } from 'react';
import { IconoCerrar } from '../componentes/iconos';
import { useTextos } from '../contexto/ProveedorTextos';

export interface PropsMarcoPanel {
  /** The title's element id, which names the panel. */
  id: string;
  titulo: string;
  alCerrar: () => void;
  children: ReactNode;
}

export function MarcoPanel({ id, titulo, alCerrar, children }: PropsMarcoPanel) {
  const { t } = useTextos();
  return (
    <aside className="panel" aria-labelledby={id}>
      <div className="panel-cabeza">
        <h2 id={id}>{titulo}</h2>
        <button type="button" className="icono" aria-label={t('cerrar')} title={t('cerrar')} onClick={alCerrar}>
          <IconoCerrar />
        </button>
      </div>
      {children}
    </aside>
  );
}
