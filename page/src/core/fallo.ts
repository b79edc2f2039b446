// Failures the page reacts to, not only shows. The program answers such a failure with its message and a
// code; the adapter turns it into a `FalloNucleo`, whose message is shown like any failure's text and whose
// code the screens compare, or word from the text table (the validation code of a file the format refused,
// such as "E002"). Every other failure stays the plain message text.
import type { ResultadoImportacion } from './tipos';

/** The program refused to replace an annotation file that does not read as JSON. */
export const CODIGO_ANOTACIONES_ILEGIBLES = 'anotaciones_ilegibles';

export class FalloNucleo extends Error {
  constructor(
    mensaje: string,
    readonly codigo: string,
    /** What the failure concerns: "ruta" (the file), "id" (the document)… */
    readonly parametros: Readonly<Record<string, string>> = {},
  ) {
    super(mensaje);
    this.name = 'FalloNucleo';
  }

  override toString(): string {
    return this.message;
  }
}

/**
 * A failure the page itself finds (a file that is not what it should be), worded by a key of the text table
 * with its values: it has no program's text to show as a detail.
 */
export class FalloPropio extends Error {
  constructor(
    readonly clave: string,
    readonly valores: Readonly<Record<string, string | number>> = {},
  ) {
    super(clave);
    this.name = 'FalloPropio';
  }
}

/** The code of a failure, or null for a failure without one. */
export const codigoDeFallo = (e: unknown): string | null => (e instanceof FalloNucleo ? e.codigo : null);

/** The parameters of a failure; none for a failure without a code. */
export const parametrosDeFallo = (e: unknown): Readonly<Record<string, string>> =>
  e instanceof FalloNucleo ? e.parametros : {};

/**
 * What a failed import concerns, as its failure's parameters: the path imported (which the adapter gives it),
 * unless the core names another (the data folder, "lugar" "datos", when it lies too deep for the file).
 */
export const parametrosDeImportacion = (r: ResultadoImportacion): Record<string, string> => ({
  ...(r.ruta ? { ruta: r.ruta } : {}),
  ...r.parametros,
});

/**
 * The adapter's form of a rejection from the bridge: a coded one ({mensaje, codigo, parametros?}) as a
 * `FalloNucleo`; parameters that are not text are left out.
 */
export function falloDeRechazo(valor: unknown): unknown {
  if (valor === null || typeof valor !== 'object') return valor;
  const { mensaje, codigo, parametros } = valor as { mensaje?: unknown; codigo?: unknown; parametros?: unknown };
  if (typeof mensaje !== 'string' || typeof codigo !== 'string') return valor;
  const propios: Record<string, string> = {};
  if (parametros !== null && typeof parametros === 'object') {
    for (const [k, v] of Object.entries(parametros)) if (typeof v === 'string') propios[k] = v;
  }
  return new FalloNucleo(mensaje, codigo, propios);
}
