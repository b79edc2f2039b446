// The application shell: the skip link and the screen of the moment.
import { Suspense, useEffect } from 'react';
import { MARCA_INICIO, MARCA_INTERFAZ, MEDIDA_ARRANQUE } from './marcas';
import { useTextos } from './ProveedorTextos';
import { PantallaBiblioteca } from '../library/PantallaBiblioteca';

export function Cargando() {
  const { t } = useTextos();
  return (
    <div className="vacio" role="status">
      {t('cargando')}
    </div>
  );
}

export function Aplicacion() {
  const { t } = useTextos();
  useEffect(() => {
    performance.mark(MARCA_INTERFAZ);
    try {
      performance.measure(MEDIDA_ARRANQUE, MARCA_INICIO, MARCA_INTERFAZ);
    } catch {
      // Without the start mark there is nothing to measure.
    }
  }, []);
  return (
    <div className="app">
      <a className="saltar" href="#contenido">
        {t('saltar')}
      </a>
      <Suspense fallback={<Cargando />}>
        <PantallaBiblioteca />
      </Suspense>
    </div>
  );
}
