// The side panel that answers a question about the open document with claims that each quote one of its
// passages and were tested by a judge. The engine chosen (local, Gemini or the test engine) serves both
// generation and judging; the local engine offers to download its language model when none is there.
import { memo, useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent, type MutableRefObject } from 'react';
import { flushSync } from 'react-dom';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { Boceto } from '../componentes/Boceto';
import { formatoTamano } from '../componentes/formatos';
import { motorListo } from '../core/motores';
import { porcentaje } from '../core/progreso';
import type { EstadoClave, FilaModelo, Motor, ResumenDocumento } from '../core/tipos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { ElegirMotor } from './ElegirMotor';
import { MarcoPanel } from './MarcoPanel';
import { elegirModelo, useModelosYClave } from './modelos';
import { TextoFallo } from '../componentes/TextoFallo';
import { useAvisarFalloDe } from '../contexto/fallos';
import { partesAcierto } from './buscar';
import { responderPregunta, type Desenlace, type Fase } from './preguntar';

export interface PropsPanelPreguntar {
  /** The open document's entry id: the scope of the search. */
  id: string;
  resumen: ResumenDocumento;
  alCerrar: () => void;
  /** Shows a passage in the reader: its unit's physical position and its fragment. */
  alIr: (ord: number, fragmentId: string) => void;
}

const cargarBalanza = () => import('../drawings/balanza').then((m) => m.balanza);
const porCiento = (x: number) => Math.round(x * 100);

/**
 * What keeps a question from being sent, as the key of the text that says so beside the button: the
 * engine's missing part first (the key, the local model to download, or no local model at all), then a
 * blank question; null when it can be sent. Where the key state or the model list could not be read
 * (`fallido`), that is said instead of a missing key or model; while the key store is still being checked
 * (`fallido.comprobandoClave`), that.
 */
export function faltaParaEnviar(
  motor: Motor,
  clave: EstadoClave,
  filaLenguaje: FilaModelo | undefined,
  pregunta: string,
  fallido: { clave?: boolean; filas?: boolean; comprobandoClave?: boolean } = {},
): string | null {
  if (!motorListo(motor, clave, filaLenguaje)) {
    if (motor === 'gemini') return fallido.comprobandoClave ? 'comprobandoClave' : fallido.clave ? 'falloLeerClave' : 'enviarFaltaClave';
    if (filaLenguaje) return 'enviarFaltaModelo';
    return fallido.filas ? 'falloLeerModelos' : 'enviarSinModelo';
  }
  return pregunta.trim() === '' ? 'enviarFaltaPregunta' : null;
}

/** The generated pieces counted so far, and the line that shows the count while it is drawn. */
interface Contador {
  n: number;
  mostrar: ((n: number) => void) | null;
}

// The running phase and the count of generated pieces. The count is drawn here alone, so each piece
// redraws this line and nothing else of the panel.
function LineaFase({ fase, contador }: { fase: Fase; contador: MutableRefObject<Contador> }) {
  const { t } = useTextos();
  const [trozos, setTrozos] = useState(contador.current.n);
  useEffect(() => {
    const c = contador.current;
    // Each piece is drawn as it comes, not batched with the end of the run that may follow at once.
    c.mostrar = (n) => flushSync(() => setTrozos(n));
    setTrozos(c.n);
    return () => {
      c.mostrar = null;
    };
  }, [contador]);
  return (
    <div role="status" style={{ marginTop: 16 }}>
      <BarraProgreso />
      <p className="mono apagado">
        {t(fase === 'verificar' ? 'verificando' : 'pensando')}
        {trozos > 0 ? ` · ${trozos}` : ''}
      </p>
    </div>
  );
}

const DesenlaceMostrado = memo(function DesenlaceMostrado({
  desenlace,
  lenguaDoc,
  alIr,
}: {
  desenlace: Desenlace;
  lenguaDoc: string | undefined;
  alIr: (ord: number, fragmentId: string) => void;
}) {
  const { t } = useTextos();
  const { aceptadas, descartadas, pasajes, bruto } = desenlace;
  const ids = useId();
  return (
    <div aria-live="polite" style={{ marginTop: 18 }}>
      {aceptadas.length === 0 && <p>{t('sinRespuesta')}</p>}
      {aceptadas.map((a, i) => {
        const p = porCiento(a.apoyo);
        return (
          <div key={i} className="afirmacion">
            <p>{a.texto}</p>
            <blockquote lang={lenguaDoc}>«{a.cita}»</blockquote>
            <footer className="pie-af">
              <span className="mono rojo">{a.pasaje.cita}</span>
              <span className="medidor" title={t('respaldo', { p })}>
                <i style={{ width: `${p}%` }} />
              </span>
              <span className="mono apagado">{t('respaldo', { p })}</span>
              {!a.literal && (
                <span className="sello oro" title={t('citaLiteral')}>
                  ≈
                </span>
              )}
              <button type="button" className="boton fantasma chico" onClick={() => alIr(a.pasaje.unidad_ord, a.pasaje.fragment_id)}>
                {t('irAlPasaje')}
              </button>
            </footer>
          </div>
        );
      })}
      {descartadas.length > 0 && (
        <details className="descartadas" style={{ marginTop: 12 }}>
          <summary>{t('descartadas', { n: descartadas.length })}</summary>
          {descartadas.map((d, i) => (
            <p key={i} style={{ fontSize: 14 }}>
              {d.texto}{' '}
              <span className="sello">
                {d.motivo}
                {d.motivo === 'sin-respaldo' ? ` ${porCiento(d.apoyo)} %` : ''}
              </span>
            </p>
          ))}
        </details>
      )}
      {bruto !== undefined && (
        <pre hidden data-bruto="">
          {bruto}
        </pre>
      )}
      <details style={{ marginTop: 12 }}>
        <summary>
          {t('pasajes')} ({pasajes.length})
        </summary>
        <ol className="resultados">
          {pasajes.map((a, i) => (
            <li key={a.fragment_id}>
              <button
                type="button"
                className="resultado"
                aria-labelledby={partesAcierto(ids, i, ['cita', 'texto'])}
                onClick={() => alIr(a.unidad_ord, a.fragment_id)}
              >
                <span className="cita" id={`${ids}-${i}-cita`}>
                  {a.cita}
                </span>
                <p className="fragmento" id={`${ids}-${i}-texto`}>
                  {a.texto}
                </p>
              </button>
            </li>
          ))}
        </ol>
      </details>
    </div>
  );
});

export function PanelPreguntar({ id, resumen, alCerrar, alIr }: PropsPanelPreguntar) {
  const { nucleo, lengua, ir } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFalloDe();
  const [pregunta, setPregunta] = useState('');
  const [motor, setMotor] = useState<Motor>('local');
  const [fase, setFase] = useState<Fase | null>(null);
  const [desenlace, setDesenlace] = useState<Desenlace | null>(null);
  const [error, setError] = useState<{ fallo: unknown } | null>(null);
  const [descarga, setDescarga] = useState<{ hecho: number; total: number } | null>(null);
  const contador = useRef<Contador>({ n: 0, mostrar: null });
  // True while a run is going, set before any state update, so a second press cannot start another.
  const enCurso = useRef(false);
  const vivo = useRef(true);

  const { filas, cargarFilas, falloFilas, estadoClave: clave, claveSabida, falloClave } = useModelosYClave(nucleo, {
    filas: nucleo.capacidades.iaLocal,
    clave: true,
  });
  useEffect(() => {
    vivo.current = true;
    return () => {
      vivo.current = false;
    };
  }, []);

  const filaLenguaje = elegirModelo(filas ?? [], 'generate');
  const listo = motorListo(motor, clave, filaLenguaje);
  const puede = listo && fase === null && pregunta.trim() !== '';

  const preguntar = () => {
    if (!puede || enCurso.current) return;
    enCurso.current = true;
    setDesenlace(null);
    setError(null);
    const c = contador.current;
    c.n = 0;
    // Claims whose support could not be checked are dropped as unsupported: the user hears why, once a run.
    let juicioFallido: { fallo: unknown } | null = null;
    responderPregunta(
      nucleo,
      { ambito: id, pregunta, motor, lengua, ...(motor === 'local' && filaLenguaje ? { modelo: filaLenguaje.id } : {}) },
      {
        alFase: (f) => vivo.current && setFase(f),
        alTrozo: () => {
          c.n += 1;
          c.mostrar?.(c.n);
        },
        alFallarJuicio: (fallo) => {
          juicioFallido ??= { fallo };
        },
      },
    )
      .then(
        (d) => {
          if (juicioFallido) avisarFallo(juicioFallido.fallo, 'falloJuzgar');
          if (vivo.current) setDesenlace(d);
        },
        (e: unknown) => vivo.current && setError({ fallo: e }),
      )
      .finally(() => {
        enCurso.current = false;
        if (vivo.current) setFase(null);
      });
  };

  const descargar = (fila: FilaModelo) => {
    setDescarga({ hecho: 0, total: fila.bytes });
    nucleo
      .descargarModelo(fila.id, (p) => vivo.current && setDescarga({ hecho: p.hecho, total: p.total }))
      .then(cargarFilas, (e: unknown) => vivo.current && setError({ fallo: e }))
      .finally(() => vivo.current && setDescarga(null));
  };

  const alTecla = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      preguntar();
    }
  };

  const faltaModelo = t('faltaModeloLenguaje', { tam: '' }).replace(/\s*\(\)/g, '');
  // Said beside the button while it is disabled for want of something the user can give.
  const falta = fase === null ? faltaParaEnviar(motor, clave, filaLenguaje, pregunta, {
          clave: !!falloClave,
          filas: !!falloFilas,
          comprobandoClave: !claveSabida,
        }) : null;
  const lenguaDoc = resumen.document.language ?? undefined;

  return (
    <MarcoPanel id="titulo-preguntar" titulo={t('preguntarTitulo')} alCerrar={alCerrar}>
      <div className="panel-cuerpo">
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 120px', gap: 10, marginBottom: 12 }}>
          <p className="apagado" style={{ fontSize: 14.5 }}>
            {t('preguntarTexto')}
          </p>
          <Boceto carga={cargarBalanza} nombre="balanza" caja={[300, 240]} lengua={lengua} decorativo />
        </div>
        <form
          style={{ display: 'flex', flexDirection: 'column', gap: 10 }}
          onSubmit={(e: FormEvent) => {
            e.preventDefault();
            preguntar();
          }}
        >
          <label className="etiqueta" htmlFor="pregunta">
            {t('pregunta')}
          </label>
          <textarea id="pregunta" className="campo" rows={3} value={pregunta} onChange={(e) => setPregunta(e.target.value)} onKeyDown={alTecla} />
          <ElegirMotor
            nombre="motor-p"
            motor={motor}
            alElegir={setMotor}
            local={{ texto: 'motorGenerar', aviso: filaLenguaje && !filaLenguaje.descargado ? faltaModelo : null }}
            clave={{ estadoClave: clave, claveSabida, falloClave }}
            style={{ margin: 0, padding: 0, border: 0 }}
          />
          {falta !== null && (
            <p id="pista-enviar" className="apagado" aria-live="polite" style={{ margin: 0, fontSize: 14.5 }}>
              {t(falta)}
            </p>
          )}
          {!listo && motor === 'gemini' && claveSabida && !falloClave && (
            <button type="button" className="boton chico" onClick={() => ir({ vista: 'ajustes' })}>
              {t('faltaClave')}
            </button>
          )}
          {!listo && motor === 'local' && filaLenguaje && (
            <button type="button" className="boton chico" disabled={descarga !== null} onClick={() => descargar(filaLenguaje)}>
              {descarga
                ? t('descargando', { p: porcentaje(descarga) })
                : `${filaLenguaje.nombre} · ${t('descargar', { tam: formatoTamano(filaLenguaje.bytes, lengua) })}`}
            </button>
          )}
          <button type="submit" className="boton tinta" disabled={!puede} aria-describedby={falta !== null ? 'pista-enviar' : undefined}>
            {t('enviar')}
          </button>
        </form>
        {fase !== null && <LineaFase fase={fase} contador={contador} />}
        {error !== null && (
          <p className="aviso-busqueda" role="alert">
            <TextoFallo fallo={error.fallo} />
          </p>
        )}
        {desenlace && <DesenlaceMostrado desenlace={desenlace} lenguaDoc={lenguaDoc} alIr={alIr} />}
      </div>
    </MarcoPanel>
  );
}
