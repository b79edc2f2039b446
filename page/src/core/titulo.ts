// The document's title as the reader shows it and every file written from the reader carries it (the
// annotation exports): one derivation, so an export never names the document otherwise than the screen.
import type { Entrada, ResumenDocumento } from './tipos';

/** The document's title: its metadata's `title`, else the document's own, else the library entry's, else empty. */
export function tituloDocumento(resumen: ResumenDocumento | null, entrada: Pick<Entrada, 'titulo'> | undefined): string {
  const meta = resumen?.document.metadata as { title?: unknown } | null | undefined;
  if (meta && typeof meta === 'object' && typeof meta.title === 'string' && meta.title) return meta.title;
  return resumen?.document.title || entrada?.titulo || '';
}
