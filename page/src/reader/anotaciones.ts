// A reader's highlights and notes, and their sidecar file: a W3C Web Annotation collection in JSON-LD that
// the page alone writes and reads (the program stores its text as it comes). Also the Markdown export of
// the annotations with their citations, and each annotation placed where its unit's text, which may have
// changed since it was made, holds it (the rule lives in lugares/). Pure functions; the hook lives in
// useAnotaciones.ts.
import { TABLA_EN, TABLA_ES } from '../contexto/textos-tabla';
import { puntoDeIndice } from '../core/texto';
import { lugarDeAnotacion, type LugarAnotacion } from './lugares/lugar';

/** One annotation as the page keeps it. Ranges count code points of the unit's text; −1 for none. */
export interface Anotacion {
  id: string;
  tipo: 'nota' | 'subrayado';
  unidad: string;
  ord: number;
  desde: number;
  hasta: number;
  exacto: string;
  prefijo: string;
  sufijo: string;
  nota?: string;
  uri: string;
  cita: string;
  creada: string;
  /**
   * Where the quote lay (code points) in the text the annotation was made on, kept while a move to another
   * place is saved (`reanclar`): the text put back as it was finds the very words, even where another copy
   * keeps the same surroundings. Absent while the range is still that one.
   */
  origen?: [number, number];
}

/** What the file says of the document besides its annotations. */
export interface DatosDocumento {
  titulo: string;
  sha256: string;
  /** The page language, written as the language of the notes. */
  lengua: string;
}

export const CONTEXTO_W3C = 'http://www.w3.org/ns/anno.jsonld';
export const GENERADOR = 'tolm-reader/0.1.0';

/** A random UUID in its version 4 text form, also where the web view offers no `randomUUID`. */
export function uuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** The annotation file's text: the collection with two-space indentation and one line feed at the end. */
export function serializarAnotaciones(lista: readonly Anotacion[], datos: DatosDocumento): string {
  const items = lista.map((a) => ({
    id: `urn:uuid:${a.id}`,
    type: 'Annotation',
    motivation: a.tipo === 'nota' ? 'commenting' : 'highlighting',
    created: a.creada,
    body: a.nota ? { type: 'TextualBody', value: a.nota, format: 'text/plain', language: datos.lengua === 'es' ? 'es' : 'en' } : undefined,
    target: {
      source: `tolm:sha256-${datos.sha256}`,
      selector: [
        { type: 'TolmAnchorSelector', value: a.uri },
        { type: 'TextQuoteSelector', exact: a.exacto, prefix: a.prefijo, suffix: a.sufijo },
      ],
    },
    'tolm:unit': a.unidad,
    'tolm:citation': a.cita,
    'tolm:origin': a.origen ? `char=${a.origen[0]},${a.origen[1]}` : undefined,
  }));
  const coleccion = {
    '@context': CONTEXTO_W3C,
    type: 'AnnotationCollection',
    tolm_annotations: '1.0',
    label: datos.titulo,
    generator: GENERADOR,
    total: lista.length,
    first: { type: 'AnnotationPage', items },
  };
  return `${JSON.stringify(coleccion, null, 2)}\n`;
}

type Objeto = Record<string, unknown>;
const esObjeto = (v: unknown): v is Objeto => typeof v === 'object' && v !== null && !Array.isArray(v);
const texto = (v: unknown): string => (typeof v === 'string' ? v : '');
const RANGO = /[#&]char=(\d+),(\d+)/;
const ORIGEN = /^char=(\d+),(\d+)$/;

/** The annotations the parsed value holds: a bare list, a collection's first page, or a page's items. */
function itemsDe(valor: unknown): unknown[] {
  if (Array.isArray(valor)) return valor;
  if (!esObjeto(valor)) return [];
  if (esObjeto(valor.first) && Array.isArray(valor.first.items)) return valor.first.items;
  return Array.isArray(valor.items) ? valor.items : [];
}

function leerAnotacion(v: unknown): Anotacion | null {
  // One unreadable annotation is skipped; the others stay, so that a save keeps them.
  if (!esObjeto(v) || (v.id !== undefined && typeof v.id !== 'string')) return null;
  const objetivo = esObjeto(v.target) ? v.target : {};
  const entradas = Array.isArray(objetivo.selector) ? objetivo.selector : esObjeto(objetivo.selector) ? [objetivo.selector] : [];
  const ancla = entradas.find((e): e is Objeto => esObjeto(e) && e.type === 'TolmAnchorSelector');
  const cita = entradas.find((e): e is Objeto => esObjeto(e) && e.type === 'TextQuoteSelector');
  const cuerpo = Array.isArray(v.body) ? v.body[0] : v.body;
  const nota = esObjeto(cuerpo) && typeof cuerpo.value === 'string' ? cuerpo.value : undefined;
  const uri = texto(ancla?.value);
  const rango = RANGO.exec(uri);
  const origen = ORIGEN.exec(texto(v['tolm:origin']));
  return {
    id: typeof v.id === 'string' ? v.id.replace(/^urn:uuid:/, '') : uuid(),
    tipo: nota ? 'nota' : 'subrayado',
    unidad: texto(v['tolm:unit']),
    ord: 0,
    desde: rango ? Number(rango[1]) : -1,
    hasta: rango ? Number(rango[2]) : -1,
    exacto: texto(cita?.exact),
    prefijo: texto(cita?.prefix),
    sufijo: texto(cita?.suffix),
    ...(nota !== undefined ? { nota } : {}),
    uri,
    cita: texto(v['tolm:citation']),
    creada: typeof v.created === 'string' ? v.created : new Date().toISOString(),
    ...(origen && rango ? { origen: [Number(origen[1]), Number(origen[2])] as [number, number] } : {}),
  };
}

/**
 * The annotations of a file's text, read tolerantly (collections, single pages, bare lists, files of other
 * programs), each unreadable one skipped. Throws when the text is not JSON.
 */
export function analizarAnotaciones(textoFichero: string): Anotacion[] {
  const valor: unknown = JSON.parse(textoFichero);
  return itemsDe(valor)
    .map(leerAnotacion)
    .filter((a): a is Anotacion => a !== null);
}

const CHAR_URI = /([#&]char=)\d+,\d+/;

/**
 * The annotation as its unit's text `texto` places it: one whose quote moved takes the range where it now lies
 * (code points), in `desde` and `hasta` and in its URI's "char=" part, and keeps the range it was made on in
 * `origen` (dropped once it is back there); its quote, prefix and suffix stay those it was made with, which
 * is what finds its first words again. Any other is given back as it is. An annotation that had no range
 * keeps none: its quote finds it each time.
 */
export function reanclar(a: Anotacion, texto: string, lugar: LugarAnotacion = lugarDeAnotacion(texto, a)): Anotacion {
  if (a.desde < 0 || lugar.estado !== 'movida') return a;
  const desde = puntoDeIndice(texto, lugar.desde);
  const hasta = puntoDeIndice(texto, lugar.hasta);
  const { origen: _antes, ...resto } = a;
  const origen = a.origen ?? [a.desde, a.hasta];
  const vuelta = origen[0] === desde && origen[1] === hasta;
  return { ...resto, desde, hasta, uri: a.uri.replace(CHAR_URI, `$1${desde},${hasta}`), ...(vuelta ? {} : { origen }) };
}

/**
 * The annotations as the texts of their units place them (`textos`, by unit id; the annotations of a unit not
 * given stay as they are), each moved one at its new range (`reanclar`), and the ids of those that the texts
 * no longer hold.
 */
export function situarAnotaciones(lista: readonly Anotacion[], textos: ReadonlyMap<string, string>): { lista: Anotacion[]; perdidas: Set<string> } {
  const perdidas = new Set<string>();
  const situadas = lista.map((a) => {
    const texto = textos.get(a.unidad);
    if (texto === undefined) return a;
    const lugar = lugarDeAnotacion(texto, a);
    if (lugar.estado === 'perdida') perdidas.add(a.id);
    return reanclar(a, texto, lugar);
  });
  return { lista: situadas, perdidas };
}

/**
 * The requests that bring the units at `posiciones` (1-based, ascending, in the summary's unit order): one per
 * run of neighbouring positions, as the ords of its first and last unit (ords never go down along a document).
 */
export function pedidosDeUnidades(posiciones: readonly number[], ords: readonly number[]): [number, number][] {
  const pedidos: [number, number][] = [];
  let inicio = -1;
  posiciones.forEach((p, i) => {
    if (inicio < 0) inicio = p;
    if (posiciones[i + 1] !== p + 1) {
      pedidos.push([ords[inicio - 1] ?? inicio, ords[p - 1] ?? p]);
      inicio = -1;
    }
  });
  return pedidos;
}

/** What the Markdown export says of the document; the annotations come in their final order. */
export interface DatosMarkdown {
  titulo: string;
  autores: string;
  anio: number | null;
  lengua: string;
  anotaciones: readonly Anotacion[];
  /**
   * The ids of the annotations this version of the text no longer holds: their URIs would name other words,
   * so each is said to be not found in it instead.
   */
  perdidas?: ReadonlySet<string>;
  referencia: string;
}

/** The annotations as Markdown: title, authorship, each quotation with its citation, URI and note, reference. */
export function markdownAnotaciones(d: DatosMarkdown): string {
  const es = d.lengua === 'es';
  const lineas = [`# ${d.titulo}`, ''];
  if (d.autores || d.anio) {
    const anio = d.anio ? String(d.anio) : es ? 's. f.' : 'n.d.';
    lineas.push(`*${[d.autores, anio].filter((x) => x).join(', ')}*`, '');
  }
  if (d.anotaciones.length) lineas.push(`## ${es ? 'Subrayados y notas' : 'Highlights and notes'}`, '');
  for (const a of d.anotaciones) {
    lineas.push(`> «${a.exacto.replace(/\s+/g, ' ').trim()}» ${a.cita}`);
    if (d.perdidas?.has(a.id)) lineas.push(`> *${(es ? TABLA_ES : TABLA_EN).anotacionPerdida}.*`);
    else if (a.uri) lineas.push(`> <${a.uri}>`);
    lineas.push('');
    if (a.nota) lineas.push(a.nota.trim(), '');
  }
  lineas.push(`## ${es ? 'Referencia' : 'Reference'}`, '', d.referencia.trim(), '');
  return lineas.join('\n');
}
