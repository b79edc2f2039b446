// The sheet of the text pane: the unit's folio and place in the margin, its running head, its text, its
// footnotes and the seals that say how the text was read.
import type { Unit } from '../core/tipos';
import { useTextos } from '../contexto/ProveedorTextos';
import { TextoUnidad, type PropsTextoUnidad } from './TextoUnidad';

const MATERIAS = new Set(['front', 'back', 'plate', 'cover', 'library', 'blank']);

interface AnclaUnidad {
  type?: unknown;
  source?: unknown;
  matter?: unknown;
}

const anclaDe = (u: Unit): AnclaUnidad => (u.anchor && typeof u.anchor === 'object' ? (u.anchor as AnclaUnidad) : {});

/** Whether the unit's printed folio was deduced rather than read. */
export const folioInferido = (u: Unit): boolean => {
  const a = anclaDe(u);
  return a.type === 'page' && a.source === 'inferred';
};

/** The footnotes as texts: a list's strings as they are, anything else as its JSON. */
export function notasDe(notes: unknown): string[] {
  if (!Array.isArray(notes)) return [];
  return notes.map((n) => (typeof n === 'string' ? n : JSON.stringify(n)));
}

export interface PropsHojaUnidad extends Omit<PropsTextoUnidad, 'unidad'> {
  unidad: Unit;
  /** The unit's place among the document's units, 1-based, and their number. */
  posicion: number;
  total: number;
}

export function HojaUnidad({ unidad, posicion, total, ...texto }: PropsHojaUnidad) {
  const { t } = useTextos();
  const inferido = folioInferido(unidad);
  const impreso = unidad.printed;
  const folio = impreso ? (inferido ? `[${impreso}]` : impreso) : t('sinFolio');
  const notas = notasDe(unidad.notes);
  const materia = anclaDe(unidad).matter;
  const confianza = typeof unidad.confidence === 'number' ? unidad.confidence : null;
  return (
    <div className="hoja" data-unidad={unidad.id}>
      <div className="margen" aria-hidden="true">
        <span className="folio">{folio}</span>
        <span className="fisica">
          {posicion}/{total}
        </span>
      </div>
      <h2 className="oculto-visual">
        {t('paginaFisica', { n: posicion, total })}
        {impreso ? `, ${impreso}` : ''}
      </h2>
      {unidad.header && <div className="titulillo">{unidad.header}</div>}
      <TextoUnidad unidad={unidad} {...texto} />
      {notas.length > 0 && (
        <aside className="notas-pie" aria-label={t('notas')}>
          <span className="etiqueta">{t('notas')}</span>
          <ol>
            {notas.map((n, i) => (
              <li key={i}>{n}</li>
            ))}
          </ol>
        </aside>
      )}
      <div className="metadato-unidad">
        <span className="sello">{t('leidoPor', { quien: unidad.reader })}</span>
        {confianza !== null && confianza < 0.995 && <span className="sello">{t('confianza', { p: Math.round(confianza * 100) })}</span>}
        {inferido && <span className="sello oro">{t('inferido')}</span>}
        {typeof materia === 'string' && MATERIAS.has(materia) && <span className="sello azul">{t(`matter_${materia}`)}</span>}
      </div>
    </div>
  );
}
