// The script driver: plays the start-up script's steps against the running page as a user would (open a
// document, re-vectorise it, search, ask, download a model) and sends one timing measure "guion:…" per
// step. It reaches the screens only through their markup, so it works on the real interface and on nothing
// else: a control by its role and its name, which it takes from the text table of the interface's language
// (never its own copy of a wording), a choice by its value, a field by its id, the search's answer by its
// query; a control it cannot find fails that step alone.
import { FalloNucleo } from '../core/fallo';
import { escribirRuta } from '../core/rutas';
import { esMotor } from '../core/motores';
import type { ModoBusqueda, Nucleo, PasoGuion, Progreso } from '../core/tipos';

type Apuntar = Nucleo['apuntar'];

/** The text table of the interface's language: the wording of a key, as the interface shows it. */
export type TextoDeClave = (clave: string) => string;

/** How often a wait tests its condition, in milliseconds. */
export const INTERVALO_ESPERA = 150;
/** The time limits of the waits: by default, for the start button, for re-vectorising and for an answer. */
export const LIMITE_ESPERA = 600_000;
export const LIMITE_EMPEZAR = 30_000;
export const LIMITE_LARGO = 1_800_000;
/** The pause after a choice in a panel or dialog, and after the search's status line appeared. */
export const PAUSA = 200;
export const PAUSA_RESULTADOS = 400;
/** At most one "guion:descargando" measure per this many milliseconds of page time. */
export const INTERVALO_DESCARGANDO = 5000;
/** How much of the model's raw answer goes into the measure of a question. */
export const LARGO_BRUTO = 600;

/** The step kinds, in the order a step is recognised by: the first member a step has decides. */
export const CLASES_DE_PASO = ['esperar', 'descargar', 'abrir', 'revectorizar', 'buscar', 'preguntar'] as const;
export type ClaseDePaso = (typeof CLASES_DE_PASO)[number];

/** What a step is, or null for a step that does nothing (not an object, or with none of the members). */
export function claseDePaso(paso: unknown): ClaseDePaso | null {
  if (typeof paso !== 'object' || paso === null || Array.isArray(paso)) return null;
  return CLASES_DE_PASO.find((c) => Object.hasOwn(paso, c)) ?? null;
}

export const dormir = (ms: number) => new Promise<void>((resolver) => setTimeout(resolver, ms));

/**
 * Lets the page take its turn between two actions, as it always has between two of a user's: the
 * interface draws what the last one changed, so the next one acts on the state it left.
 */
const turno = () => dormir(0);

/**
 * Tests `condicion` at once and then every 150 ms until it gives a value, which it resolves with; rejects
 * with "tiempo agotado" once `limite` milliseconds have passed without one.
 */
export async function esperarA<T>(condicion: () => T | null | undefined | false, limite = LIMITE_ESPERA): Promise<T> {
  const inicio = performance.now();
  for (;;) {
    const valor = condicion();
    if (valor) return valor;
    if (performance.now() - inicio >= limite) throw new Error('tiempo agotado');
    await dormir(INTERVALO_ESPERA);
  }
}

/** A control's name: its `aria-label` attribute, else its text, trimmed. */
export function nombreDe(el: Element): string {
  return (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
}

/** The roles the driver acts on, and the elements that have each (a button without a role of its own). */
const ROLES = {
  button: 'button:not([role]), [role="button"]',
  menuitem: '[role="menuitem"]',
  radio: '[role="radio"]',
} as const;
export type Rol = keyof typeof ROLES;

/** The first control of that role (inside `dentro`, else in the whole page) whose name is `nombre`. */
export function buscarControl(rol: Rol, nombre: string, dentro: ParentNode | null = null): HTMLElement | null {
  for (const el of (dentro ?? document).querySelectorAll<HTMLElement>(ROLES[rol])) {
    if (nombreDe(el) === nombre) return el;
  }
  return null;
}

function controlQueHay(rol: Rol, nombre: string, dentro: ParentNode | null = null): HTMLElement {
  const el = buscarControl(rol, nombre, dentro);
  if (!el) throw new Error(`no encuentro «${nombre}»`);
  return el;
}

/**
 * Types into a field as the user would: the value goes in through the element type's own setter, which
 * the interface's change tracking watches, and a bubbling "input" event follows.
 */
export function escribir(campo: HTMLInputElement | HTMLTextAreaElement, texto: string): void {
  const prototipo = campo instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const poner = Object.getOwnPropertyDescriptor(prototipo, 'value')?.set;
  if (poner) poner.call(campo, texto);
  else campo.value = texto;
  campo.dispatchEvent(new Event('input', { bubbles: true }));
}

function enviar(formulario: HTMLFormElement): void {
  if (typeof formulario.requestSubmit === 'function') formulario.requestSubmit();
  else formulario.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
}

/**
 * Chooses the engine `motor` (the test engine when the step names none) among the radio inputs inside
 * `dentro`, by their values; fails for an engine the program does not have or the screen does not offer.
 */
function elegirMotor(dentro: ParentNode, motor: string): void {
  const nombre = motor || 'prueba';
  if (!esMotor(nombre)) throw new Error(`motor desconocido «${nombre}»`);
  const entrada = [...dentro.querySelectorAll<HTMLInputElement>('input[type="radio"]')].find((r) => r.value === nombre);
  if (!entrada) throw new Error(`no se ofrece el motor «${nombre}»`);
  entrada.click();
}

const texto = (el: Element | null | undefined) => el?.textContent?.trim() ?? '';

/** The reader shows a document: a unit page, or the text of a transcript. */
const documentoMostrado = () => document.querySelector('.hoja, .transcripcion article');

const dialogoAbierto = () => document.querySelector<HTMLDialogElement>('dialog[open]');

const campoDe = <T extends HTMLElement>(id: string, tipo: { new (): T }) => {
  const el = document.getElementById(id);
  return el instanceof tipo ? el : null;
};

const cadena = (valor: unknown) => (valor === undefined || valor === null ? '' : String(valor));

const miembros = (valor: unknown): Record<string, unknown> =>
  typeof valor === 'object' && valor !== null ? (valor as Record<string, unknown>) : {};

// ----- The steps: each resolves with the measure's detail, or rejects with the failure's message -----

async function pasoDescargar(nucleo: Nucleo, id: string, apuntar: Apuntar): Promise<string> {
  // Page time of the last progress measure: a page older than the interval sends its first record.
  let ultimo = 0;
  await nucleo.descargarModelo(id, (p: Progreso) => {
    const ahora = performance.now();
    if (ahora - ultimo < INTERVALO_DESCARGANDO) return;
    ultimo = ahora;
    apuntar('guion:descargando', p.hecho, `${id} ${p.hecho}/${p.total}`);
  });
  return id;
}

async function pasoAbrir(nucleo: Nucleo, ruta: string, refrescar: () => Promise<unknown>): Promise<string> {
  const [resultado] = await nucleo.importar([ruta]);
  // As after the user's own import, the library lists the new entry.
  await refrescar();
  if (!resultado?.ok || !resultado.entrada) {
    const mensaje = resultado?.error || 'no se pudo importar';
    // With its code, the frame words the failure in the interface's language, as after the user's own import.
    throw resultado?.codigo ? new FalloNucleo(mensaje, resultado.codigo, { ruta, ...resultado.parametros }) : new Error(mensaje);
  }
  const entrada = resultado.entrada;
  const direccion = escribirRuta({ vista: 'leer', id: entrada.id });
  // Another document shown now stays until the reader of this one replaces it.
  const anterior = location.hash === direccion ? null : documentoMostrado();
  location.hash = direccion;
  await esperarA(() => {
    const mostrado = documentoMostrado();
    return mostrado !== anterior && mostrado;
  });
  // Spanish in every interface language: the measures are read by people comparing runs.
  return `${entrada.titulo} · ${entrada.unidades} unidades`;
}

async function pasoRevectorizar(valor: unknown, t: TextoDeClave): Promise<string> {
  const { motor, dims } = miembros(valor);
  controlQueHay('button', t('exportar')).click();
  (await esperarA(() => buscarControl('menuitem', t('revectorizar')))).click();
  const dialogo = await esperarA(dialogoAbierto);

  elegirMotor(dialogo, cadena(motor));
  await dormir(PAUSA);
  const numero = dims === null || dims === undefined || dims === '' ? NaN : Number(dims);
  if (Number.isFinite(numero)) buscarControl('radio', String(numero), dialogo)?.click();
  await dormir(PAUSA);

  // The reader closes the dialog first and opens the resulting document after, so the page shown now must
  // not be taken for the new one.
  const anterior = documentoMostrado();
  const empezar = await esperarA(() => {
    const b = buscarControl('button', t('empezar'), dialogoAbierto());
    return b && !(b as HTMLButtonElement).disabled ? b : null;
  }, LIMITE_EMPEZAR);
  empezar.click();

  const final = await esperarA(() => {
    const d = dialogoAbierto();
    if (!d) return { alerta: null };
    const alerta = d.querySelector('[role="alert"]');
    return alerta ? { alerta: texto(alerta) || 'error' } : null;
  }, LIMITE_LARGO);
  if (final.alerta !== null) throw new Error(final.alerta);

  await esperarA(() => {
    const mostrado = documentoMostrado();
    return mostrado !== anterior && mostrado;
  });
  return `${cadena(motor)} @${cadena(dims)}`;
}

/** The search modes a step may name, which are also the keys of their buttons' names. */
const MODOS: Readonly<Record<ModoBusqueda, true>> = { lexica: true, semantica: true, hibrida: true };

async function pasoBuscar(valor: unknown, t: TextoDeClave): Promise<string> {
  const { modo, consulta } = miembros(valor);
  const panel = () => document.getElementById('q')?.closest('.panel') ?? null;
  if (!campoDe('q', HTMLInputElement)) {
    controlQueHay('button', t('buscar')).click();
    await esperarA(() => campoDe('q', HTMLInputElement));
  }
  const clave = cadena(modo);
  const control = Object.hasOwn(MODOS, clave) ? buscarControl('button', t(clave), panel()) : null;
  if (control) {
    control.click();
    await turno();
  }

  const campo = campoDe('q', HTMLInputElement);
  if (!campo) throw new Error('el campo de búsqueda desapareció');
  escribir(campo, cadena(consulta));
  await turno();
  const formulario = panel()?.querySelector<HTMLFormElement>('form[role="search"]');
  if (!formulario) throw new Error('no encuentro el formulario de búsqueda');
  enviar(formulario);
  // The panel draws its search under way in a turn of its own: only then is the status line a new one.
  await turno();

  // The status line of an answer names the query it answers; a failed search shows its alert instead.
  const final = await esperarA(() => {
    const p = panel();
    if (!p || p.querySelector('.panel-cuerpo[aria-busy="true"]')) return null;
    const alerta = p.querySelector('[role="alert"]');
    if (alerta) return { alerta: texto(alerta) || 'error' };
    return p.querySelector('.susurro[data-consulta]') ? { alerta: null } : null;
  });
  if (final.alerta !== null) throw new Error(final.alerta);
  await dormir(PAUSA_RESULTADOS);

  const p = panel() ?? document;
  // What is reported must be this search: a status line that answers this query, still in the field.
  const respondida = p.querySelector('.susurro')?.getAttribute('data-consulta');
  const enCampo = campoDe('q', HTMLInputElement)?.value;
  if (respondida !== cadena(consulta) || enCampo !== cadena(consulta)) {
    throw new Error(`la búsqueda mostrada no es la pedida: responde a «${respondida ?? ''}», el campo dice «${enCampo ?? ''}»`);
  }
  const primero = p.querySelector('.resultado');
  // The routes that found the first hit, by the program's own names ("lexical", "vector").
  const sellos = primero ? [...primero.querySelectorAll('.via [data-via]')].map((s) => s.getAttribute('data-via')).join('+') : '';
  const aviso = [...p.querySelectorAll('.aviso-busqueda')].map(texto).find((t) => t !== '') ?? '';
  return (
    `${cadena(modo)} «${cadena(consulta)}»: ${texto(p.querySelector('.susurro'))} · ` +
    `${texto(primero?.querySelector('.cita'))} ${sellos} ${aviso ? `· aviso: ${aviso}` : ''}`
  );
}

async function pasoPreguntar(valor: unknown, t: TextoDeClave): Promise<string> {
  const { motor, pregunta } = miembros(valor);
  const abierto = document.querySelector('.panel');
  if (abierto) {
    buscarControl('button', t('cerrar'), abierto)?.click();
    await dormir(PAUSA);
  }
  controlQueHay('button', t('preguntar')).click();
  await esperarA(() => campoDe('pregunta', HTMLTextAreaElement) ?? campoDe('pregunta', HTMLInputElement));
  const panel = () => document.getElementById('pregunta')?.closest('.panel') ?? null;

  elegirMotor(panel() ?? document, cadena(motor));
  const campo = campoDe('pregunta', HTMLTextAreaElement) ?? campoDe('pregunta', HTMLInputElement);
  if (!campo) throw new Error('el campo de la pregunta desapareció');
  escribir(campo, cadena(pregunta));
  await dormir(PAUSA);
  const formulario = campo.closest('form') ?? panel()?.querySelector('form');
  if (!formulario) throw new Error('no encuentro el formulario de la pregunta');
  enviar(formulario);

  const p = await esperarA(() => {
    const el = panel();
    const listo =
      el?.querySelector('.afirmacion, [role="alert"]') ||
      [...(el?.querySelectorAll('p') ?? [])].some((x) => texto(x) === t('sinRespuesta'));
    return listo ? el : null;
  }, LIMITE_LARGO);

  const afirmaciones = [...p.querySelectorAll('.afirmacion')]
    .slice(0, 3)
    .map((a) => [a.querySelector('p'), a.querySelector('blockquote'), a.querySelector('.mono.rojo'), a.querySelector('.mono.apagado')].map(texto).join(' '));
  const alerta = p.querySelector('[role="alert"]');
  const respuesta = afirmaciones.length ? afirmaciones.join(' | ') : alerta ? texto(alerta) : 'sin respuesta con respaldo';
  const descartadas = [...p.querySelectorAll('.descartadas p')].map(texto);
  const bruto = p.querySelector('[data-bruto]');
  const textoBruto = bruto ? bruto.textContent || bruto.getAttribute('data-bruto') || '' : '';
  return (
    `«${cadena(pregunta)}» → ${respuesta}` +
    (descartadas.length ? ` · descartadas: ${descartadas.join(' | ')}` : '') +
    ` · bruto: ${textoBruto.slice(0, LARGO_BRUTO)}`
  );
}

/** Runs one step; resolves with the detail of its measure. */
function ejecutarPaso(nucleo: Nucleo, clase: Exclude<ClaseDePaso, 'esperar'>, valor: unknown, entorno: EntornoGuion): Promise<string> {
  const { apuntar, t, refrescar } = entorno;
  switch (clase) {
    case 'descargar':
      return pasoDescargar(nucleo, cadena(valor), apuntar);
    case 'abrir':
      return pasoAbrir(nucleo, cadena(valor), refrescar);
    case 'revectorizar':
      return pasoRevectorizar(valor, t);
    case 'buscar':
      return pasoBuscar(valor, t);
    case 'preguntar':
      return pasoPreguntar(valor, t);
  }
}

const mensajeDe = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** What the run needs of the page around it. */
export interface EntornoGuion {
  /** Sends a timing measure. */
  apuntar: Apuntar;
  /** The text table of the interface's language, in which the controls are named. */
  t: TextoDeClave;
  /** Reloads the frame's library list, as the user's own import does. */
  refrescar: () => Promise<unknown>;
  /** Told of a step that failed, with the step's name. */
  alFallar?: (fallo: unknown, paso: string) => void;
}

/**
 * Plays the steps one after another. Each step that did something sends its measure "guion:<step>" with
 * the milliseconds since it started, or "guion:error" with the step as JSON and the failure, and the run
 * goes on; the run ends with "guion:fin" (0 ms; its detail the language the page speaks then, as its root
 * element names it), after which the promise resolves. Nothing rejects: a failed step also goes to the
 * entry's `alFallar` with the step's name, which the frame tells the user of.
 */
export async function ejecutarGuion(nucleo: Nucleo, pasos: readonly PasoGuion[], entorno: EntornoGuion): Promise<void> {
  const { apuntar, alFallar = () => {} } = entorno;
  // A failing measure must not end the run.
  const medir: Apuntar = (nombre, ms, detalle) => {
    try {
      apuntar(nombre, ms, detalle);
    } catch {
      // The timing log is optional.
    }
  };
  for (const paso of pasos) {
    const clase = claseDePaso(paso);
    if (clase === null) continue;
    const inicio = performance.now();
    const valor = paso[clase];
    if (clase === 'esperar') {
      const ms = Number(valor);
      await dormir(Number.isFinite(ms) && ms > 0 ? ms : 0);
      continue;
    }
    try {
      const detalle = await ejecutarPaso(nucleo, clase, valor, { ...entorno, apuntar: medir });
      medir(`guion:${clase}`, performance.now() - inicio, detalle);
    } catch (e) {
      medir('guion:error', performance.now() - inicio, `${JSON.stringify(paso)}: ${mensajeDe(e)}`);
      try {
        alFallar(e, clase);
      } catch {
        // Telling must not end the run.
      }
    }
  }
  medir('guion:fin', 0, document.documentElement.lang);
}
