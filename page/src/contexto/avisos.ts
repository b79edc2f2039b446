// The frame's notices: short messages at the foot of the window, at most four, each removed by a timer.
import { codigoDeFallo, FalloPropio, parametrosDeFallo } from '../core/fallo';
import { FalloCarga } from '../core/trozos';
import { acortarRuta, causaDeFallo, textoDeFallo, type FuncionTexto } from './textos';

export interface AccionAviso {
  texto: string;
  hacer: () => void;
}

export interface OpcionesAviso {
  tipo?: 'error';
  accion?: AccionAviso;
  /** What a failure's wording cannot say (`detalleDeFallo`), shown small under the notice's wording. */
  detalle?: string;
}

/** A notice shown by the frame; ids count up from 1 for the life of the page. */
export interface AvisoApp extends OpcionesAviso {
  id: number;
  texto: string;
}

export type Avisar = (texto: string, opciones?: OpcionesAviso) => void;

/** The list after posting `nuevo`: the last three notices, oldest first, then the new one. */
export const agregarAviso = (lista: readonly AvisoApp[], nuevo: AvisoApp): AvisoApp[] => [...lista.slice(-3), nuevo];

/** How long a notice stays, in milliseconds: errors 8 s, notices with a button 6 s, others 3.2 s. */
export const duracionAviso = (o: OpcionesAviso): number => (o.tipo === 'error' ? 8000 : o.accion ? 6000 : 3200);

/** The text of a failure: an error's message, else the value as text. */
export const textoFallo = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** A failure as a screen keeps it to show (worded when drawn, in the language then in force). */
export interface FalloMostrado {
  fallo: unknown;
}

export const falloMostrado = (e: unknown): FalloMostrado => ({ fallo: e });

/** A failure as it is shown: its wording in the interface language, and what it adds as a detail. */
export interface FalloVisto {
  texto: string;
  /** What the wording cannot say (see `detalleDeFallo`), shown small under it; null when there is none. */
  detalle: string | null;
}

/** A text as words alone, to compare two of them: one case, single spaces, no stop at its end. */
const palabras = (texto: string): string =>
  texto
    .toLocaleLowerCase()
    .replace(/\s+/g, ' ')
    .replace(/[\s.]+$/, '')
    .trim();

/**
 * The codes whose failures carry words the page has none for: what the system said of an error without a
 * condition of its own, the format library's reason a record did not read, a model engine's, a service's or
 * the key store's. Every other code the page words fully, and the program's text (its own sentence, in
 * Spanish, or the system's description of the same condition) would only say it again, in a language that
 * may not be the reader's.
 */
const CODIGOS_CON_DETALLE = new Set([
  'sistema',
  'documento_ilegible',
  'modelo_no_carga',
  'inferencia',
  'no_admitido',
  'descarga',
  'respuesta_ilegible',
  'red',
  'servicio_rechaza',
  'llavero',
]);

/** The codes whose cause lies in the path itself: the path is the detail, shortened (`acortarRuta`). */
const CODIGOS_DE_RUTA = new Set(['ruta_demasiado_larga', 'nombre_largo']);

/**
 * What a failure shows under its wording: for a code whose cause is its path, that path shortened; for a code
 * the page cannot word fully, or a failure without a code, the text it came with, less the name of its source
 * that the wording already gives ("llavero: ", "Gemini: "); nothing otherwise.
 */
export function detalleDeFallo(
  codigo: string | null | undefined,
  mensaje: string | null | undefined,
  parametros: Readonly<Record<string, string>> = {},
): string | null {
  if (codigo && CODIGOS_DE_RUTA.has(codigo)) return parametros.ruta ? acortarRuta(parametros.ruta) : null;
  if (codigo && !CODIGOS_CON_DETALLE.has(codigo)) return null;
  const texto = (mensaje ?? '').trim().replace(/^(llavero|Gemini): /, '');
  return texto || null;
}

/**
 * How a failure is shown, the one road for every screen and notice: what failed (`que`, when given), then why,
 * worded from the code and parameters the core gave with it (a failure without one says that an unexpected
 * error happened), in the window's language; under it only what the wording cannot say (`detalleDeFallo`),
 * never the wording again nor its cause word for word. A chunk of the page that could not be loaded says so
 * alone (the web engine's text, always English, tells the user nothing more); a failure the page found itself
 * is worded by its key alone.
 */
export function verFallo(e: unknown, t: FuncionTexto, que?: string): FalloVisto {
  const conQue = (causa: string) => (que ? t('falloPorque', { que, causa }) : causa);
  if (e instanceof FalloPropio) return { texto: conQue(t(e.clave, e.valores)), detalle: null };
  if (e instanceof FalloCarga) return { texto: conQue(t('falloCargaParte')), detalle: null };
  const mensaje = e == null ? '' : textoFallo(e);
  const [codigo, parametros] = [codigoDeFallo(e), parametrosDeFallo(e)];
  const texto = textoDeFallo(codigo, t, parametros, que);
  const detalle = detalleDeFallo(codigo, mensaje, parametros);
  const dicho = [texto, causaDeFallo(codigo, t, parametros)].map(palabras);
  return { texto, detalle: detalle && !dicho.includes(palabras(detalle)) ? detalle : null };
}

/** The wording of a failure alone (see `verFallo`), for a place that has no room for its detail. */
export const textoDelFallo = (e: unknown, t: FuncionTexto, que?: string): string => verFallo(e, t, que).texto;

/**
 * What a failed action of the user's posts: one error notice saying what failed (`que`, a text of the
 * table such as "No se pudo guardar «refs.bib»") and why, worded from the code and parameters the core gave
 * with it, and what that wording cannot say as its detail. Quiet paths (work nobody asked for, such as
 * prefetching) do not use it.
 */
export const avisarFallo =
  (avisar: Avisar, t: FuncionTexto) =>
  (e: unknown, que?: string): void => {
    const { texto, detalle } = verFallo(e, t, que);
    avisar(texto, detalle ? { tipo: 'error', detalle } : { tipo: 'error' });
  };
