// The side panel that searches the open document or the whole library and lists the hits with their short
// citations. Its query, mode, result and position live in the frame's search state, so they outlast the
// panel; the lexical mode searches by itself a moment after the last keystroke.
import { useCallback, useEffect, useId, useMemo, useRef, useState, type FormEvent } from 'react';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { ventanaEstrecha } from '../componentes/estrecha';
import { Boceto } from '../componentes/Boceto';
import { IconoBuscar } from '../componentes/iconos';
import { direccionDeAcierto } from '../core/posiciones';
import type { Acierto, ModoBusqueda } from '../core/tipos';
import type { Pregunta } from '../contexto/busqueda';
import { TextoFallo } from '../componentes/TextoFallo';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { patronConsulta } from '../core/texto';
import { MarcoPanel } from './MarcoPanel';
import {
  ambitoEfectivo,
  avisoDeBusqueda,
  hayResultadoBiblioteca,
  mismaPregunta,
  respondeA,
  ESPERA_TECLEO,
  limpiarTexto,
  LIMITE_PANEL,
  nuevoOrigenBusqueda,
  partesAcierto,
  sinBuscar,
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

export function PanelBuscar({ ambitoFijo = null, documento, titulo = '', alCerrar }: PropsPanelBuscar) {
  const { nucleo, busqueda, setBusqueda, ir, entradas, lengua } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const [ocupado, setOcupado] = useState(false);
  const [error, setError] = useState<{ fallo: unknown } | null>(null);
  const scrollVivo = useRef(busqueda.scroll);
  // Each search takes the next number; an answer whose number is no longer the last is dropped, so a slow
  // answer never replaces a newer one. The last one is still held when it comes after the panel closed.
  const ultimaPeticion = useRef(0);
  // The panel names itself with each search and its number, so that the program stops the searches it has
  // superseded.
  const origen = useRef<string | null>(null);
  origen.current ??= nuevoOrigenBusqueda();
  const cuerpo = useRef<HTMLDivElement>(null);
  const campo = useRef<HTMLInputElement>(null);
  // The field's words as they stand now: an answer never changes them, and one for other words is dropped.
  const consultaViva = useRef(busqueda.consulta);
  consultaViva.current = busqueda.consulta;
  // The question last sent, and the timer of the last keystroke, which Enter cancels.
  const ultimaEnviada = useRef<Pregunta | null>(null);
  const relojTecleo = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const alcance = ambitoEfectivo(ambitoFijo, documento, busqueda);
  const enBiblioteca = alcance === 'biblioteca';
  const { consulta, modo, resultado: guardado, actual } = busqueda;
  // The held result shown: one that answered another question when the panel opened stays hidden until a
  // search answers (its query runs); after that, one of the same mode and scope stays while a query is typed.
  const obsoletoAlAbrir = useRef(guardado !== null && !respondeA(busqueda, alcance));
  const { respondida } = busqueda;
  const resultado = guardado && !obsoletoAlAbrir.current && respondida?.modo === modo && respondida.ambito === alcance ? guardado : null;

  const buscar = useCallback(
    (q: string, m: ModoBusqueda, ambito: string) => {
      const n = ++ultimaPeticion.current;
      ultimaEnviada.current = { consulta: q, modo: m, ambito };
      if (!q.trim()) {
        setOcupado(false);
        setBusqueda({ resultado: null, respondida: null, actual: -1 });
        return;
      }
      setOcupado(true);
      setError(null);
      nucleo
        .buscar({ ambito, consulta: q, modo: m, limite: LIMITE_PANEL, lengua, origen: origen.current, turno: n })
        .then(
          (r) => {
            if (n !== ultimaPeticion.current || q !== consultaViva.current) return;
            obsoletoAlAbrir.current = false;
            setBusqueda({ resultado: r, respondida: { consulta: q, modo: m, ambito }, actual: -1, scroll: 0, modo: m, ambito });
            if (cuerpo.current) cuerpo.current.scrollTop = 0;
            scrollVivo.current = 0;
          },
          (e: unknown) => {
            if (n === ultimaPeticion.current) setError({ fallo: e });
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
    if (hayResultadoBiblioteca(busqueda)) return;
    if (busqueda.ambito !== documento || (busqueda.resultado && busqueda.respondida?.ambito !== documento)) {
      setBusqueda({ ambito: documento, resultado: null, respondida: null, actual: -1 });
    }
    // Only a new document decides; the held state is read as it stands then.
  }, [documento]); // eslint-disable-line react-hooks/exhaustive-deps

  // The lexical mode searches 280 ms after the last change of the query, the mode or the scope (and when a
  // held result was dropped, as the scope on opening does), unless the held result answers just that or
  // that very question was sent meanwhile (a mode or scope button searches at once).
  const hayResultado = guardado !== null;
  useEffect(() => {
    if (modo !== 'lexica') return;
    if (respondeA(busqueda, alcance)) return;
    const reloj = setTimeout(() => {
      if (!mismaPregunta(ultimaEnviada.current, { consulta, modo, ambito: alcance })) buscar(consulta, modo, alcance);
    }, ESPERA_TECLEO);
    relojTecleo.current = reloj;
    return () => clearTimeout(reloj);
  }, [consulta, modo, alcance, hayResultado]); // eslint-disable-line react-hooks/exhaustive-deps

  // Opening: the field takes the focus when nothing is held; the list comes back where it was left, with
  // the hit last opened in view; closing keeps the list's position.
  useEffect(() => {
    // A held result that answers another query, mode or scope (the library screen's field typed into after a
    // search of one document) is not shown: its query is searched instead, at once in every mode.
    if (busqueda.resultado && !respondeA(busqueda, alcance)) {
      setBusqueda({ resultado: null, respondida: null, actual: -1 });
      if (modo !== 'lexica' && consulta.trim()) buscar(consulta, modo, alcance);
    }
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
    clearTimeout(relojTecleo.current);
    // The pause after the last keystroke may have sent these very words already: Enter waits for that answer.
    if (ocupado && mismaPregunta(ultimaEnviada.current, { consulta, modo, ambito: alcance })) return;
    buscar(consulta, modo, alcance);
  };

  const elegirModo = (m: ModoBusqueda) => {
    setBusqueda({ modo: m });
    if (consulta.trim()) {
      buscar(consulta, m, alcance);
    }
  };

  const elegirAmbito = (ambito: string) => {
    setBusqueda({ ambito });
    buscar(consulta, modo, ambito);
  };

  const abrirAcierto = (a: Acierto, i: number) => {
    setBusqueda({ actual: i, scroll: scrollVivo.current });
    direccionDeAcierto(nucleo, a).then((r) => ir(r), avisarFallo);
    // A narrow window's panel covers the text: it steps aside so that the passage opened is seen (the
    // search button brings it back as it was).
    if (ventanaEstrecha()) alCerrar();
  };

  const patron = useMemo(
    () => (resultado && resultado.modo !== 'semantica' ? patronConsulta(consulta) : null),
    [consulta, resultado],
  );
  const titulos = useMemo(() => new Map((entradas ?? []).map((e) => [e.id, e.titulo])), [entradas]);
  // A document the notice names: by its title, else its file's name, else its id.
  const nombrar = useMemo(() => {
    const nombres = new Map((entradas ?? []).map((e) => [e.id, e.titulo || e.nombre]));
    return { titulo: (id: string) => nombres.get(id) || id, lengua };
  }, [entradas, lengua]);
  const aviso = avisoDeBusqueda(resultado, modo, enBiblioteca, t, nombrar);
  // A search that could search no document says so alone: no count of results, no "nothing matches".
  const nadaBuscado = resultado !== null && sinBuscar(resultado, enBiblioteca);
  // Each hit is named by its citation, its work's title and its passage, apart, and described by how it was
  // found, so that assistive technology never runs one into the next ("Léxicadebootstrap").
  const ids = useId();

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
            <TextoFallo fallo={error.fallo} />
          </p>
        )}
        {aviso !== null && (
          <p className="aviso-busqueda" role={nadaBuscado ? 'alert' : undefined}>
            {aviso}
          </p>
        )}
        {resultado && !nadaBuscado && (
          <p className="susurro" aria-live="polite" style={{ marginBottom: 8 }} data-consulta={respondida?.consulta}>
            {t('resultados', { n: resultado.aciertos.length, ms: resultado.ms })}
            {resultado.modo !== modo ? ` · ${t(resultado.modo)}` : ''}
          </p>
        )}
        {resultado &&
          !nadaBuscado &&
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
                    aria-labelledby={partesAcierto(ids, i, ['cita', enBiblioteca && 'doc', 'texto'])}
                    aria-describedby={partesAcierto(ids, i, [...a.via.map((_, j) => `via${j}`), a.contexto && 'contexto'])}
                    onClick={() => abrirAcierto(a, i)}
                  >
                    <span className="cita" id={`${ids}-${i}-cita`}>
                      {a.cita}
                    </span>
                    {enBiblioteca && (
                      <span className="doc" id={`${ids}-${i}-doc`} title={titulos.get(a.documento) ?? ''}>
                        {' '}
                        · {titulos.get(a.documento) ?? ''}
                      </span>
                    )}
                    <span className="via" style={{ marginLeft: 8 }}>
                      {a.via.map((v, j) => (
                        <span key={j} id={`${ids}-${i}-via${j}`} className={v === 'vector' ? 'sello azul' : 'sello'} data-via={v}>
                          {t(v === 'vector' ? 'semantica' : 'lexica')}
                        </span>
                      ))}
                    </span>
                    <p className="fragmento" id={`${ids}-${i}-texto`}>
                      {trozosMarcados(limpiarTexto(a.texto), patron).map((p, j) => (p.marca ? <mark key={j}>{p.texto}</mark> : p.texto))}
                    </p>
                    {a.contexto && (
                      <span className="contexto" id={`${ids}-${i}-contexto`}>
                        {a.contexto}
                      </span>
                    )}
                  </button>
                </li>
              ))}
            </ol>
          ))}
      </div>
    </MarcoPanel>
  );
}
