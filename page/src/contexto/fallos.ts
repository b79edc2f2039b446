// The one road from a failed action of the user's to the notice that says so (see `avisarFallo`).
import { useMemo } from 'react';
import { avisarFallo } from './avisos';
import { useApp } from './ProveedorApp';
import { useTextos } from './ProveedorTextos';

/** Posts a failure of an action the user asked for as an error notice (see `avisarFallo`). */
export function useAvisarFallo(): (e: unknown, que?: string) => void {
  const { avisar } = useApp();
  const { t } = useTextos();
  return useMemo(() => avisarFallo(avisar, t), [avisar, t]);
}
