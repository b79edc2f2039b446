// The welcome of an empty library: the title, the motto, the import button and the welcome drawing.
import { Boceto } from '../componentes/Boceto';
import { IconoImportar } from '../componentes/iconos';
import { useTextos } from '../contexto/ProveedorTextos';

const cargarBienvenida = () => import('../drawings/bienvenida').then((m) => m.bienvenida);

export function SeccionBienvenida({ alImportar }: { alImportar: () => void }) {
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
        <button type="button" className="boton tinta" onClick={alImportar}>
          <IconoImportar /> {t('importar')}
        </button>
      </div>
      <div className="dibujo-mano">
        <Boceto carga={cargarBienvenida} nombre="bienvenida" caja={[560, 420]} espera={0.3} lengua={lengua} />
      </div>
      <p className="susurro">{t('privacidad')}</p>
      <div className="rotulo-borde" aria-hidden="true">
        TOLM 5.0 · {new Date().getFullYear()}
      </div>
    </section>
  );
}
