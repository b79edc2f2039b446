// A recording's time line, as the media player reads it from the units: the timed words of a turn, the turn
// being heard at a time, where a turn starts and where a highlighted fragment does.
import type { Fragment, Unit } from '../core/tipos';

/** One word of a turn with its span on the medium's time line, in seconds (NaN for an untimed word). */
export interface Palabra {
  texto: string;
  t0: number;
  t1: number;
}

/** Whether `v` is a finite number. */
export const esNumero = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * The timed words of a unit: its text split at runs of white space, word i spanning the pair cs[2i]
 * (start) and cs[2i+1] (length) in hundredths of a second from `words.t0`, else the unit's `t0`, else 0.
 * A word without its pair is untimed (NaN). Empty when the unit's `words.cs` is no non-empty list.
 */
export function palabrasTemporizadas(u: Pick<Unit, 'text' | 't0' | 'words'>): Palabra[] {
  const w = u.words && typeof u.words === 'object' && !Array.isArray(u.words) ? (u.words as { t0?: unknown; cs?: unknown }) : null;
  const cs = w?.cs;
  if (!Array.isArray(cs) || cs.length === 0) return [];
  const base = esNumero(w?.t0) ? w.t0 : esNumero(u.t0) ? u.t0 : 0;
  const texto = typeof u.text === 'string' ? u.text : '';
  return texto
    .split(/\s+/)
    .filter((p) => p.length > 0)
    .map((p, i) => {
      const inicio: unknown = cs[2 * i];
      const largo: unknown = cs[2 * i + 1];
      if (!esNumero(inicio) || !esNumero(largo)) return { texto: p, t0: NaN, t1: NaN };
      return { texto: p, t0: base + inicio / 100, t1: base + (inicio + largo) / 100 };
    });
}

/** The index of the turn being heard at `t`: the first unit with both times and t0 ≤ t < t1; −1 for none. */
export function turnoActivo(unidades: readonly Pick<Unit, 't0' | 't1'>[], t: number): number {
  return unidades.findIndex((u) => esNumero(u.t0) && esNumero(u.t1) && u.t0 <= t && t < u.t1);
}

/** A unit's or fragment's anchor as read for its time: a time anchor has `type` "time". */
export interface AnclaTiempo {
  type?: unknown;
  t0?: unknown;
  speaker?: unknown;
}
export const anclaDe = (a: unknown): AnclaTiempo => (a && typeof a === 'object' ? (a as AnclaTiempo) : {});

/** Where a turn starts: the unit's `t0`, else its time anchor's `t0`, else 0. */
export function inicioDeTurno(u: Pick<Unit, 't0' | 'anchor'>): number {
  if (esNumero(u.t0)) return u.t0;
  const a = anclaDe(u.anchor);
  return a.type === 'time' && esNumero(a.t0) ? a.t0 : 0;
}

/** The time a highlighted fragment starts at: its time anchor's `t0`; none for any other anchor. */
export function tiempoDeFragmento(f: Pick<Fragment, 'anchor'> | undefined): number | undefined {
  const a = anclaDe(f?.anchor);
  return a.type === 'time' && esNumero(a.t0) ? a.t0 : undefined;
}
