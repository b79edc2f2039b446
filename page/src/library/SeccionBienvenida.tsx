// The welcome of an empty library.
import { useTextos } from '../frame/ProveedorTextos';

export function SeccionBienvenida() {
  const { t, lengua } = useTextos();
  const tactil = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  return (
    <section className="bienvenida" aria-labelledby="bienvenida-titulo">
      <div className="disco" />
      <div className="letra">
        <h1 id="bienvenida-titulo">
          {lengua === 'en' ? (
            <>
              TOLM <span>Reader</span>
            </>
          ) : (
            <>
              Nerith <span>TOLM</span>
            </>
          )}
        </h1>
        <p className="lema">{t('lema')}</p>
        <p className="texto-vacio">{t(tactil ? 'bibliotecaVaciaTextoTactil' : 'bibliotecaVaciaTexto')}</p>
      </div>
      <p className="susurro">{t('privacidad')}</p>
      <div className="rotulo-borde" aria-hidden="true">
        TOLM 5.0 · {new Date().getFullYear()}
      </div>
    </section>
  );
}
