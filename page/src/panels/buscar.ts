// The search panel's rules without a DOM: the scope a search goes to, the wording of the fallback notice,
// a hit's text cleaned of its markup and cut around the query's terms (where a hit opens the reader is
// `direccionDeAcierto` of the core's positions module).
import type { Aviso, ResultadoBusqueda } from '../core/tipos';
import type { EstadoBusqueda, Pregunta } from '../contexto/busqueda';
import { causaDeFallo, textoDeError, type FuncionTexto } from '../contexto/textos';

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
  servicio_rechaza: 'avisoServicioRechaza',
};

/** The sentence of a library search for the documents that fell back for one reason, with its advice. */
const CLAVE_MOTIVO_VARIOS: Record<string, string> = {
  'sin-vectores': 'avisoLexicaSinVectores',
  'sin-modelo': 'avisoLexicaSinModelo',
  incompatible: 'avisoLexicaIncompatible',
  red: 'avisoLexicaRed',
  sin_clave: 'avisoLexicaSinClave',
  servicio_rechaza: 'avisoLexicaServicioRechaza',
};

/**
 * A document's failure worded from its code, as a clause of the notice's sentence: a code worded as a whole
 * sentence gives up its stop, which the notice's own closes.
 */
const causaDeAviso = (a: Aviso, t: FuncionTexto): string => causaDeFallo(a.codigo, t, a.parametros).replace(/\.$/, '');

/** Whether a notice says why a document was searched lexically (rather than that its search failed). */
const esRepliegue = (a: Aviso): boolean => !a.codigo && Object.hasOwn(CLAVE_MOTIVO, a.motivo);

/** Whether a notice says that its document could not be searched (its failure, coded or not). */
const esFallo = (a: Aviso): boolean => a.motivo !== '' && !esRepliegue(a);

/** The documents named by name in a failure's sentence, at most; more are counted. */
export const NOMBRADOS_MAX = 3;

/**
 * Whether a search found nothing because it could search nothing: every document its scope named failed (one
 * document: its own failure). Where the answer does not say how many documents a library search named, some
 * are taken to have been searched.
 */
export function sinBuscar(resultado: ResultadoBusqueda, biblioteca: boolean): boolean {
  const nombrados = resultado.documentos ?? (biblioteca ? undefined : 1);
  if (resultado.aciertos.length > 0 || nombrados === undefined || nombrados === 0) return false;
  return new Set(resultado.avisos.filter(esFallo).map((a) => a.documento)).size >= nombrados;
}

/** How the notice of a library search names its documents: by their titles, in the interface language. */
export interface Nombrar {
  /** A document's title by its id (its file's name, or the id, when it has none). */
  titulo: (id: string) => string;
  lengua: string;
}

/** Titles in quotes joined as the language joins a list ("«A», «B» y «C»"). */
const listaDeTitulos = (titulos: readonly string[], t: FuncionTexto, lengua: string): string =>
  new Intl.ListFormat(lengua, { style: 'long', type: 'conjunction' }).format(titulos.map((texto) => t('entreComillas', { texto })));

/**
 * The notice that a semantic or hybrid search went lexical somewhere, or that documents could not be searched
 * (in every mode: their hits are missing), or null. One document: worded by its reason, or its failure worded
 * from its code. The library: one sentence per reason, each with its advice (connection, key, vectors) and
 * the number of documents it touches, in the order the reasons first appear; documents that failed are
 * grouped by their failure's cause, each group named by its titles when they are few (`NOMBRADOS_MAX`), else
 * counted; when every document failed (`sinBuscar`) the sentences say that the search could not be made.
 */
export function avisoDeBusqueda(
  resultado: ResultadoBusqueda | null,
  modo: EstadoBusqueda['modo'],
  biblioteca: boolean,
  t: FuncionTexto,
  nombrar: Nombrar = { titulo: (id) => id, lengua: 'es' },
): string | null {
  if (!resultado) return null;
  const avisos = resultado.avisos.filter((a) => a.motivo !== '' && (modo !== 'lexica' || !esRepliegue(a)));
  if (avisos.length === 0) return null;
  if (!biblioteca) {
    const a = avisos[0]!;
    const clave = a.codigo ? undefined : CLAVE_MOTIVO[a.motivo];
    return clave ? t(clave) : textoDeError(a.codigo, t, a.parametros);
  }
  const ninguno = sinBuscar(resultado, true);
  // Grouped by reason, or by the cause of a failure (each document once).
  const grupos = new Map<string, { clave?: string; causa?: string; documentos: string[] }>();
  for (const a of avisos) {
    const clave = a.codigo ? undefined : CLAVE_MOTIVO_VARIOS[a.motivo];
    const causa = clave ? undefined : causaDeAviso(a, t);
    const id = clave ?? `fallo:${causa}`;
    const grupo = grupos.get(id) ?? { clave, causa, documentos: [] };
    if (!grupo.documentos.includes(a.documento)) grupo.documentos.push(a.documento);
    grupos.set(id, grupo);
  }
  return [...grupos.values()]
    .map(({ clave, causa = '', documentos }) => {
      const n = documentos.length;
      if (clave) return t(clave, { n });
      if (n > NOMBRADOS_MAX) return t(ninguno ? 'busquedaNoHechaVarios' : 'avisoFalloDocumentos', { n, causa });
      const lista = listaDeTitulos(documentos.map(nombrar.titulo), t, nombrar.lengua);
      return t(ninguno ? 'busquedaNoHecha' : 'avisoFalloEn', { documentos: lista, causa });
    })
    .join(' ');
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

/**
 * The ids of a hit's parts that are present (`false`, `null`, `undefined` and empty names are left out), for
 * `aria-labelledby` and `aria-describedby`: each part is `${base}-${i}-${name}`; undefined when none is.
 */
export function partesAcierto(base: string, i: number, partes: readonly (string | false | null | undefined)[]): string | undefined {
  const ids = partes.filter((p): p is string => !!p).map((p) => `${base}-${i}-${p}`);
  return ids.length > 0 ? ids.join(' ') : undefined;
}
