// The document panel's record tab: metadata with provenance, rights, the file's facts, the vector spaces,
// validation, the processing stages and the dump.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { VistaError } from '../componentes/Carga';
import { formatoTamano, formatoTiempo } from '../componentes/formatos';
import { IconoVectores } from '../componentes/iconos';
import { useRespuesta, valorDe } from '../componentes/respuesta';
import type { InformeValidacion } from '../core/tipos';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { fasesMostradas, filasDerechos, filasMetadatos, segundos, textoVolcado } from './documento';
import type { PropsPanelDocumento } from './documento-comun';

function Bloque({ titulo, children }: { titulo: ReactNode; children: ReactNode }) {
  return (
    <section className="bloque">
      <h3>{titulo}</h3>
      {children}
    </section>
  );
}

export function PestanaFicha({ id, resumen, alRevectorizar }: PropsPanelDocumento) {
  const { nucleo, entradas } = useApp();
  const { t, lengua } = useTextos();
  const avisarFallo = useAvisarFallo();
  const [informe, setInforme] = useState<InformeValidacion | null>(null);
  const [validando, setValidando] = useState(false);
  const [volcado, setVolcado] = useState<string | null>(null);
  const vivo = useRef(true);

  const validar = () => {
    setValidando(true);
    nucleo
      .validar(id)
      .then((r) => vivo.current && setInforme(r))
      .catch((fallo: unknown) => avisarFallo(fallo, t('falloValidar')))
      .finally(() => vivo.current && setValidando(false));
  };

  // The stages: a failure is shown in their place, told, and can be asked for again.
  const { respuesta: fases, pedirOtraVez: pedirFases } = useRespuesta([nucleo, id], () => nucleo.procedencia(id), (fallo) =>
    avisarFallo(fallo, t('falloFases')),
  );

  useEffect(() => {
    vivo.current = true;
    validar();
    return () => {
      vivo.current = false;
    };
    // Validated again only for another document.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nucleo, id]);

  const doc = resumen.document;
  const metadatos = doc.metadata ?? { type: 'document' };
  const entrada = entradas?.find((e) => e.id === id);
  const meta = resumen.meta;
  const { filas: filasFases, resto } = fasesMostradas(valorDe(fases, []) ?? []);

  return (
    <>
      <Bloque
        titulo={
          <>
            {t('metadatos')} <small>{t('procedenciaCampo')}</small>
          </>
        }
      >
        <table className="tabla">
          <tbody>
            {filasMetadatos(metadatos, lengua, t).map((f) => (
              <tr key={f.clave}>
                <th scope="row">{f.etiqueta}</th>
                <td>
                  {f.enlace ? (
                    <a href={f.enlace} target="_blank" rel="noreferrer noopener">
                      {f.valor}
                    </a>
                  ) : (
                    f.valor
                  )}
                  {f.nota && <div className="fuente-campo">{f.nota}</div>}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </Bloque>

      {doc.rights !== null && doc.rights !== undefined && (
        <Bloque titulo={t('derechos')}>
          <table className="tabla">
            <tbody>
              {filasDerechos(doc.rights).map(([k, v]) => (
                <tr key={k}>
                  <th scope="row">{k}</th>
                  <td>{v}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Bloque>
      )}

      <Bloque titulo={t('fichero')}>
        <table className="tabla">
          <tbody>
            <Fila titulo={t('version')}>
              TOLM {resumen.version}
              {resumen.legacy && (
                <>
                  {' · '}
                  <span className="sello oro">{t('legado', { v: resumen.version })}</span>
                </>
              )}
            </Fila>
            <Fila titulo={t('perfil')}>{meta.profile ?? '—'}</Fila>
            <Fila titulo={t('tipo')}>
              {doc.kind} · {doc.mime}
            </Fila>
            <Fila titulo={t('unidadesTitulo')}>
              {doc.unit_count} · {t('nFragmentos', { n: resumen.fragmentos })} · {t('nFiguras', { n: resumen.figuras })}
            </Fila>
            {doc.duration !== null && doc.duration !== undefined && (
              <Fila titulo={t('duracion')}>{formatoTiempo(doc.duration)}</Fila>
            )}
            <Fila titulo={t('generador')}>
              <span className="mono">{meta.generator ?? meta.generador ?? '—'}</span>
            </Fila>
            <Fila titulo={t('creado')}>
              <span className="mono">{meta.created ?? doc.created}</span>
            </Fila>
            <Fila titulo={t('huella')}>
              <span className="mono" style={{ fontSize: 11, wordBreak: 'break-all' }}>
                {doc.source_sha256}
              </span>
            </Fila>
            {entrada && (
              <Fila titulo={t('bytes')}>
                {formatoTamano(entrada.bytes, lengua)} · <span className="mono">{entrada.nombre}</span>
              </Fila>
            )}
            {meta.license_note !== undefined && <Fila titulo={t('derechos')}>{meta.license_note}</Fila>}
          </tbody>
        </table>
      </Bloque>

      <Bloque titulo={t('espacios')}>
        {resumen.spaces.length === 0 ? (
          <p className="apagado">{t('sinVectores')}</p>
        ) : (
          <table className="tabla">
            <tbody>
              {resumen.spaces.map((s) => {
                const modalidades = Array.isArray(s.modalities) ? s.modalities.map(String).join(', ') : '';
                return (
                  <tr key={s.id}>
                    <th scope="row" className="mono" style={{ color: 'var(--azul)' }}>
                      {s.id}
                    </th>
                    <td>
                      {s.provider} · {s.model}
                      {s.version ? ` ${s.version}` : ''}
                      <br />
                      <span className="apagado">
                        {s.dims} {t('dimensiones')} · {s.dtype}
                        {s.truncated_from !== null && ` · ${t('recortadoDe', { n: s.truncated_from })}`}
                        {s.normalized && ` · ${t('normalizado')}`}
                        {modalidades && ` · ${modalidades}`}
                      </span>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        <button type="button" className="boton chico" style={{ marginTop: 10 }} onClick={alRevectorizar}>
          <IconoVectores /> {t('revectorizar')}
        </button>
      </Bloque>

      <Bloque titulo={t('validacion')}>
        {validando && <BarraProgreso />}
        {informe && (
          <>
            <p>
              <span className={informe.valid ? 'sello azul' : 'sello rojo'}>{t(informe.valid ? 'valido' : 'invalido')}</span>{' '}
              <span className="mono apagado">
                {informe.version ?? ''} · {informe.profile.join(' ')}
              </span>
            </p>
            {[...informe.errors.map((i) => ['rojo', i] as const), ...informe.warnings.map((i) => ['oro', i] as const)].map(
              ([color, i], k) => (
                <p key={k}>
                  <span className={`sello ${color}`}>{i.code}</span> {i.message}
                  {i.where && <span className="mono apagado"> · {i.where}</span>}
                </p>
              ),
            )}
          </>
        )}
        <button type="button" className="boton chico" disabled={validando} onClick={validar}>
          {t('validar')}
        </button>
      </Bloque>

      {resumen.extensions.length > 0 && (
        <Bloque titulo={t('extensiones')}>
          <ul>
            {resumen.extensions.map((x) => (
              <li key={x.name} className="mono">
                {x.name} {x.version}
                {x.required ? ' (required)' : ''}
              </li>
            ))}
          </ul>
        </Bloque>
      )}

      <Bloque titulo={t('fases')}>
        {fases === null ? (
          <BarraProgreso />
        ) : 'fallo' in fases ? (
          <VistaError fallo={fases.fallo} titulo={t('falloFases')} alReintentar={pedirFases} />
        ) : (
          <>
            <table className="tabla">
              <tbody>
                {filasFases.map((f, k) => (
                  <tr key={k}>
                    <th scope="row">
                      {f.stage}
                      <div className="fuente-campo">{f.at}</div>
                    </th>
                    <td>
                      {[f.provider, f.model].filter(Boolean).join(' · ')}
                      {f.ms !== null && f.ms !== undefined && <span className="mono apagado"> · {segundos(f.ms, lengua)}</span>}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            {resto > 0 && <p className="apagado">… {resto}</p>}
          </>
        )}
      </Bloque>

      <Bloque titulo={t('volcado')}>
        {volcado === null ? (
          <button
            type="button"
            className="boton chico"
            onClick={() =>
              nucleo.volcado(id).then(
                (v) => vivo.current && setVolcado(textoVolcado(v)),
                (fallo: unknown) => avisarFallo(fallo, t('falloVolcado')),
              )
            }
          >
            {t('verVolcado')}
          </button>
        ) : (
          <pre className="codigo">{volcado}</pre>
        )}
      </Bloque>
    </>
  );
}

function Fila({ titulo, children }: { titulo: string; children: ReactNode }) {
  return (
    <tr>
      <th scope="row">{titulo}</th>
      <td>{children}</td>
    </tr>
  );
}
