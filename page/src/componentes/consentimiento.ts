// Consent to load a document's web images and media, the one rule of every place that shows one (the
// facsimile pane, the figures tab, the media player): the user agrees with the place's button, and the
// consent then covers every web reference of the same document in that place at once, for as long as the
// place is shown. Another document, or the place closing, asks again. Which references wait for consent at
// all is core/web's rule: the plain web is never loaded, the encrypted web waits.
import { useCallback, useMemo, useState } from 'react';
import { usoReferencia, type UsoReferencia } from '../core/web';

export interface ConsentimientoWeb {
  /** The user has agreed to load the web references of the document on screen. */
  consentida: boolean;
  /** What the place does with a reference of the document on screen. */
  uso(referencia: string): UsoReferencia;
  /** The user agrees, for the document on screen. */
  consentir(): void;
}

/** The consent of one place, for the document `documento` (its library entry id). */
export function useConsentimientoWeb(documento: string): ConsentimientoWeb {
  // Held with the document it was given for; the place moving to another document forgets it.
  const [dada, setDada] = useState<string | null>(null);
  if (dada !== null && dada !== documento) setDada(null);
  const consentida = dada === documento;
  const consentir = useCallback(() => setDada(documento), [documento]);
  return useMemo(() => ({ consentida, uso: (referencia: string) => usoReferencia(referencia, consentida), consentir }), [consentida, consentir]);
}
