// The script driver: plays the start-up script's steps against the running page as a user would (open a
// document, re-vectorise it, search, ask, download a model) and sends one timing measure "guion:…" per
// step. It reaches the screens only through their markup (labels, ids and classes), so it works on the
// real interface and on nothing else; a control it cannot find fails that step alone.
import type { Nucleo, PasoGuion, Progreso } from '../core/tipos';

type Apuntar = Nucleo['apuntar'];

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

/** A control's label: its `aria-label` attribute, else its text. */
export function etiquetaDe(el: Element): string {
  return el.getAttribute('aria-label') ?? el.textContent ?? '';
}

/** Texts that the whole label must equal after trimming, or a pattern tested on the untrimmed label. */
export type Etiqueta = string | readonly string[] | RegExp;

const SELECTOR_CONTROL = 'button, [role="menuitem"], [role="radio"]';

/** The first button, menu item or radio (inside `dentro`, else in the whole page) with that label. */
export function buscarControl(etiqueta: Etiqueta, dentro: ParentNode | null = null): HTMLElement | null {
  const textos = etiqueta instanceof RegExp ? null : typeof etiqueta === 'string' ? [etiqueta] : etiqueta;
  for (const el of (dentro ?? document).querySelectorAll<HTMLElement>(SELECTOR_CONTROL)) {
    const texto = etiquetaDe(el);
    if (textos ? textos.includes(texto.trim()) : (etiqueta as RegExp).test(texto)) return el;
  }
  return null;
}

function controlQueHay(etiqueta: string | readonly string[], dentro: ParentNode | null = null): HTMLElement {
  const el = buscarControl(etiqueta, dentro);
  if (!el) throw new Error(`no encuentro «${typeof etiqueta === 'string' ? etiqueta : etiqueta.join('» ni «')}»`);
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

/** Clicks the input of the first `label.casilla` whose text matches `patron`; false when there is none. */
function elegirCasilla(dentro: ParentNode, patron: RegExp): boolean {
  for (const casilla of dentro.querySelectorAll('label.casilla')) {
    if (!patron.test(casilla.textContent ?? '')) continue;
    const entrada = casilla.querySelector('input');
    if (!entrada) continue;
    entrada.click();
    return true;
  }
  return false;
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
  if (!resultado?.ok || !resultado.entrada) throw new Error(resultado?.error || 'no se pudo importar');
  const entrada = resultado.entrada;
  const direccion = `#/leer/${entrada.id}`;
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

const MOTORES_REVECTORIZAR: Record<string, RegExp> = { local: /en este equipo|on this device/, gemini: /Gemini/ };
const MOTOR_PRUEBA = /pruebas|Test model/;

async function pasoRevectorizar(valor: unknown): Promise<string> {
  const { motor, dims } = miembros(valor);
  controlQueHay('Exportar').click();
  (await esperarA(() => buscarControl('Revectorizar'))).click();
  const dialogo = await esperarA(dialogoAbierto);

  elegirCasilla(dialogo, MOTORES_REVECTORIZAR[cadena(motor)] ?? MOTOR_PRUEBA);
  await dormir(PAUSA);
  const numero = dims === null || dims === undefined || dims === '' ? NaN : Number(dims);
  if (Number.isFinite(numero)) buscarControl(String(numero), dialogo)?.click();
  await dormir(PAUSA);

  // The reader closes the dialog first and opens the resulting document after, so the page shown now must
  // not be taken for the new one.
  const anterior = documentoMostrado();
  const empezar = await esperarA(() => {
    const b = buscarControl(['Empezar', 'Start'], dialogoAbierto());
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

const MODOS: Record<string, RegExp> = {
  lexica: /Léxica|Lexical/,
  semantica: /Semántica|Semantic/,
  hibrida: /Híbrida|Hybrid/,
};
const LINEA_RESULTADOS = /\d+ (?:resultados|results)/;

async function pasoBuscar(valor: unknown): Promise<string> {
  const { modo, consulta } = miembros(valor);
  const panel = () => document.getElementById('q')?.closest('.panel') ?? null;
  if (!campoDe('q', HTMLInputElement)) {
    controlQueHay('Buscar').click();
    await esperarA(() => campoDe('q', HTMLInputElement));
  }
  const patron = MODOS[cadena(modo)];
  const control = patron ? buscarControl(patron, panel()) : null;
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

  await esperarA(() => {
    const p = panel();
    if (!p || p.querySelector('.panel-cuerpo[aria-busy="true"]')) return null;
    const estado = p.querySelector('.susurro');
    return estado && LINEA_RESULTADOS.test(estado.textContent ?? '') ? estado : null;
  });
  await dormir(PAUSA_RESULTADOS);

  const p = panel() ?? document;
  // What is reported must be this search: a status line that answers this query, still in the field.
  const respondida = p.querySelector('.susurro')?.getAttribute('data-consulta');
  const enCampo = campoDe('q', HTMLInputElement)?.value;
  if (respondida !== cadena(consulta) || enCampo !== cadena(consulta)) {
    throw new Error(`la búsqueda mostrada no es la pedida: responde a «${respondida ?? ''}», el campo dice «${enCampo ?? ''}»`);
  }
  const primero = p.querySelector('.resultado');
  const sellos = primero ? [...primero.querySelectorAll('.via .sello')].map(texto).join('+') : '';
  const aviso = [...p.querySelectorAll('.aviso-busqueda')].map(texto).find((t) => t !== '') ?? '';
  return (
    `${cadena(modo)} «${cadena(consulta)}»: ${texto(p.querySelector('.susurro'))} · ` +
    `${texto(primero?.querySelector('.cita'))} ${sellos} ${aviso ? `· aviso: ${aviso}` : ''}`
  );
}

const MOTORES_PREGUNTAR: Record<string, RegExp> = { local: /Gemma 4/, gemini: /Gemini/ };
const SIN_RESPUESTA = /no contiene nada|contains nothing/;

async function pasoPreguntar(valor: unknown): Promise<string> {
  const { motor, pregunta } = miembros(valor);
  const abierto = document.querySelector('.panel');
  if (abierto) {
    buscarControl(['Cerrar', 'Close'], abierto)?.click();
    await dormir(PAUSA);
  }
  controlQueHay(['Preguntar', 'Ask']).click();
  await esperarA(() => campoDe('pregunta', HTMLTextAreaElement) ?? campoDe('pregunta', HTMLInputElement));
  const panel = () => document.getElementById('pregunta')?.closest('.panel') ?? null;

  elegirCasilla(panel() ?? document, MOTORES_PREGUNTAR[cadena(motor)] ?? MOTOR_PRUEBA);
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
      [...(el?.querySelectorAll('p') ?? [])].some((x) => SIN_RESPUESTA.test(x.textContent ?? ''));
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
function ejecutarPaso(
  nucleo: Nucleo,
  clase: Exclude<ClaseDePaso, 'esperar'>,
  valor: unknown,
  apuntar: Apuntar,
  refrescar: () => Promise<unknown>,
): Promise<string> {
  switch (clase) {
    case 'descargar':
      return pasoDescargar(nucleo, cadena(valor), apuntar);
    case 'abrir':
      return pasoAbrir(nucleo, cadena(valor), refrescar);
    case 'revectorizar':
      return pasoRevectorizar(valor);
    case 'buscar':
      return pasoBuscar(valor);
    case 'preguntar':
      return pasoPreguntar(valor);
  }
}

const mensajeDe = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * Plays the steps one after another. Each step that did something sends its measure "guion:<step>" with
 * the milliseconds since it started, or "guion:error" with the step as JSON and the failure, and the run
 * goes on; the run ends with "guion:fin" (0 ms, no detail), after which the promise resolves. Nothing is
 * shown to the user and nothing rejects. `refrescar` reloads the frame's library list, as the user's own
 * import does.
 */
export async function ejecutarGuion(
  nucleo: Nucleo,
  pasos: readonly PasoGuion[],
  apuntar: Apuntar,
  refrescar: () => Promise<unknown> = () => Promise.resolve(),
): Promise<void> {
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
      const detalle = await ejecutarPaso(nucleo, clase, valor, medir, refrescar);
      medir(`guion:${clase}`, performance.now() - inicio, detalle);
    } catch (e) {
      medir('guion:error', performance.now() - inicio, `${JSON.stringify(paso)}: ${mensajeDe(e)}`);
    }
  }
  medir('guion:fin', 0, '');
}
