// The citation dialog: the short citation of the unit shown, the document's reference in a chosen format
// (APA and Chicago made in the page, CSL-JSON and BibTeX by the program) and the unit's anchor URI, each
// with its copy button. The chosen format is remembered in local storage. A chunk of its own.
import { useEffect, useRef, useState } from 'react';
import { Dialogo } from '../componentes/Dialogo';
import { IconoCopiar, IconoHecho } from '../componentes/iconos';
import { copiarAlPortapapeles } from '../componentes/portapapeles';
import { useRespuesta, valorDe } from '../componentes/respuesta';
import { itemCslDocumento } from '../core/csl';
import type { ResumenDocumento, Unit, ValorJson } from '../core/tipos';
import { TextoFallo } from '../componentes/TextoFallo';
import { useAvisarFalloDe } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';

export type FormatoCita = 'apa' | 'chicago-author-date' | 'csl' | 'bibtex';

export const CLAVE_FORMATO = 'tolm-nerith:formato';

const FORMATOS: readonly [FormatoCita, string][] = [
  ['apa', 'apa'],
  ['chicago-author-date', 'chicago'],
  ['csl', 'cslJson'],
  ['bibtex', 'bibtex'],
];

/** The stored format; absent, empty or unknown means "apa". */
export function formatoGuardado(): FormatoCita {
  let v: string | null = null;
  try {
    v = localStorage.getItem(CLAVE_FORMATO);
  } catch {
    // A web view without storage starts from the default.
  }
  return FORMATOS.some(([f]) => f === v) ? (v as FormatoCita) : 'apa';
}

function guardarFormato(f: FormatoCita) {
  try {
    localStorage.setItem(CLAVE_FORMATO, f);
  } catch {
    // Not remembered: the dialog still works.
  }
}

interface Salida {
  texto: string;
  /** The processor's HTML, as made (copied), and cleaned (shown). */
  html?: string;
  limpio?: string;
}

function BotonCopiar({ clave, texto, html }: { clave: string; texto: string; html?: string }) {
  const { t } = useTextos();
  const { avisar } = useApp();
  const [hecho, setHecho] = useState(false);
  const reloj = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(reloj.current), []);
  const copiar = async () => {
    if (!(await copiarAlPortapapeles(texto, html))) {
      avisar(t('copiaFallida'), { tipo: 'error' });
      return;
    }
    setHecho(true);
    clearTimeout(reloj.current);
    reloj.current = setTimeout(() => setHecho(false), 1600);
  };
  const nombre = clave === 'URI' ? clave : t(clave);
  return (
    <button type="button" className="boton chico copiar" aria-label={`${t('copiar')}: ${nombre}`} onClick={() => void copiar()}>
      {hecho ? <IconoHecho /> : <IconoCopiar />}
      {t(hecho ? 'copiado' : 'copiar')}
    </button>
  );
}

export interface PropsDialogoCitar {
  id: string;
  resumen: ResumenDocumento;
  /** The unit shown; none for recordings. */
  unidad: Unit | null;
  alCerrar: () => void;
}

/** A section's failure in place of its text: what failed and why, announced. */
function FalloSeccion({ fallo, que }: { fallo: unknown; que: string }) {
  const { t } = useTextos();
  return (
    <p className="rojo" role="alert">
      <TextoFallo fallo={fallo} que={t(que)} />
    </p>
  );
}

export function DialogoCitar({ id, resumen, unidad, alCerrar }: PropsDialogoCitar) {
  const { nucleo, lengua } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFalloDe();
  const [formato, setFormato] = useState<FormatoCita>(formatoGuardado);

  // 1. The short citation and the anchor URI of the unit shown; a failure is shown in its section and told.
  const ancla = unidad?.anchor as ValorJson | undefined;
  const cita = useRespuesta(unidad ? [nucleo, id, unidad, lengua] : null, () => nucleo.citar(id, ancla!, lengua), (fallo) =>
    avisarFallo(fallo, 'falloCita'),
  ).respuesta;
  const uri = useRespuesta(unidad ? [nucleo, id, unidad] : null, () => nucleo.uriAncla(id, ancla!), (fallo) => avisarFallo(fallo, 'falloUriAncla'))
    .respuesta;

  // 2. The reference in the chosen format; an answer for a format no longer chosen is dropped.
  useEffect(() => guardarFormato(formato), [formato]);
  const salida = useRespuesta(
    [nucleo, id, resumen, formato, lengua],
    async (): Promise<Salida> => {
      if (formato === 'csl' || formato === 'bibtex') return { texto: await nucleo.referencia(id, formato) };
      const { referenciaFormateada, limpiarHtml } = await import('./referencia');
      const r = await referenciaFormateada(itemCslDocumento(resumen.document), formato, lengua);
      return { texto: r.texto, html: r.html, limpio: limpiarHtml(r.html) };
    },
    (fallo) => avisarFallo(fallo, 'falloReferencia'),
  ).respuesta;
  const textoCita = valorDe(cita, '') ?? '';
  const textoUri = valorDe(uri, '') ?? '';
  const referencia = valorDe(salida, null);

  return (
    <Dialogo titulo={t('citar')} abierto alCerrar={alCerrar} ancho={640}>
      <section className="bloque">
        <div className="etiqueta">{t('citaCorta')}</div>
        <div className="salida-cita">
          {cita && 'fallo' in cita ? (
            <FalloSeccion fallo={cita.fallo} que="falloCita" />
          ) : (
            <>
              <p className="cita-grande" aria-live="polite">
                {textoCita || '…'}
              </p>
              <BotonCopiar clave="citaCorta" texto={textoCita} />
            </>
          )}
        </div>
      </section>
      <section className="bloque">
        <div className="etiqueta">{t('referencia')}</div>
        <div className="segmentado" role="group" aria-label={t('estilo')}>
          {FORMATOS.map(([f, clave]) => (
            <button key={f} type="button" aria-pressed={formato === f} onClick={() => setFormato(f)}>
              {t(clave)}
            </button>
          ))}
        </div>
        <div className="salida-cita">
          {salida && 'fallo' in salida ? (
            <FalloSeccion fallo={salida.fallo} que="falloReferencia" />
          ) : referencia?.limpio !== undefined ? (
            <div
              className="codigo"
              style={{ fontFamily: 'var(--serif)', fontSize: 16, padding: 12, background: 'var(--papel-2)', border: '1px solid var(--filete)' }}
              dangerouslySetInnerHTML={{ __html: referencia.limpio }}
            />
          ) : (
            <pre className="codigo">{referencia ? referencia.texto : '…'}</pre>
          )}
          {referencia && (
            <BotonCopiar clave="referencia" texto={referencia.texto} {...(referencia.html !== undefined ? { html: referencia.html } : {})} />
          )}
        </div>
      </section>
      <section className="bloque">
        <div className="etiqueta">{t('uriAncla')}</div>
        <div className="salida-cita">
          {uri && 'fallo' in uri ? (
            <FalloSeccion fallo={uri.fallo} que="falloUriAncla" />
          ) : (
            <>
              <pre className="codigo" style={{ maxHeight: 80 }}>
                {textoUri}
              </pre>
              <BotonCopiar clave="URI" texto={textoUri} />
            </>
          )}
        </div>
      </section>
    </Dialogo>
  );
}
