// Styled references made in the page: APA 7 and Chicago author-date by citeproc-js, with the Citation Style
// Language styles and locales carried with the page. This module is a chunk of its own; citeproc-js and
// each style or locale file are further chunks, loaded on first use and kept for the life of the page.
import { itemCsl, type ItemCsl } from '../core/csl';

export type EstiloCsl = 'apa' | 'chicago-author-date';

export interface ReferenciaFormateada {
  html: string;
  texto: string;
}

// The style and locale files, unchanged, from the repository's folder of them.
const FICHEROS = import.meta.glob<string>('../../../csl/*.{csl,xml}', { query: '?raw', import: 'default' });
const PREFIJO = '../../../csl/';

const cargados = new Map<string, Promise<string>>();

/** The text of a style or locale file by its name ("apa.csl"); each name is loaded once, a failure too. */
export function cargarCsl(nombre: string): Promise<string> {
  let pendiente = cargados.get(nombre);
  if (!pendiente) {
    const cargar = FICHEROS[PREFIJO + nombre];
    pendiente = (cargar ? cargar() : Promise.reject(new Error(nombre))).then(
      (texto) => {
        if (typeof texto !== 'string') throw new Error(nombre);
        return texto;
      },
      () => {
        throw new Error(nombre);
      },
    );
    // A failure is kept and answered again; it is nobody's unhandled rejection until asked for.
    pendiente.catch(() => {});
    cargados.set(nombre, pendiente);
  }
  return pendiente;
}

let motor: Promise<typeof import('citeproc').default> | null = null;
const cargarMotor = () => (motor ??= import('citeproc').then((m) => m.default));

/**
 * Starts loading what a formatted reference needs (the processor, both styles, the language's locale), so
 * that the citation dialog, about to open, finds them ready rather than showing "…" meanwhile.
 */
export function precargarReferencias(lengua: string): void {
  cargarMotor().catch(() => {});
  for (const n of ['apa.csl', 'chicago-author-date.csl', lengua === 'es' ? 'locales-es-ES.xml' : 'locales-en-US.xml']) void cargarCsl(n);
}

const primera = (b: ReturnType<InstanceType<typeof import('citeproc').default.Engine>['makeBibliography']>): string =>
  (b && typeof b[1][0] === 'string' ? b[1][0] : '').trim();

// One processor per style and language, made on first use and kept for the life of the page: making one
// reads and compiles the whole style, a second or more of the page's thread, where formatting an item with
// it takes milliseconds. Its retrieveItem answers `actual.item`, set before each use.
interface Procesador {
  motor: InstanceType<typeof import('citeproc').default.Engine>;
  actual: { item: ItemCsl };
}
const procesadores = new Map<string, Procesador>();

/**
 * The reference of `item` (made an item by `itemCsl`) in a style, in the page language ("es" Spanish, else
 * English): HTML and text.
 */
export async function referenciaFormateada(item: Record<string, unknown>, estilo: EstiloCsl, lengua: string): Promise<ReferenciaFormateada> {
  const es = lengua === 'es';
  const [CSL, textoEstilo, textoLocale] = await Promise.all([
    cargarMotor(),
    cargarCsl(`${estilo}.csl`),
    cargarCsl(es ? 'locales-es-ES.xml' : 'locales-en-US.xml'),
  ]);
  const elemento = itemCsl(item);
  const clave = `${estilo} ${es ? 'es' : 'en'}`;
  let p = procesadores.get(clave);
  if (!p) {
    const actual = { item: elemento };
    const motor = new CSL.Engine({ retrieveLocale: () => textoLocale, retrieveItem: () => actual.item }, textoEstilo, es ? 'es-ES' : 'en-US', true);
    procesadores.set(clave, (p = { motor, actual }));
  }
  const { motor } = p;
  p.actual.item = elemento;
  // The item of the last use is dropped first, so that one with the same id is read anew, never kept.
  motor.updateItems([]);
  motor.setOutputFormat('html');
  motor.updateItems([elemento.id]);
  const html = primera(motor.makeBibliography());
  motor.setOutputFormat('text');
  motor.updateItems([elemento.id]);
  const texto = primera(motor.makeBibliography());
  return { html, texto };
}

const PERMITIDAS = new Set(['I', 'B', 'EM', 'STRONG', 'SPAN', 'DIV', 'SUP', 'SUB', 'BR']);

function limpiar(padre: Element): void {
  for (const hijo of [...padre.childNodes]) {
    if (hijo.nodeType === Node.ELEMENT_NODE) {
      const e = hijo as Element;
      if (!PERMITIDAS.has(e.tagName.toUpperCase())) {
        e.replaceWith(e.ownerDocument.createTextNode(e.textContent ?? ''));
        continue;
      }
      for (const atributo of [...e.attributes]) if (atributo.name !== 'class') e.removeAttribute(atributo.name);
      limpiar(e);
    } else if (hijo.nodeType !== Node.TEXT_NODE) {
      hijo.remove();
    }
  }
}

/** A processor's HTML reduced for display: only a few inline elements, only their "class", no links. */
export function limpiarHtml(html: string): string {
  // Parsed in a document of its own, inert: no script runs and no image loads while it is cleaned.
  const doc = new DOMParser().parseFromString('<!doctype html><body><div></div></body>', 'text/html');
  const envoltura = doc.body.firstElementChild!;
  envoltura.innerHTML = html;
  limpiar(envoltura);
  return envoltura.innerHTML;
}
