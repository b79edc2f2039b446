// The share of a task done, as progress bars draw it and progress texts say it: one rule, so that a bar and
// the words beside it never disagree.

/** How far a task is: `hecho` of `total` (bytes, fragments, seconds); a total that is not positive is unknown. */
export interface Avance {
  hecho?: number;
  total?: number;
}

/** The share done in percent, from 0 to 100 and unrounded (a bar's length); null while the total is unknown. */
export function partePorCiento({ hecho, total }: Avance): number | null {
  if (total === undefined || !(total > 0)) return null;
  const parte = (100 * (hecho ?? 0)) / total;
  return Number.isNaN(parte) ? 0 : Math.min(100, Math.max(0, parte));
}

/** The whole percentage a progress text says and a bar announces: the share rounded; 0 while the total is unknown. */
export const porcentaje = (avance: Avance): number => Math.round(partePorCiento(avance) ?? 0);
