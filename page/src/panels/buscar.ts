// The search panel's rules without a DOM: the scope a search goes to, the wording of the fallback notice,
// a hit's text cleaned of its markup and cut around the query's terms (where a hit opens the reader is
// `direccionDeAcierto` of the core's positions module).
import type { ResultadoBusqueda } from '../core/tipos';
import type { EstadoBusqueda, Pregunta } from '../contexto/busqueda';
import type { FuncionTexto } from '../contexto/textos';

/** How long the lexical mode waits after the last keystroke before it searches, in milliseconds. */
export const ESPERA_TECLEO = 280;
/** The hits asked for by the panel (the core's own default is smaller). */
export const LIMITE_PANEL = 60;

// What tells this page's panels apart from those of an earlier load of the page, whose turns the program
// may still hold.
const CARGA = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
let panelesBuscar = 0;

/** A name for one search panel, unique in the program's life: the origin of its searches. */
export const nuevoOrigenBusqueda = (): string => `buscar-${CARGA}-${++panelesBuscar}`;

/** Whether a result is held and answers the library. */
export const hayResultadoBiblioteca = (b: EstadoBusqueda): boolean => b.resultado !== null && b.respondida?.ambito === 'biblioteca';

/**
 * The scope a search goes to: the fixed one when given; the library while a library result is held;
 * else the open document; else the library.
 */
export function ambitoEfectivo(ambitoFijo: string | null | undefined, documento: string | undefined, b: EstadoBusqueda): string {
  if (ambitoFijo) return ambitoFijo;
  if (hayResultadoBiblioteca(b)) return 'biblioteca';
  return documento || 'biblioteca';
}

/** Whether two questions ask the same words, in the same mode and scope. */
export const mismaPregunta = (a: Pregunta | null, b: Pregunta): boolean =>
  a !== null && a.consulta === b.consulta && a.modo === b.modo && a.ambito === b.ambito;

/** Whether the held result answers the held query and mode in `ambito`: only then is it shown without a search. */
export function respondeA(b: EstadoBusqueda, ambito: string): boolean {
  return b.resultado !== null && mismaPregunta(b.respondida, { consulta: b.consulta, modo: b.modo, ambito });
}

const CLAVE_MOTIVO: Record<string, string> = {
  'sin-vectores': 'avisoSinVectores',
  'sin-modelo': 'avisoSinModelo',
  incompatible: 'avisoIncompatible',
  red: 'avisoRed',
  sin_clave: 'avisoSinClave',
};

/** Reasons that are the same for every document they touch: the service, the key. */
const MOTIVOS_COMUNES = new Set(['red', 'sin_clave']);

/**
 * The notice that a semantic or hybrid search went lexical somewhere, or null: counted for the library
 * (worded by its reason when every document fell back for the service or the key), worded by its reason for
 * one document (a document's failure text shown as it came).
 */
export function avisoDeBusqueda(
  resultado: ResultadoBusqueda | null,
  modo: EstadoBusqueda['modo'],
  biblioteca: boolean,
  t: FuncionTexto,
): string | null {
  if (!resultado || modo === 'lexica') return null;
  const avisos = resultado.avisos.filter((a) => a.motivo !== '');
  if (avisos.length === 0) return null;
  const motivo = avisos[0]!.motivo;
  const comun = MOTIVOS_COMUNES.has(motivo) && avisos.every((a) => a.motivo === motivo);
  if (biblioteca && !comun) return avisos.length === 1 ? t('avisoUno') : t('avisoVarios', { n: avisos.length });
  const clave = CLAVE_MOTIVO[motivo];
  return clave ? t(clave) : motivo;
}

/**
 * A hit's text as the list shows it: white space made single spaces, a leading heading marker dropped, and
 * the asterisks of bold and of italic spans removed (an asterisk inside a word stays).
 */
export function limpiarTexto(texto: string): string {
  return texto
    .replace(/\s+/g, ' ')
    .replace(/^#+\s*/, '')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/(?<![\p{L}\p{N}*])\*([^*]+)\*(?![\p{L}\p{N}*])/gu, '$1');
}

/** A piece of a hit's text, marked when it matched the query. */
export interface Trozo {
  texto: string;
  marca: boolean;
}

/** The text cut at every match of the pattern; an empty match only moves the scan on. */
export function trozosMarcados(texto: string, patron: RegExp | null): Trozo[] {
  if (!patron) return [{ texto, marca: false }];
  const p = new RegExp(patron.source, patron.flags.includes('g') ? patron.flags : `${patron.flags}g`);
  const trozos: Trozo[] = [];
  let desde = 0;
  for (let m = p.exec(texto); m; m = p.exec(texto)) {
    if (m[0].length === 0) {
      p.lastIndex = m.index + 1;
      continue;
    }
    if (m.index > desde) trozos.push({ texto: texto.slice(desde, m.index), marca: false });
    trozos.push({ texto: m[0], marca: true });
    desde = m.index + m[0].length;
  }
  if (desde < texto.length || trozos.length === 0) trozos.push({ texto: texto.slice(desde), marca: false });
  return trozos;
}
