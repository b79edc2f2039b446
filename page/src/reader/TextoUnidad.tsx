// A unit's text as paragraph blocks, each tied to the citable fragment that covers it, with the words of
// the current search and the user's highlights marked. Every piece of text is a span whose `data-o` holds
// its UTF-16 offset in the unit's text: that is how a selection becomes a position (see core/texto.ts).
import { memo, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { IconoManicula } from '../componentes/iconos';
import type { Fragment, Unit } from '../core/tipos';
import { useTextos } from '../contexto/ProveedorTextos';
import {
  marcasConsulta,
  parrafos,
  patronConsulta,
  segmentar,
  type Marca,
  type Parrafo,
} from '../core/texto';
import { lugarDeAnotacion, type CitaAnotacion } from './lugares/lugar';
import { localizarPasajes, type Pasaje } from './pasajes';

/**
 * What the text pane reads of an annotation: its unit, its range in code points (−1 for none), the quote
 * that range held when it was made with its surroundings (see `lugarDeAnotacion`), and its note.
 */
export interface AnotacionEnTexto extends CitaAnotacion {
  id: string;
  unidad: string;
  nota?: string;
}

/** The passage of a block: the first that holds its start, else the first that overlaps it. */
export function pasajeDeBloque(bloque: Pick<Parrafo, 'desde' | 'hasta'>, pasajes: readonly Pasaje[]): Pasaje | null {
  return (
    pasajes.find((p) => p.desde <= bloque.desde && bloque.desde < p.hasta) ??
    pasajes.find((p) => p.desde < bloque.hasta && p.hasta > bloque.desde) ??
    null
  );
}

/**
 * The search marks followed by one highlight per annotation of this unit, where its quote lies in the text
 * as it stands now: never on other words, when the text changed since the annotation was made.
 */
export function marcasDeUnidad(texto: string, unidadId: string, consulta: string, anotaciones: readonly AnotacionEnTexto[]): Marca[] {
  const marcas = marcasConsulta(texto, patronConsulta(consulta));
  for (const a of anotaciones) {
    if (a.unidad !== unidadId) continue;
    const lugar = lugarDeAnotacion(texto, a);
    if (lugar.estado !== 'sitio' && lugar.estado !== 'movida') continue;
    marcas.push({
      desde: lugar.desde,
      hasta: lugar.hasta,
      clase: 'subrayado',
      id: a.id,
      ...(a.nota !== undefined ? { titulo: a.nota } : {}),
    });
  }
  return marcas;
}

export interface PropsTextoUnidad {
  unidad: Unit;
  fragmentos: readonly Fragment[];
  /** The document's annotations; only this unit's are drawn. */
  anotaciones: readonly AnotacionEnTexto[];
  /** The query whose words are marked; empty for none. */
  consulta: string;
  /** A fragment id to highlight and bring into view. */
  destacado?: string | null;
  /**
   * Who asks for `destacado` to be shown: each new one brings it into view again, even when it is the passage
   * already highlighted (a search hit opened once more after the reader scrolled away from it).
   */
  pedido?: object | null;
  /** The document's language, for the article's language attribute. */
  lengua?: string | null;
  alCitarPasaje: (f: Fragment) => void;
  alClicAnotacion: (a: AnotacionEnTexto) => void;
}

function escribirRango(
  texto: string,
  a: number,
  b: number,
  marcas: readonly Marca[],
  anotacion: (id: string) => AnotacionEnTexto | undefined,
  alClic: (a: AnotacionEnTexto) => void,
): ReactNode[] {
  const nodos: ReactNode[] = [];
  for (const s of segmentar(a, b, marcas)) {
    let o = s.desde;
    texto
      .slice(s.desde, s.hasta)
      .split('\n')
      .forEach((pieza, k) => {
        if (k > 0) nodos.push(<br key={`br${o - 1}`} />);
        if (pieza) {
          let nodo: ReactNode = (
            <span key={o} data-o={o}>
              {pieza}
            </span>
          );
          for (const m of s.marcas) {
            if (m.clase === 'subrayado') {
              const an = m.id === undefined ? undefined : anotacion(m.id);
              nodo = (
                <mark
                  key={o}
                  className="subrayado"
                  data-anotacion={m.id}
                  {...(m.titulo ? { 'data-nota': '', title: m.titulo } : {})}
                  onClick={an ? () => alClic(an) : undefined}
                >
                  {nodo}
                </mark>
              );
            } else {
              nodo = <mark key={o}>{nodo}</mark>;
            }
          }
          nodos.push(nodo);
        }
        o += pieza.length + 1;
      });
  }
  return nodos;
}

function TextoUnidadSinMemo({ unidad, fragmentos, anotaciones, consulta, destacado, pedido = null, lengua, alCitarPasaje, alClicAnotacion }: PropsTextoUnidad) {
  const { t } = useTextos();
  const articulo = useRef<HTMLElement>(null);
  const texto = typeof unidad.text === 'string' ? unidad.text : '';
  const bloques = useMemo(() => parrafos(texto), [texto]);
  const pasajes = useMemo(() => localizarPasajes(texto, unidad.id, fragmentos), [texto, unidad.id, fragmentos]);
  const marcas = useMemo(() => marcasDeUnidad(texto, unidad.id, consulta, anotaciones), [texto, unidad.id, consulta, anotaciones]);
  const porId = useMemo(() => new Map(anotaciones.map((a) => [a.id, a])), [anotaciones]);

  // The passage named by the address is brought into view once for each ask, as soon as it is drawn: its
  // fragments may arrive after the unit's text.
  const mostrado = useRef<{ clave: string; pedido: object | null } | null>(null);
  useEffect(() => {
    const clave = destacado ? `${unidad.id}\n${destacado}` : null;
    if (!clave || !articulo.current) {
      mostrado.current = null;
      return;
    }
    if (mostrado.current?.clave === clave && mostrado.current.pedido === pedido) return;
    const elemento = [...articulo.current.querySelectorAll<HTMLElement>('[data-fragmento]')].find((e) => e.dataset.fragmento === destacado);
    if (!elemento) return;
    mostrado.current = { clave, pedido };
    const reducido = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    elemento.scrollIntoView({ block: 'center', behavior: reducido ? 'auto' : 'smooth' });
  }, [destacado, unidad.id, pasajes, pedido]);

  const rango = (a: number, b: number) => escribirRango(texto, a, b, marcas, (id) => porId.get(id), alClicAnotacion);

  return (
    <article ref={articulo} lang={lengua ?? undefined} data-unidad={unidad.id}>
      {bloques.length === 0 ? (
        <p className="apagado">
          <em>{t('sinTexto')}</em>
        </p>
      ) : (
        bloques.map((b) => {
          const pasaje = pasajeDeBloque(b, pasajes);
          const contenido = b.tramos.map((tr) =>
            tr.strong ? (
              <strong key={tr.desde}>{rango(tr.desde, tr.hasta)}</strong>
            ) : tr.em ? (
              <em key={tr.desde}>{rango(tr.desde, tr.hasta)}</em>
            ) : (
              rango(tr.desde, tr.hasta)
            ),
          );
          const elemento =
            b.tipo === 'h' ? (
              (b.nivel ?? 1) <= 2 ? (
                <h2>{contenido}</h2>
              ) : (
                <h3>{contenido}</h3>
              )
            ) : b.tipo === 'cita' ? (
              <blockquote>{contenido}</blockquote>
            ) : (
              <p>{contenido}</p>
            );
          const f = pasaje?.fragmento;
          return (
            <div key={b.desde} className={f && f.id === destacado ? 'pasaje destacado' : 'pasaje'} data-fragmento={f?.id}>
              {f && (
                <button type="button" className="citar-pasaje" aria-label={t('citarPasaje')} title={t('citarPasaje')} onClick={() => alCitarPasaje(f)}>
                  <IconoManicula />
                </button>
              )}
              {elemento}
            </div>
          );
        })
      )}
    </article>
  );
}

/** Redrawn only when one of its properties changes. */
export const TextoUnidad = memo(TextoUnidadSinMemo);
