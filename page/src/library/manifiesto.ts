// The collection manifest ".tolml.json": a collection written out with what the library knows of each
// work, and read back as a new collection. The page makes and reads the text itself; the program only
// writes or reads the bytes.
import type { Coleccion, Entrada } from '../core/tipos';

export const NO_ES_MANIFIESTO = 'No es un manifiesto .tolml.json';
export const NOMBRE_POR_DEFECTO = 'Colección';

/** A new collection id: 8 lowercase hexadecimal digits. */
export const nuevoIdColeccion = (): string => crypto.randomUUID().slice(0, 8);

/** UTC to the second, without a fraction: 2025-03-04T05:06:07Z. */
export const instanteUtc = (d: Date): string => d.toISOString().replace(/\.\d+Z$/, 'Z');

/** The manifest text of `c`, two-space indented with a final line break. */
export function manifiestoColeccion(c: Coleccion, entradas: readonly Entrada[], ahora: Date = new Date()): string {
  const items = c.items.map((obra) => {
    // The first entry in library order that holds the work.
    const e = entradas.find((x) => x.source_sha256 === obra);
    return {
      sha256: obra,
      title: e?.titulo ?? '',
      authors: e?.autores ?? '',
      year: e?.anio ?? null,
      ...(e ? { file_sha256: e.id } : {}),
    };
  });
  const manifiesto = { tolm_library: '1.0', name: c.nombre, created: instanteUtc(ahora), items };
  return `${JSON.stringify(manifiesto, null, 2)}\n`;
}

const esObjeto = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

/**
 * A new collection from a manifest text: its works (64 hex digits, lower-cased; others dropped) in order,
 * duplicates kept, under a fresh id. Throws the parser's error for text that is not JSON, and
 * NO_ES_MANIFIESTO when `tolm_library` is missing or empty or `items` is not a list.
 */
export function leerManifiesto(texto: string): Coleccion {
  const m: unknown = JSON.parse(texto);
  if (!esObjeto(m) || Array.isArray(m)) throw new Error(NO_ES_MANIFIESTO);
  const marca = m.tolm_library;
  if (marca === undefined || marca === null || marca === '' || marca === 0 || marca === false) {
    throw new Error(NO_ES_MANIFIESTO);
  }
  if (!Array.isArray(m.items)) throw new Error(NO_ES_MANIFIESTO);
  const items: string[] = [];
  for (const item of m.items) {
    const valor = esObjeto(item) ? item.sha256 : undefined;
    const obra = String(valor ?? '').toLowerCase();
    if (/^[0-9a-f]{64}$/.test(obra)) items.push(obra);
  }
  const nombre = typeof m.name === 'string' && m.name !== '' ? m.name : NOMBRE_POR_DEFECTO;
  return { id: nuevoIdColeccion(), nombre, items };
}
