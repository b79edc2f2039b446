// What the document panel shows, worked out from the document summary and the core's answers: places of
// units, metadata rows with their provenance notes, the stages table, the dump text, figure regions and the
// order of annotations. Pure functions, so the panel only lays them out.
import type { FuncionTexto } from '../contexto/textos';
import { esWeb } from '../core/web';

/** The members of the document summary that give places. */
export interface Lugares {
  ids: readonly string[];
  folios: readonly (string | null)[];
}

/** The position (from 1) of a unit id in the summary's unit order; an unknown id gives 1. */
export function ordinalDe(r: Lugares, unidad: string): number {
  const i = r.ids.indexOf(unidad);
  return i < 0 ? 1 : i + 1;
}

/** "p. " and the printed folio of the ordinal when it has one, else "#" and the ordinal. */
export function lugar(r: Lugares, ord: number): string {
  const folio = r.folios[ord - 1];
  return folio ? `p. ${folio}` : `#${ord}`;
}

const esObjeto = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const presente = (v: unknown): boolean => v !== undefined && v !== null && v !== '';

function nombrePersona(p: unknown): string {
  if (!esObjeto(p)) return presente(p) ? String(p) : '';
  if (presente(p.literal)) return String(p.literal);
  return [p.given, p.family].filter(presente).map(String).join(' ');
}

/**
 * The text of a metadata value: names of a list joined by "; ", the first date of `date-parts` joined by
 * "-", an object's `literal` or its JSON, any other value as text; empty for an absent or empty value.
 */
export function valorMostrado(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (Array.isArray(v)) return v.map(nombrePersona).join('; ');
  if (esObjeto(v)) {
    const fecha = Array.isArray(v['date-parts']) ? v['date-parts'][0] : undefined;
    if (Array.isArray(fecha)) return fecha.join('-');
    return presente(v.literal) ? String(v.literal) : JSON.stringify(v);
  }
  return String(v);
}

/** The metadata rows of the record, in order: [member, Spanish label, English label]. */
export const CAMPOS_METADATOS: readonly (readonly [string, string, string])[] = [
  ['title', 'Título', 'Title'],
  ['author', 'Autoría', 'Author'],
  ['editor', 'Edición', 'Editor'],
  ['translator', 'Traducción', 'Translator'],
  ['interviewer', 'Entrevista', 'Interviewer'],
  ['issued', 'Fecha', 'Date'],
  ['original-date', 'Fecha original', 'Original date'],
  ['publisher', 'Editorial', 'Publisher'],
  ['publisher-place', 'Lugar', 'Place'],
  ['container-title', 'Publicado en', 'Published in'],
  ['collection-title', 'Colección', 'Series'],
  ['volume', 'Volumen', 'Volume'],
  ['issue', 'Número', 'Issue'],
  ['page', 'Páginas', 'Pages'],
  ['edition', 'Edición', 'Edition'],
  ['DOI', 'DOI', 'DOI'],
  ['ISBN', 'ISBN', 'ISBN'],
  ['URL', 'URL', 'URL'],
  ['language', 'Lengua', 'Language'],
  ['type', 'Tipo CSL', 'CSL type'],
  ['abstract', 'Resumen', 'Abstract'],
];

// Older Spanish names under which a member's provenance note may be kept, in the order they are tried.
const NOMBRES_ANTIGUOS: Readonly<Record<string, readonly string[]>> = {
  title: ['titulo'],
  author: ['autores'],
  issued: ['anio', 'fecha'],
  'original-date': ['anioOriginal'],
  publisher: ['editorial'],
  'publisher-place': ['lugar'],
  edition: ['edicion'],
  language: ['idioma'],
  type: ['tipoCSL'],
  abstract: ['resumen'],
};

/**
 * The provenance line of a metadata member: the note's source and, with a confidence c, " · " and c as a
 * whole percentage; empty when the member has no note under its own or an older name.
 */
export function notaProcedencia(metadata: unknown, miembro: string): string {
  const tolm = esObjeto(metadata) ? metadata.tolm : undefined;
  const notas = esObjeto(tolm) ? tolm.provenance : undefined;
  if (!esObjeto(notas)) return '';
  const nombre = [miembro, ...(NOMBRES_ANTIGUOS[miembro] ?? [])].find((n) => esObjeto(notas[n]));
  const nota = nombre === undefined ? undefined : notas[nombre];
  if (!esObjeto(nota)) return '';
  const fuente = nota.source ?? nota.fuente;
  const confianza = nota.confidence ?? nota.confianza;
  const texto = presente(fuente) ? String(fuente) : '';
  return typeof confianza === 'number' && Number.isFinite(confianza)
    ? `${texto} · ${Math.round(confianza * 100)} %`
    : texto;
}

export interface FilaMetadato {
  clave: string;
  etiqueta: string;
  valor: string;
  /** "url" and "doi" values are links; the rest are text. */
  enlace?: string;
  nota: string;
}

/**
 * The rows of the metadata table: every member with a shown value, then the undated span and the original
 * language when the `tolm` member has them. Links are made only to web addresses.
 */
export function filasMetadatos(metadata: unknown, lengua: string, t: FuncionTexto): FilaMetadato[] {
  const m = esObjeto(metadata) ? metadata : {};
  const filas: FilaMetadato[] = [];
  for (const [clave, es, en] of CAMPOS_METADATOS) {
    const valor = valorMostrado(m[clave]);
    if (!valor) continue;
    const fila: FilaMetadato = { clave, etiqueta: lengua === 'es' ? es : en, valor, nota: notaProcedencia(m, clave) };
    if (clave === 'URL' && esWeb(valor)) fila.enlace = valor;
    if (clave === 'DOI') fila.enlace = `https://doi.org/${valor}`;
    filas.push(fila);
  }
  const tolm = esObjeto(m.tolm) ? m.tolm : {};
  if (esObjeto(tolm.undated)) {
    const { from, to, basis } = tolm.undated;
    filas.push({
      clave: 'undated',
      etiqueta: t('sinFecha', { de: presente(from) ? String(from) : '?', a: presente(to) ? String(to) : '?' }),
      valor: valorMostrado(basis),
      nota: '',
    });
  }
  if (presente(tolm.original_language)) {
    filas.push({
      clave: 'original_language',
      etiqueta: lengua === 'es' ? 'Lengua original' : 'Original language',
      valor: valorMostrado(tolm.original_language),
      nota: '',
    });
  }
  return filas;
}

/** The rights rows: every member whose value is not null, false, 0 or empty, as [name, text]. */
export function filasDerechos(rights: unknown): [string, string][] {
  if (!esObjeto(rights)) return [];
  return Object.entries(rights)
    .filter(([, v]) => v !== null && v !== undefined && v !== false && v !== 0 && v !== '')
    .map(([k, v]) => [k, typeof v === 'string' ? v : valorMostrado(v)]);
}

export const MAX_FASES = 200;

/** The first MAX_FASES stages and how many were left out. */
export function fasesMostradas<T>(lista: readonly T[]): { filas: readonly T[]; resto: number } {
  return { filas: lista.slice(0, MAX_FASES), resto: Math.max(0, lista.length - MAX_FASES) };
}

/** Milliseconds as seconds with at most one decimal in the language's number format, and " s". */
export const segundos = (ms: number, lengua: string): string =>
  `${new Intl.NumberFormat(lengua, { maximumFractionDigits: 1 }).format(ms / 1000)} s`;

export const MAX_TEXTO_VOLCADO = 240;
export const MAX_VOLCADO = 400_000;

/**
 * The dump as two-space indented JSON, every "text" member longer than MAX_TEXTO_VOLCADO cut to that and
 * "…", the whole cut to MAX_VOLCADO followed by a line feed and "…" (UTF-16 code units).
 */
export function textoVolcado(valor: unknown): string {
  const texto =
    JSON.stringify(
      valor,
      (clave, v: unknown) =>
        clave === 'text' && typeof v === 'string' && v.length > MAX_TEXTO_VOLCADO
          ? `${v.slice(0, MAX_TEXTO_VOLCADO)}…`
          : v,
      2,
    ) ?? '';
  return texto.length > MAX_VOLCADO ? `${texto.slice(0, MAX_VOLCADO)}\n…` : texto;
}

/** A region of an image, each member a fraction of the image's width or height. */
export interface Region {
  x: number;
  y: number;
  w: number;
  h: number;
}

const fraccion = (n: number) => Math.min(1, Math.max(0, n));

/**
 * The part of a region that lies on the image, or null when the value is no region or nothing of it lies
 * on the image. A document may carry any value here; the panel must still draw.
 */
export function recortarRegion(r: unknown): Region | null {
  if (!esObjeto(r)) return null;
  const { x, y, w, h } = r;
  if (![x, y, w, h].every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const [x0, y0] = [fraccion(x as number), fraccion(y as number)];
  const [x1, y1] = [fraccion((x as number) + (w as number)), fraccion((y as number) + (h as number))];
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}

/** The members of a figure that decide what part of its image is shown. */
export interface FiguraRegion {
  unit: string;
  image: string;
  anchor: unknown;
}

/** The region of a figure to show: none when its image is its own unit's picture. */
export function regionDeFigura(f: FiguraRegion): Region | null {
  if (f.image === `blob:${f.unit}`) return null;
  return recortarRegion(esObjeto(f.anchor) ? f.anchor.region : undefined);
}

/** Where the image sits inside the frame that shows exactly region `r` of a W × H image. */
export function encuadre(r: Region, W: number, H: number) {
  return {
    proporcion: (r.w * W) / (r.h * H),
    ancho: `${100 / r.w}%`,
    izquierda: `${-(r.x / r.w) * 100}%`,
    arriba: `${-(r.y / r.h) * 100}%`,
  };
}

/** The members of an annotation that decide its place in the list. */
export interface AnotacionOrden {
  unidad: string;
  ord: number;
  desde: number;
}

/** A copy of the annotations by ordinal (their unit's, else their own `ord`), then by `desde`. */
export function ordenarAnotaciones<T extends AnotacionOrden>(lista: readonly T[], r: Lugares): T[] {
  const ord = (a: T) => (a.unidad ? ordinalDe(r, a.unidad) : a.ord);
  return [...lista].sort((a, b) => ord(a) - ord(b) || a.desde - b.desde);
}
