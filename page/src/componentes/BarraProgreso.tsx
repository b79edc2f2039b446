// A progress bar: determinate with a total, indeterminate without one.

export interface PropsBarraProgreso {
  hecho?: number;
  total?: number;
}

/** The share in percent (at most 100), or null without a total. */
export function partePorCiento(hecho: number | undefined, total: number | undefined): number | null {
  if (!total) return null;
  return Math.min(100, (100 * (hecho ?? 0)) / total);
}

export function BarraProgreso({ hecho, total }: PropsBarraProgreso) {
  const parte = partePorCiento(hecho, total);
  return (
    <div
      className={parte === null ? 'progreso indeterminado' : 'progreso'}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={parte === null ? undefined : Math.round(parte)}
    >
      <div style={parte === null ? undefined : { width: `${parte}%` }} />
    </div>
  );
}
