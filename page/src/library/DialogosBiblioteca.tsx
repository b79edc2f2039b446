// The library screen's dialogs: the new collection's name, and the confirmation of a removal.
import { Dialogo } from '../componentes/Dialogo';
import { useTextos } from '../contexto/ProveedorTextos';
import type { Colecciones } from './bibliotecaColecciones';
import type { Quitar } from './bibliotecaQuitar';

interface Propiedades {
  nueva: Colecciones['nueva'];
  quitar: Quitar;
}

export function DialogosBiblioteca({ nueva, quitar }: Propiedades) {
  const { t } = useTextos();
  return (
    <>
      <Dialogo
        titulo={t('nuevaColeccion')}
        abierto={nueva.abierta}
        alCerrar={nueva.cerrar}
        pie={
          <>
            <button type="button" className="boton" onClick={nueva.cerrar}>
              {t('cancelar')}
            </button>
            <button type="submit" form="form-nueva-coleccion" className="boton tinta">
              {t('guardar')}
            </button>
          </>
        }
      >
        <form id="form-nueva-coleccion" onSubmit={nueva.guardar}>
          <label htmlFor="nombre-col" className="etiqueta">
            {t('nombreColeccion')}
          </label>
          <input
            id="nombre-col"
            ref={nueva.campo}
            className="campo grande"
            value={nueva.nombre}
            onChange={(ev) => nueva.escribir(ev.currentTarget.value)}
          />
        </form>
      </Dialogo>

      <Dialogo
        titulo={t('quitarDocumento')}
        abierto={quitar.porQuitar !== null}
        alCerrar={quitar.cancelar}
        pie={
          <>
            <button type="button" className="boton" onClick={quitar.cancelar}>
              {t('cancelar')}
            </button>
            <button type="button" className="boton minio" onClick={quitar.confirmar}>
              {t('quitarDocumento')}
            </button>
          </>
        }
      >
        <p>{t('confirmarQuitar', { titulo: quitar.porQuitar?.titulo ?? '' })}</p>
      </Dialogo>
    </>
  );
}
