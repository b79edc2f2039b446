// A progress bar: determinate with a total, indeterminate without one.
import { partePorCiento, porcentaje, type Avance } from '../core/progreso';

export type PropsBarraProgreso = Avance;

export function BarraProgreso({ hecho, total }: PropsBarraProgreso) {
  const parte = partePorCiento({ hecho, total });
  return (
    <div
      className={parte === null ? 'progreso indeterminado' : 'progreso'}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={parte === null ? undefined : porcentaje({ hecho, total })}
    >
      <div style={parte === null ? undefined : { width: `${parte}%` }} />
    </div>
  );
}
