// The reader's side panel about the open document as a whole: its record (metadata, rights, file facts,
// vector spaces, validation, processing stages, dump), its contents, its figures and the reader's
// annotations. It asks the core only for what the summary lacks, when its tab is shown; each tab's state
// goes with the tab.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { Boceto } from '../componentes/Boceto';
import { formatoTamano, formatoTiempo } from '../componentes/formatos';
import { IconoBorrar, IconoCerrar, IconoExportar, IconoImportar, IconoVectores } from '../componentes/iconos';
import type { Figure, InformeValidacion, Provenance, ResumenDocumento } from '../core/tipos';
import { esperaConsentimiento, hostDe } from '../core/web';
import { useApp } from '../frame/ProveedorApp';
import { BotonFichero } from '../library/BotonFichero';
import { useTextos } from '../frame/ProveedorTextos';
import {
  encuadre,
  fasesMostradas,
  filasDerechos,
  filasMetadatos,
  lugar,
  ordenarAnotaciones,
  ordinalDe,
  recortarRegion,
  regionDeFigura,
  segundos,
  textoVolcado,
  type Region,
} from './documento';

export type PestanaDocumento = 'ficha' | 'indice' | 'figuras' | 'anotaciones';

const PESTANAS: readonly PestanaDocumento[] = ['ficha', 'indice', 'figuras', 'anotaciones'];

/** What the panel uses of an annotation. */
export interface AnotacionPanel {
  id: string;
  unidad: string;
  ord: number;
  desde: number;
  exacto: string;
  cita: string;
  nota?: string;
}

/** What the panel uses of the reader's annotation hook. */
export interface AnotacionesPanel {
  lista: readonly AnotacionPanel[];
  editar(id: string, texto: string): unknown;
  borrar(id: string): unknown;
  importar(texto: string): unknown;
  exportarW3C(): unknown;
  exportarMarkdown(): unknown;
}

export interface PropsPanelDocumento {
  id: string;
  resumen: ResumenDocumento;
  pestana: string;
  alPestana: (p: PestanaDocumento) => void;
  alCerrar: () => void;
  anotaciones: AnotacionesPanel;
  alIr: (ord: number, region?: Region) => void;
  alRevectorizar: () => void;
}

const cargarMargen = () => import('../drawings/margen').then((m) => m.margen);

function Vacio({ texto }: { texto: string }) {
  const { lengua } = useTextos();
  return (
    <div className="vacio">
      <Boceto carga={cargarMargen} nombre="margen" caja={[300, 200]} lengua={lengua} />
      <p>{texto}</p>
    </div>
  );
}

export function PanelDocumento(props: PropsPanelDocumento) {
  const { id, resumen, pestana, alPestana, alCerrar, anotaciones } = props;
  const { t } = useTextos();
  const mostrada = PESTANAS.find((p) => p === pestana);
  const cuenta = (n: number) => (n > 0 ? <span className="cuenta"> {n}</span> : null);
  return (
    <aside className="panel" aria-labelledby="titulo-doc" style={{ width: 'min(480px, 100vw)' }}>
      <div className="panel-cabeza">
        <h2 id="titulo-doc">{mostrada ? t(mostrada) : ''}</h2>
        <button type="button" className="icono" aria-label={t('cerrar')} onClick={alCerrar}>
          <IconoCerrar />
        </button>
      </div>
      <div className="pestanas" role="tablist" aria-label={t('contenido')}>
        {PESTANAS.map((p) => (
          <button key={p} type="button" role="tab" aria-selected={p === mostrada} onClick={() => alPestana(p)}>
            {t(p)}
            {p === 'figuras' && cuenta(resumen.figuras)}
            {p === 'anotaciones' && cuenta(anotaciones.lista.length)}
          </button>
        ))}
      </div>
      <div className="panel-cuerpo" role="tabpanel">
        {mostrada === 'ficha' && <PestanaFicha key={id} {...props} />}
        {mostrada === 'indice' && <PestanaIndice {...props} />}
        {mostrada === 'figuras' && <PestanaFiguras key={id} {...props} />}
        {mostrada === 'anotaciones' && <PestanaAnotaciones {...props} />}
      </div>
    </aside>
  );
}

function PestanaIndice({ resumen, alIr }: PropsPanelDocumento) {
  const { t } = useTextos();
  if (resumen.sections.length === 0) return <p className="apagado">{t('secciones')}: 0</p>;
  return (
    <ul className="indice">
      {resumen.sections.map((s) => {
        const ord = ordinalDe(resumen, s.unit_from);
        return (
          <li key={s.id} style={{ paddingLeft: Math.max(0, s.level - 1) * 14 }}>
            <button type="button" onClick={() => alIr(ord)}>
              <span style={{ fontStyle: s.level > 1 ? 'italic' : 'normal' }}>{s.title}</span>
              <span className="folio">{lugar(resumen, ord)}</span>
            </button>
            {s.summary && (
              <p className="apagado" style={{ fontSize: 13.5, margin: '0 0 6px' }}>
                {s.summary}
              </p>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function PestanaFiguras({ id, resumen, alIr }: PropsPanelDocumento) {
  const { t } = useTextos();
  const { nucleo } = useApp();
  const [figuras, setFiguras] = useState<Figure[] | null>(null);

  useEffect(() => {
    let vivo = true;
    nucleo.figuras(id).then(
      (lista) => vivo && setFiguras(lista),
      // A failed list keeps the loading bar: there is nothing better to show.
      () => {},
    );
    return () => {
      vivo = false;
    };
  }, [nucleo, id]);

  if (figuras === null) return <BarraProgreso />;
  if (figuras.length === 0) return <Vacio texto={t('sinFiguras')} />;
  return (
    <ol className="resultados">
      {figuras.map((f, i) => {
        const n = i + 1;
        const ord = ordinalDe(resumen, f.unit);
        const alternativo = f.description || f.caption || `${t('figura')} ${n}`;
        const region = recortarRegion(f.anchor?.region) ?? undefined;
        return (
          <li key={f.id} style={{ padding: '12px 0' }}>
            <ImagenFigura key={f.image} id={id} referencia={f.image} region={regionDeFigura(f)} alternativo={alternativo} />
            <div style={{ marginTop: 8 }}>
              <span className="etiqueta">
                {t('figura')} {n} · {lugar(resumen, ord)}
              </span>
              {f.caption && (
                <p>
                  <em>{f.caption}</em>
                </p>
              )}
              {f.description && (
                <p style={{ fontSize: 14.5 }}>
                  <span className="oculto-visual">{t('descripcion')}: </span>
                  {f.description}
                </p>
              )}
              <button type="button" className="boton chico" onClick={() => alIr(ord, region)}>
                {t('verEnPagina')}
              </button>
            </div>
          </li>
        );
      })}
    </ol>
  );
}

/** The image of a figure, whole or only its region; web images wait for the reader's consent. */
function ImagenFigura({ id, referencia, region, alternativo }: { id: string; referencia: string; region: Region | null; alternativo: string }) {
  const { nucleo } = useApp();
  const { t } = useTextos();
  const [remotaPermitida, setRemotaPermitida] = useState(false);
  const [tam, setTam] = useState<{ W: number; H: number } | null>(null);

  let direccion: string | null = null;
  try {
    direccion = nucleo.recurso(id, referencia);
  } catch {
    // No address: the placeholder stays.
  }
  const remota = esperaConsentimiento(referencia, remotaPermitida);
  const caja = (
    <div style={{ aspectRatio: '4 / 3', background: 'var(--papel-2)', display: 'grid', placeItems: 'center' }}>
      {remota && direccion !== null && (
        <button type="button" className="boton chico" onClick={() => setRemotaPermitida(true)}>
          {t('cargarRemota', { host: hostDe(referencia) })}
        </button>
      )}
    </div>
  );
  if (direccion === null || remota) return caja;
  const borde = '1px solid var(--filete)';
  if (!region) return <img src={direccion} alt={alternativo} style={{ display: 'block', maxWidth: '100%', border: borde }} />;
  if (!tam) {
    return (
      <>
        {caja}
        <img
          src={direccion}
          alt=""
          hidden
          onLoad={(e) => {
            const { naturalWidth: W, naturalHeight: H } = e.currentTarget;
            if (W > 0 && H > 0) setTam({ W, H });
          }}
        />
      </>
    );
  }
  const e = encuadre(region, tam.W, tam.H);
  return (
    <div
      role="img"
      aria-label={alternativo}
      style={{ position: 'relative', width: '100%', aspectRatio: String(e.proporcion), border: borde, overflow: 'hidden' }}
    >
      <img
        src={direccion}
        alt=""
        style={{ position: 'absolute', maxWidth: 'none', width: e.ancho, left: e.izquierda, top: e.arriba }}
      />
    </div>
  );
}

function PestanaAnotaciones({ resumen, anotaciones, alIr }: PropsPanelDocumento) {
  const { t } = useTextos();
  const [editada, setEditada] = useState<string | null>(null);
  const [texto, setTexto] = useState('');
  const lista = ordenarAnotaciones(anotaciones.lista, resumen);

  const guardar = async (idAnotacion: string) => {
    try {
      await anotaciones.editar(idAnotacion, texto.trim());
      setEditada(null);
    } catch {
      // The hook reports its own failure; the form stays open.
    }
  };

  return (
    <>
      <p className="susurro" style={{ fontSize: 12, textTransform: 'none', letterSpacing: 'normal' }}>
        {t('anotacionesFuera')}
      </p>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, margin: '10px 0 14px' }}>
        <button type="button" className="boton chico" onClick={() => anotaciones.exportarW3C()}>
          <IconoExportar /> {t('exportarAnotaciones')}
        </button>
        <button type="button" className="boton chico" onClick={() => anotaciones.exportarMarkdown()}>
          <IconoExportar /> {t('exportarMarkdown')}
        </button>
        <BotonFichero
          className="boton chico"
          accept=".json,.tolma.json,application/ld+json"
          alElegir={(f) => void f.text().then((x) => anotaciones.importar(x))}
        >
          <IconoImportar /> {t('importarAnotaciones')}
        </BotonFichero>
      </div>
      {lista.length === 0 ? (
        <Vacio texto={t('sinAnotaciones')} />
      ) : (
        <ol className="resultados">
          {lista.map((a) => {
            const ord = a.unidad ? ordinalDe(resumen, a.unidad) : a.ord;
            return (
              <li key={a.id} className="afirmacion">
                <button type="button" className="resultado" style={{ padding: '4px 0 4px 10px' }} onClick={() => alIr(ord)}>
                  <span className="cita">{a.cita}</span> <em className="fragmento">«{a.exacto}»</em>
                </button>
                {editada === a.id ? (
                  <form
                    style={{ display: 'flex', flexDirection: 'column', gap: 6 }}
                    onSubmit={(e) => {
                      e.preventDefault();
                      void guardar(a.id);
                    }}
                  >
                    <textarea
                      className="campo"
                      rows={3}
                      autoFocus
                      aria-label={t('escribirNota')}
                      value={texto}
                      onChange={(e) => setTexto(e.currentTarget.value)}
                    />
                    <button type="submit" className="boton tinta chico">
                      {t('guardar')}
                    </button>
                    <button type="button" className="boton chico" onClick={() => setEditada(null)}>
                      {t('cancelar')}
                    </button>
                  </form>
                ) : (
                  <div className="pie-af">
                    {a.nota && <p style={{ flexBasis: '100%' }}>{a.nota}</p>}
                    <button
                      type="button"
                      className="boton fantasma chico"
                      onClick={() => {
                        setEditada(a.id);
                        setTexto(a.nota ?? '');
                      }}
                    >
                      {t('nota')}
                    </button>
                    <button type="button" className="icono" aria-label={t('borrarAnotacion')} onClick={() => anotaciones.borrar(a.id)}>
                      <IconoBorrar />
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </>
  );
}

function Bloque({ titulo, children }: { titulo: ReactNode; children: ReactNode }) {
  return (
    <section className="bloque">
      <h3>{titulo}</h3>
      {children}
    </section>
  );
}

function PestanaFicha({ id, resumen, alRevectorizar }: PropsPanelDocumento) {
  const { nucleo, entradas } = useApp();
  const { t, lengua } = useTextos();
  const [fases, setFases] = useState<Provenance[] | null>(null);
  const [informe, setInforme] = useState<InformeValidacion | null>(null);
  const [validando, setValidando] = useState(false);
  const [volcado, setVolcado] = useState<string | null>(null);
  const vivo = useRef(true);

  const validar = () => {
    setValidando(true);
    nucleo
      .validar(id)
      .then((r) => vivo.current && setInforme(r))
      .catch(() => {})
      .finally(() => vivo.current && setValidando(false));
  };

  useEffect(() => {
    vivo.current = true;
    nucleo.procedencia(id).then(
      (lista) => vivo.current && setFases(lista),
      () => vivo.current && setFases([]),
    );
    validar();
    return () => {
      vivo.current = false;
    };
    // The calls are made again only for another document.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nucleo, id]);

  const doc = resumen.document;
  const metadatos = doc.metadata ?? { type: 'document' };
  const entrada = entradas?.find((e) => e.id === id);
  const meta = resumen.meta;
  const { filas: filasFases, resto } = fasesMostradas(fases ?? []);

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
            <Fila titulo={t('unidades', { n: '' }).trim()}>
              {doc.unit_count} · {resumen.fragmentos} fragmentos · {resumen.figuras} {t('figuras').toLocaleLowerCase(lengua)}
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
                () => {},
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
