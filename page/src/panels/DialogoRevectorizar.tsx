// The re-vectorise dialog: recomputes the open document's vectors with a chosen engine, width and
// destination, and shows the progress. It offers to download the local embedding model when it is missing
// and sends the user to the settings when Gemini has no key. While a download or the work runs every choice
// is frozen and the dialog cannot be closed.
import { useRef, useState } from 'react';
import { motorListo } from '../core/motores';
import { porcentaje } from '../core/progreso';
import type { Entrada, Motor, OpcionesRevectorizar, Progreso, ResumenDocumento } from '../core/tipos';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { Boceto } from '../componentes/Boceto';
import { Dialogo } from '../componentes/Dialogo';
import { formatoTamano } from '../componentes/formatos';
import { GrupoRadio } from '../componentes/GrupoRadio';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { avisoClave, ElegirMotor } from './ElegirMotor';
import { elegirModelo, useModelosYClave } from './modelos';
import { TextoFallo } from '../componentes/TextoFallo';

export interface PropsDialogoRevectorizar {
  /** The document's library entry id. */
  id: string;
  /** The open document's summary: only its number of fragments is read. */
  resumen: Pick<ResumenDocumento, 'fragmentos'>;
  alCerrar: () => void;
  /** Called with the resulting entry once the work is done. */
  alTerminar: (entrada: Entrada) => void;
}

/** The widths each engine offers (Matryoshka sizes), largest first. */
export const TAMANOS: Readonly<Record<Motor, readonly number[]>> = {
  gemini: [3072, 1536, 768],
  local: [768, 512, 256, 128],
  prueba: [768, 512, 256, 128],
};

/** The width after choosing `motor`: the chosen one when that engine offers it, else its default. */
export const tamanoPara = (motor: Motor, dims: number): number =>
  TAMANOS[motor].includes(dims) ? dims : motor === 'gemini' ? 1536 : 768;

const cargarMatrioskas = () => import('../drawings/matrioskas').then((m) => m.matrioskas);

export function DialogoRevectorizar({ id, resumen, alCerrar, alTerminar }: PropsDialogoRevectorizar) {
  const { nucleo, lengua, avisar, ir } = useApp();
  const { t } = useTextos();
  const { iaLocal } = nucleo.capacidades;
  const { filas, cargarFilas, falloFilas, estadoClave, claveSabida, falloClave } = useModelosYClave(nucleo, { filas: iaLocal, clave: true });
  // A key state that could not be read, or is still being read, is not "no key": no advice is given.
  const sinClave = avisoClave({ estadoClave, claveSabida, falloClave }) === 'sinClave';
  const [motor, setMotor] = useState<Motor>(iaLocal ? 'local' : 'gemini');
  const [dims, setDims] = useState(768);
  const [destino, setDestino] = useState<OpcionesRevectorizar['destino']>('copia');
  const [progreso, setProgreso] = useState<Progreso | null>(null);
  const [descarga, setDescarga] = useState<Progreso | null>(null);
  const [error, setError] = useState<{ fallo: unknown } | null>(null);
  // Which job runs now. Records of a channel may arrive after its command answered: only the running job's
  // records are shown, so a late one cannot set the dialog busy again after a failure. Also keeps a second
  // click from starting a second job before the first one's state is drawn.
  const trabajo = useRef<'revectorizar' | 'descargar' | null>(null);

  const modelo = filas === null ? undefined : elegirModelo(filas, 'embed');
  const ocupado = progreso !== null || descarga !== null;
  const listo = motorListo(motor, estadoClave, modelo);

  const elegirMotor = (m: Motor) => {
    setMotor(m);
    setDims((d) => tamanoPara(m, d));
  };

  const empezar = async () => {
    if (trabajo.current !== null || !listo) return;
    trabajo.current = 'revectorizar';
    setError(null);
    setProgreso({ fase: 'vectores', hecho: 0, total: resumen.fragmentos });
    const opciones: OpcionesRevectorizar = { motor, dims, destino };
    if (motor === 'local' && modelo) opciones.modelo = modelo.id;
    try {
      const entrada = await nucleo.revectorizar(id, opciones, (p) => {
        if (trabajo.current === 'revectorizar') setProgreso(p);
      });
      avisar(t('revectorizado', { espacio: entrada.espacios.join(', ') }));
      alTerminar(entrada); // the progress stays: the opener closes the dialog
    } catch (e) {
      trabajo.current = null;
      setError({ fallo: e });
      setProgreso(null);
    }
  };

  const descargar = async () => {
    if (trabajo.current !== null || !modelo) return;
    trabajo.current = 'descargar';
    setError(null);
    setDescarga({ fase: 'descargar', hecho: 0, total: modelo.bytes });
    try {
      await nucleo.descargarModelo(modelo.id, (p) => {
        if (trabajo.current === 'descargar') setDescarga(p);
      });
      await cargarFilas();
    } catch (e) {
      setError({ fallo: e });
    } finally {
      trabajo.current = null;
      setDescarga(null);
    }
  };

  const aAjustes = () => {
    alCerrar();
    ir({ vista: 'ajustes' });
  };

  const pie = (
    <>
      <button type="button" className="boton" disabled={ocupado} onClick={alCerrar}>
        {t('cancelar')}
      </button>
      <button type="button" className="boton tinta" disabled={ocupado || !listo} onClick={() => void empezar()}>
        {t('empezar')}
      </button>
    </>
  );

  return (
    <Dialogo titulo={t('revectorizarTitulo')} abierto alCerrar={alCerrar} ancho={600} bloqueado={ocupado} pie={pie}>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 150px', gap: 12, alignItems: 'center' }}>
        <p>{t('revectorizarTexto')}</p>
        <Boceto carga={cargarMatrioskas} nombre="matrioskas" caja={[300, 220]} lengua={lengua} decorativo />
      </div>

      <ElegirMotor
        nombre="motor"
        motor={motor}
        alElegir={elegirMotor}
        local={{ texto: 'motorLocal', aviso: modelo ? (modelo.descargado ? t('descargado') : formatoTamano(modelo.bytes, lengua)) : null }}
        clave={{ estadoClave, claveSabida, falloClave }}
        desactivado={ocupado}
        style={{ display: 'flex', flexDirection: 'column', gap: 8 }}
      >
        {motor === 'local' && modelo && !modelo.descargado && (
          <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 10 }}>
            <span className="apagado">{t('faltaModelo', { tam: formatoTamano(modelo.bytes, lengua) })}</span>
            <button type="button" className="boton chico" disabled={descarga !== null} onClick={() => void descargar()}>
              {t('descargar', { tam: formatoTamano(modelo.bytes, lengua) })}
            </button>
          </div>
        )}
        {motor === 'local' && filas !== null && !falloFilas && !modelo && <span className="apagado">{t('faltaModelo', { tam: '?' })}</span>}
        {motor === 'gemini' && sinClave && (
          <div>
            <button type="button" className="boton chico" onClick={aAjustes}>
              {t('faltaClave')}
            </button>
          </div>
        )}
        {descarga && (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
            <BarraProgreso hecho={descarga.hecho} total={descarga.total} />
            <span className="mono apagado">{t('descargando', { p: porcentaje(descarga) })}</span>
          </div>
        )}
      </ElegirMotor>

      <fieldset disabled={ocupado} style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <legend className="etiqueta">{t('recorte')}</legend>
        <GrupoRadio
          etiqueta={t('recorte')}
          opciones={TAMANOS[motor].map((n) => ({ valor: n, texto: n }))}
          valor={dims}
          alElegir={setDims}
          estilo={{ alignSelf: 'flex-start' }}
        />
        <span className="apagado" style={{ fontSize: 14 }}>
          {t('recorteTexto')}
        </span>
      </fieldset>

      <fieldset disabled={ocupado} style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <legend className="etiqueta">{t('destino')}</legend>
        <label className="casilla">
          <input type="radio" name="destino" value="copia" checked={destino === 'copia'} onChange={() => setDestino('copia')} />
          {t('destinoCopia')}
        </label>
        <label className="casilla">
          <input type="radio" name="destino" value="fichero" checked={destino === 'fichero'} onChange={() => setDestino('fichero')} />
          {t('destinoFichero')}
        </label>
        {destino === 'fichero' && (
          <span className="apagado" style={{ fontSize: 14 }}>
            {t('destinoFicheroAviso')}
          </span>
        )}
      </fieldset>

      {progreso && (
        <div role="status">
          <BarraProgreso hecho={progreso.hecho} total={progreso.total} />
          <p className="mono apagado" style={{ marginTop: 6 }}>
            {progreso.fase === 'vectores'
              ? t('progresoVectores', { hecho: progreso.hecho, total: progreso.total })
              : t('progresoEscribir')}
          </p>
        </div>
      )}
      {error !== null && (
        <p className="aviso-busqueda" role="alert">
          <TextoFallo fallo={error.fallo} />
        </p>
      )}
    </Dialogo>
  );
}
