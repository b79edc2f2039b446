// The side panel that searches the open document or the whole library and lists the hits with their short
// citations. Its query, mode, result and position live in the frame's search state, so they outlast the
// panel; the lexical mode searches by itself a moment after the last keystroke.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { Boceto } from '../componentes/Boceto';
import { IconoBuscar } from '../componentes/iconos';
import type { Acierto, ModoBusqueda } from '../core/tipos';
import { useApp } from '../frame/ProveedorApp';
import { useTextos } from '../frame/ProveedorTextos';
import { patronConsulta } from '../reader/texto';
import { MarcoPanel } from './MarcoPanel';
import {
  ambitoEfectivo,
  avisoDeBusqueda,
  ESPERA_TECLEO,
  limpiarTexto,
  LIMITE_PANEL,
  rutaDeAcierto,
  trozosMarcados,
} from './buscar';

export interface PropsPanelBuscar {
  /** "biblioteca" from the library screen; absent from the reader. */
  ambitoFijo?: string | null;
  /** The document open in the reader. */
  documento?: string;
  titulo?: string;
  alCerrar: () => void;
}

const MODOS: readonly ModoBusqueda[] = ['lexica', 'semantica', 'hibrida'];
const cargarLupa = () => import('../drawings/lupa').then((m) => m.lupa);
const textoFallo = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export function PanelBuscar({ ambitoFijo = null, documento, titulo = '', alCerrar }: PropsPanelBuscar) {
  const { nucleo, busqueda, setBusqueda, ir, entradas, lengua } = useApp();
  const { t } = useTextos();
  const [ocupado, setOcupado] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The query last searched: a held result of the same query is not searched again.
  const ultimaBuscada = useRef(busqueda.resultado ? busqueda.consulta : '');
  const scrollVivo = useRef(busqueda.scroll);
  // Each search takes the next number; an answer whose number is no longer the last is dropped, so a slow
  // answer never replaces a newer one. The last one is still held when it comes after the panel closed.
  const ultimaPeticion = useRef(0);
  const cuerpo = useRef<HTMLDivElement>(null);
  const campo = useRef<HTMLInputElement>(null);

  const alcance = ambitoEfectivo(ambitoFijo, documento, busqueda);
  const enBiblioteca = alcance === 'biblioteca';
  const { consulta, modo, resultado, actual } = busqueda;

  const buscar = useCallback(
    (q: string, m: ModoBusqueda, ambito: string) => {
      const n = ++ultimaPeticion.current;
      if (!q.trim()) {
        setOcupado(false);
        setBusqueda({ resultado: null, actual: -1 });
        return;
      }
      setOcupado(true);
      setError(null);
      nucleo
        .buscar({ ambito, consulta: q, modo: m, limite: LIMITE_PANEL, lengua })
        .then(
          (r) => {
            if (n !== ultimaPeticion.current) return;
            setBusqueda({ resultado: r, actual: -1, scroll: 0, consulta: q, modo: m, ambito });
            if (cuerpo.current) cuerpo.current.scrollTop = 0;
            scrollVivo.current = 0;
          },
          (e: unknown) => {
            if (n === ultimaPeticion.current) setError(textoFallo(e));
          },
        )
        .finally(() => {
          if (n === ultimaPeticion.current) setOcupado(false);
        });
    },
    [nucleo, lengua, setBusqueda],
  );

  // The scope on opening: a result of another document is dropped, a library result stays.
  useEffect(() => {
    if (ambitoFijo || !documento) return;
    if (busqueda.ambito === 'biblioteca' && busqueda.resultado) return;
    if (busqueda.ambito !== documento) setBusqueda({ ambito: documento, resultado: null, actual: -1 });
    // Only a new document decides; the held state is read as it stands then.
  }, [documento]); // eslint-disable-line react-hooks/exhaustive-deps

  // The lexical mode searches 280 ms after the last change of the query, the mode or the scope (and when a
  // held result was dropped, as the scope on opening does).
  const hayResultado = resultado !== null;
  useEffect(() => {
    if (modo !== 'lexica') return;
    if (resultado && consulta === ultimaBuscada.current) return;
    const reloj = setTimeout(() => {
      ultimaBuscada.current = consulta;
      buscar(consulta, modo, alcance);
    }, ESPERA_TECLEO);
    return () => clearTimeout(reloj);
  }, [consulta, modo, alcance, hayResultado]); // eslint-disable-line react-hooks/exhaustive-deps

  // Opening: the field takes the focus when nothing is held; the list comes back where it was left, with
  // the hit last opened in view; closing keeps the list's position.
  useEffect(() => {
    if (!busqueda.resultado) campo.current?.focus();
    const c = cuerpo.current;
    if (c) {
      c.scrollTop = busqueda.scroll;
      const marcado = c.querySelector<HTMLElement>('[aria-current="true"]');
      if (marcado) {
        const caja = c.getBoundingClientRect();
        const suya = marcado.getBoundingClientRect();
        if (suya.top < caja.top || suya.bottom > caja.bottom) marcado.scrollIntoView({ block: 'nearest' });
      }
    }
    return () => setBusqueda({ scroll: scrollVivo.current });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const enviar = (e: FormEvent) => {
    e.preventDefault();
    ultimaBuscada.current = consulta;
    buscar(consulta, modo, alcance);
  };

  const elegirModo = (m: ModoBusqueda) => {
    setBusqueda({ modo: m });
    if (consulta.trim()) {
      ultimaBuscada.current = consulta;
      buscar(consulta, m, alcance);
    }
  };

  const elegirAmbito = (ambito: string) => {
    setBusqueda({ ambito });
    ultimaBuscada.current = consulta;
    buscar(consulta, modo, ambito);
  };

  const abrirAcierto = (a: Acierto, i: number) => {
    setBusqueda({ actual: i, scroll: scrollVivo.current });
    ir(rutaDeAcierto(a));
  };

  const patron = useMemo(
    () => (resultado && resultado.modo !== 'semantica' ? patronConsulta(consulta) : null),
    [consulta, resultado],
  );
  const aviso = avisoDeBusqueda(resultado, modo, enBiblioteca, t);
  const titulos = useMemo(() => new Map((entradas ?? []).map((e) => [e.id, e.titulo])), [entradas]);

  return (
    <MarcoPanel id="titulo-buscar" titulo={t('buscar')} alCerrar={alCerrar}>
      <div
        style={{
          display: 'flex',
          flexDirection: 'column',
          gap: 10,
          padding: '12px 16px',
          borderBottom: '1px solid var(--filete)',
        }}
      >
        <form role="search" onSubmit={enviar} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <label htmlFor="q" className="oculto-visual">
            {enBiblioteca ? t('buscarBiblioteca') : t('buscarEn', { titulo })}
          </label>
          <input
            id="q"
            ref={campo}
            className="campo grande"
            style={{ fontSize: 19, flex: 1, minWidth: 0 }}
            placeholder={t('consulta')}
            autoComplete="off"
            spellCheck={false}
            value={consulta}
            onChange={(e) => setBusqueda({ consulta: e.target.value })}
          />
          <button type="submit" className="icono" aria-label={t('buscar')} title={t('buscar')}>
            <IconoBuscar />
          </button>
        </form>
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
          <div className="segmentado" role="group" aria-label={t('vista')}>
            {MODOS.map((m) => (
              <button key={m} type="button" aria-pressed={modo === m} onClick={() => elegirModo(m)}>
                {t(m)}
              </button>
            ))}
          </div>
          {!ambitoFijo && documento && (
            <div className="segmentado" role="group">
              <button type="button" aria-pressed={!enBiblioteca} onClick={() => elegirAmbito(documento)}>
                {t('esteDocumento')}
              </button>
              <button type="button" aria-pressed={enBiblioteca} onClick={() => elegirAmbito('biblioteca')}>
                {t('todaBiblioteca')}
              </button>
            </div>
          )}
        </div>
      </div>
      {ocupado && <BarraProgreso />}
      <div
        ref={cuerpo}
        className="panel-cuerpo"
        aria-busy={ocupado}
        onScroll={(e) => {
          scrollVivo.current = e.currentTarget.scrollTop;
        }}
      >
        {error !== null && (
          <p className="aviso-busqueda" role="alert">
            {error}
          </p>
        )}
        {aviso !== null && <p className="aviso-busqueda">{aviso}</p>}
        {resultado && (
          <p className="susurro" aria-live="polite" style={{ marginBottom: 8 }}>
            {t('resultados', { n: resultado.aciertos.length, ms: resultado.ms })}
            {resultado.modo !== modo ? ` · ${t(resultado.modo)}` : ''}
          </p>
        )}
        {resultado &&
          (resultado.aciertos.length === 0 ? (
            <div className="vacio">
              <Boceto carga={cargarLupa} nombre="lupa" caja={[340, 240]} lengua={lengua} />
              <p>{t('sinResultados', { q: consulta })}</p>
            </div>
          ) : (
            <ol className="resultados">
              {resultado.aciertos.map((a, i) => (
                <li key={`${a.documento}:${a.fragment_id}`}>
                  <button
                    type="button"
                    className="resultado"
                    aria-current={i === actual ? true : undefined}
                    onClick={() => abrirAcierto(a, i)}
                  >
                    <span className="cita">{a.cita}</span>
                    {enBiblioteca && <span className="doc"> · {titulos.get(a.documento) ?? ''}</span>}
                    <span className="via" style={{ marginLeft: 8 }}>
                      {a.via.map((v, j) => (
                        <span key={j} className={v === 'vector' ? 'sello azul' : 'sello'}>
                          {t(v === 'vector' ? 'semantica' : 'lexica')}
                        </span>
                      ))}
                    </span>
                    <p className="fragmento">
                      {trozosMarcados(limpiarTexto(a.texto), patron).map((p, j) => (p.marca ? <mark key={j}>{p.texto}</mark> : p.texto))}
                    </p>
                    {a.contexto && <span className="contexto">{a.contexto}</span>}
                  </button>
                </li>
              ))}
            </ol>
          ))}
      </div>
    </MarcoPanel>
  );
}
