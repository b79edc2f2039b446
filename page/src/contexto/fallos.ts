// The one road from a failed action of the user's to the notice that says so (see `avisarFallo`).
import { useMemo } from 'react';
import { avisarFallo } from './avisos';
import { useApp } from './ProveedorApp';
import { useTextos } from './ProveedorTextos';

/** Posts a failure of an action the user asked for as an error notice with the core's message. */
export function useAvisarFallo(): (e: unknown) => void {
  const { avisar } = useApp();
  const { t } = useTextos();
  return useMemo(() => avisarFallo(avisar, t), [avisar, t]);
}
