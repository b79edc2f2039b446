// A document's metadata as the item a Citation Style Language processor takes: one rule for every reference
// the page makes (the citation dialog's styles, the notes' Markdown export), so that they never cite one
// document two ways.
import type { Documento } from './tipos';

/** An item as the processor takes it: the metadata's members and a non-empty text id. */
export type ItemCsl = Record<string, unknown> & { id: string };

/**
 * The item as the processor takes it: a shallow copy with its id ("doc" when it has none), without the
 * format's own extra data under "tolm", and every number written as text (the processor refuses a number
 * in variables such as "volume").
 */
export function itemCsl(item: Record<string, unknown>): ItemCsl {
  const copia: Record<string, unknown> = {};
  for (const [clave, valor] of Object.entries(item)) {
    if (clave === 'tolm') continue;
    copia[clave] = typeof valor === 'number' ? String(valor) : valor;
  }
  const id = item.id;
  return { ...copia, id: typeof id === 'string' && id ? id : typeof id === 'number' ? String(id) : 'doc' };
}

/**
 * The item of a document: its metadata (a value that is not a JSON object counts as none) under the
 * document's own id, which wins over any id the metadata carries.
 */
export function itemCslDocumento(documento: Pick<Documento, 'id' | 'metadata'>): ItemCsl {
  const m = documento.metadata;
  const meta = typeof m === 'object' && m !== null && !Array.isArray(m) ? (m as Record<string, unknown>) : {};
  return itemCsl({ ...meta, id: documento.id });
}
