// Whether a document's reference lies on the web: the one rule the adapter, the facsimile pane, the
// figures tab and the media player share. The adapter hands web and data references to the view as they
// are; the screens load a web one only after the user's consent. The test is the scheme alone, as the view
// reads it: "https:host/x.png" has no slashes yet loads https://host/x.png, so it is on the web too.

const WEB = /^https?:/i;
// The page's security policy loads no plain-web image or medium.
const WEB_SIN_CIFRAR = /^http:/i;
const DATOS = /^data:/i;

/** Whether a reference names a place on the web: its scheme is http or https, in any case. */
export const esWeb = (referencia: string): boolean => WEB.test(referencia);

/** Whether a reference is on the plain (unencrypted) web, which the page's security policy never loads. */
export const esWebSinCifrar = (referencia: string): boolean => WEB_SIN_CIFRAR.test(referencia);

/** Whether the adapter hands a reference to the view unchanged: a web or a data address. */
export const esExterna = (referencia: string): boolean => WEB.test(referencia) || DATOS.test(referencia);

/**
 * What a screen does with a document's reference, the one rule of every place that shows one (facsimile
 * pane, figures tab, media player): "vedada" for the plain web, which the page's security policy never
 * loads, so it shows as no image or medium and no consent is offered; "consentir" for the encrypted web
 * until the user agrees; "cargar" for a reference of the document's own, a data address, or a web one
 * agreed to.
 */
export type UsoReferencia = 'vedada' | 'consentir' | 'cargar';

export function usoReferencia(referencia: string, consentida: boolean): UsoReferencia {
  if (esWebSinCifrar(referencia)) return 'vedada';
  return esWeb(referencia) && !consentida ? 'consentir' : 'cargar';
}

/** The host of a web reference, for the consent texts; the reference itself when it has none. */
export function hostDe(referencia: string): string {
  try {
    return new URL(referencia).host || referencia;
  } catch {
    return referencia;
  }
}
