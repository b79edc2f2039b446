// The one road from a failed action of the user's to the notice that says so (see `avisarFallo`).
import { useMemo, useRef } from 'react';
import { avisarFallo } from './avisos';
import { useApp, useAppSiHay } from './ProveedorApp';
import { useTextos } from './ProveedorTextos';

/** Posts a failure of an action the user asked for as an error notice (see `avisarFallo`). */
export function useAvisarFallo(): (e: unknown, que?: string) => void {
  const { avisar } = useApp();
  const { t } = useTextos();
  return useMemo(() => avisarFallo(avisar, t), [avisar, t]);
}

/**
 * The same for a part that is also drawn on its own, outside the application (a drawing): there, with no
 * notices to post to, the failure has nowhere to go and is dropped.
 */
export function useAvisarFalloSiHay(): (e: unknown, que?: string) => void {
  const app = useAppSiHay();
  const { t } = useTextos();
  const avisar = app?.avisar;
  return useMemo(() => (avisar ? avisarFallo(avisar, t) : () => {}), [avisar, t]);
}

/**
 * For an answer that may come after the language changed: a function, the same for the life of the part,
 * that posts a failure as an error notice saying what failed by the key `que` of the text table, read in
 * the language in force when the failure comes. Outside the application, as `useAvisarFalloSiHay`.
 */
export function useAvisarFalloDe(): (e: unknown, que: string) => void {
  const avisarFallo = useAvisarFalloSiHay();
  const { t } = useTextos();
  const actual = useRef({ avisarFallo, t });
  actual.current = { avisarFallo, t };
  return useRef((e: unknown, que: string) => actual.current.avisarFallo(e, actual.current.t(que))).current;
}
