// The page's side of the media player's window test: opens the recording the program named, waits for its
// medium to load and report its length, moves it with a turn's time button, then checks that the lit word
// follows the medium's `currentTime`: sought to the middle of words while paused, and sampled while it plays.
// Reports through the test hook which address played ("tolm", or "blob" when the medium had to be fetched
// and held in the page), the length, the words checked, and the resident memory (kilobytes) of the web
// processes and of the program before the medium loaded, once it was loaded and after it played, the longest
// seek of the paused medium and the longest interval between drawings. For a recording made by another tool in
// a common format (AAC audio, H.264 video) it checks its decoding alone: the length shown, the time advancing.
import { aTiempo, cuadro, esperar, hasta } from './esperas';
import { memoria, pulsar, type Manejador, type Memoria } from './programa';
import { formatoTiempo } from '../src/componentes/formatos';
import type { Unit } from '../src/core/tipos';
import { palabrasTemporizadas, type Palabra } from '../src/reader/tiempos';

export interface PedidoMedio {
  /** The library entry id of the recording. */
  id: string;
  /** Its number of time segments and its length in seconds. */
  unidades: number;
  duracion: number;
  /**
   * The format of a recording made by another tool (say "aac" or "h264"): then only its decoding is
   * checked (the length shown, the time advancing while it plays), see `comprobarFormato`.
   */
  formato?: string;
}

/** Resolves at the element's next `seeked` event, or after `ms`. */
const buscado = (el: HTMLMediaElement, ms: number) =>
  new Promise<void>((r) => {
    const listo = () => {
      el.removeEventListener('seeked', listo);
      r();
    };
    el.addEventListener('seeked', listo);
    setTimeout(listo, ms);
  });

const encendida = (turno: Element | null) => turno?.querySelector<HTMLElement>('.palabra.ahora') ?? null;
const indiceDe = (turno: Element, palabra: HTMLElement) => [...turno.querySelectorAll('.palabra')].indexOf(palabra);
const redondo = (n: number) => Math.round(n * 1000) / 1000;
/** How far, in seconds, the lit word may trail the medium's time beyond two frames while it plays. */
const HOLGURA = 0.1;
/** How long a seek of the paused medium may take, in milliseconds. */
const ESPERA_BUSQUEDA = 15000;

/** Clicks the play button as the user would (the web view refuses a script's own play). */
function pulsarReproducir(): HTMLButtonElement | null {
  const boton = document.querySelector<HTMLButtonElement>('.medio .controles button.icono');
  const r = boton?.getBoundingClientRect();
  if (r) pulsar({ pulsar: [r.left + r.width / 2, r.top + r.height / 2] });
  return boton;
}

/**
 * Opens the recording `id` in the reader once the library is drawn (after `antes`) and waits for its player's
 * element `selector`: null when it never appears (with the failure added to `fallos`), else the element and
 * whether it loaded the recording's length in time.
 */
async function abrirReproductor<T extends HTMLMediaElement>(
  id: string,
  selector: string,
  fallos: string[],
  antes?: () => Promise<void>,
): Promise<{ el: T; cargado: boolean } | null> {
  await hasta(() => document.getElementById('contenido'), 10000);
  await antes?.();
  location.hash = `#/leer/${encodeURIComponent(id)}`;
  const el = await hasta(() => document.querySelector<T>(selector), 30000);
  if (!el) {
    fallos.push(`no apareció el reproductor (${document.getElementById('contenido')?.textContent?.slice(0, 160) ?? ''})`);
    return null;
  }
  const cargado = await hasta(() => el.readyState >= HTMLMediaElement.HAVE_METADATA && Number.isFinite(el.duration) && el.duration > 0, 30000);
  return { el, cargado: !!cargado };
}

/** How far the length the element reports may stray from the recording's, in seconds (encoder padding). */
const HOLGURA_DURACION = 0.3;

/**
 * A recording in a format of another tool's (AAC audio, H.264 video): once opened its element must load and
 * report the recording's length, the clock must show it, and played with the user's click its time must
 * advance by more than a second.
 */
async function comprobarFormato(pedido: PedidoMedio, informe: Manejador): Promise<void> {
  const fallos: string[] = [];
  let duracion = NaN;
  let avance = 0;
  let reloj = '';
  const fin = () =>
    informe.postMessage(
      JSON.stringify({
        estado: fallos.length ? 1 : 0,
        mensaje: fallos.length ? fallos.join('; ') : 'formato reproducido',
        formato: pedido.formato,
        duracion: redondo(duracion),
        reloj,
        avance: redondo(avance),
      }),
    );
  const abierto = await abrirReproductor<HTMLMediaElement>(pedido.id, '.medio audio, .medio video', fallos);
  if (!abierto) return fin();
  const { el, cargado } = abierto;
  duracion = el.duration;
  if (!cargado) {
    fallos.push(`el medio no cargó (error ${el.error?.code ?? '-'}: ${el.error?.message ?? ''})`);
    return fin();
  }
  if (Math.abs(duracion - pedido.duracion) > HOLGURA_DURACION) fallos.push(`el medio dura ${duracion} s, no ${pedido.duracion}`);
  const total = ` / ${formatoTiempo(duracion)}`;
  reloj = (await hasta(() => document.querySelector('.reloj')?.textContent?.endsWith(total) && document.querySelector('.reloj')!.textContent, 5000)) || '';
  if (!reloj) fallos.push(`el reloj no dice la duración (${document.querySelector('.reloj')?.textContent})`);
  const desde = el.currentTime;
  pulsarReproducir();
  if (!(await hasta(() => !el.paused, 5000))) fallos.push('el botón de reproducir no puso el medio en marcha');
  await hasta(() => el.currentTime > desde + 1.5 || el.ended, 8000);
  avance = el.currentTime - desde;
  el.pause();
  if (avance <= 1) fallos.push(`el tiempo no avanzó al reproducir (de ${redondo(desde)} a ${redondo(el.currentTime)} s, error ${el.error?.code ?? '-'})`);
  // The clock follows the element (it was drawn at least once after the time moved).
  const mostrado = document.querySelector('.reloj')?.textContent ?? '';
  if (mostrado.startsWith('0:00 /')) fallos.push(`el reloj no avanzó (${mostrado})`);
  if (pedido.formato === 'h264' && el instanceof HTMLVideoElement && !(el.videoWidth > 0)) fallos.push('el vídeo no tiene imagen');
  fin();
}

export async function comprobarMedio(pedido: PedidoMedio, informe: Manejador): Promise<void> {
  if (pedido.formato) return comprobarFormato(pedido, informe);
  const fallos: string[] = [];
  const memorias: Record<string, Memoria> = {};
  let via = 'ninguna';
  let duracion = NaN;
  let palabrasBuscadas = 0;
  let muestras = 0;
  let reproduce = false;
  let vistas = 0;
  let retraso = 0;
  let cuadroMaximo = 0;
  let msBusqueda = 0;
  const fin = (extra: Record<string, unknown> = {}) =>
    informe.postMessage(
      JSON.stringify({
        estado: fallos.length ? 1 : 0,
        mensaje: fallos.length ? fallos.join('; ') : 'medio reproducido',
        via,
        duracion: redondo(duracion),
        palabrasBuscadas,
        muestras,
        reproduce,
        palabrasVistas: vistas,
        retraso: redondo(Math.max(0, retraso)),
        cuadroMaximo: redondo(cuadroMaximo),
        msBusqueda: Math.round(msBusqueda),
        kbMemoria: memorias,
        ...extra,
      }),
    );

  const abierto = await abrirReproductor<HTMLAudioElement>(pedido.id, '.medio audio', fallos, async () => {
    memorias.antes = await memoria();
  });
  if (!abierto) return fin();
  const { el, cargado } = abierto;
  via = el.currentSrc.startsWith('blob:') ? 'blob' : el.currentSrc ? el.currentSrc.split(':')[0]! : 'ninguna';
  duracion = el.duration;
  if (!cargado) {
    fallos.push(`el medio no cargó (${el.currentSrc}, error ${el.error?.code ?? '-'}: ${el.error?.message ?? ''})`);
    return fin();
  }
  if (Math.abs(duracion - pedido.duracion) > 0.05) fallos.push(`el medio dura ${duracion} s, no ${pedido.duracion}`);
  const total = ` / ${formatoTiempo(pedido.duracion)}`;
  const reloj = (await hasta(() => document.querySelector('.reloj')?.textContent?.endsWith(total) && document.querySelector('.reloj')!.textContent, 5000)) ?? '';
  if (!reloj) fallos.push(`el reloj no dice la duración (${document.querySelector('.reloj')?.textContent})`);
  memorias.cargado = await memoria();

  // The transcript, and each turn's words as the player times them.
  const turnos = await hasta(() => {
    const t = document.querySelectorAll('.turno');
    return t.length === pedido.unidades && t;
  }, 10000);
  if (!turnos) {
    fallos.push(`la transcripción no tiene ${pedido.unidades} turnos`);
    return fin({ reloj });
  }
  // A turn's text runs beside its time, over most of the sheet, not down the time's narrow column.
  const texto = turnos[0]!.querySelector('p')?.getBoundingClientRect();
  const hoja = document.querySelector('.transcripcion .hoja')?.getBoundingClientRect();
  if (!texto || !hoja || texto.width < hoja.width / 2) {
    fallos.push(`el texto de un turno mide ${texto?.width ?? 0} px en una hoja de ${hoja?.width ?? 0} px`);
  }
  const pedidas = window.__nerith?.invocar('unidades', { id: pedido.id, desde: 1, hasta: pedido.unidades }) ?? Promise.resolve([]);
  const unidades = ((await aTiempo('las unidades de la grabación', pedidas)) ?? []) as Unit[];
  const palabras: Palabra[][] = unidades.map(palabrasTemporizadas);

  // A turn's time button moves the medium to the turn's start and makes that turn the active one.
  const i = Math.min(1, unidades.length - 1);
  const t0 = unidades[i]?.t0 ?? 0;
  el.pause();
  turnos[i]!.querySelector<HTMLButtonElement>('.tiempo')!.click();
  await hasta(() => Math.abs(el.currentTime - t0) < 0.25, 5000);
  await cuadro();
  await cuadro();
  if (Math.abs(el.currentTime - t0) >= 0.25) fallos.push(`el botón del turno ${i} no llevó el medio a ${t0} s (${el.currentTime})`);
  if (!turnos[i]!.classList.contains('activo')) fallos.push(`el turno ${i} no quedó activo a ${el.currentTime} s`);

  // Sought while paused: the word in whose middle the medium stands is lit, the ones before it are spoken.
  el.pause();
  await esperar(100);
  const pw = palabras[i] ?? [];
  for (const j of [0, Math.floor(pw.length / 2), pw.length - 1]) {
    const p = pw[j];
    if (!p || !Number.isFinite(p.t0)) continue;
    const medio = (p.t0 + p.t1) / 2;
    const espera = buscado(el, ESPERA_BUSQUEDA);
    const t = performance.now();
    el.currentTime = medio;
    await espera;
    msBusqueda = Math.max(msBusqueda, performance.now() - t);
    await cuadro();
    await cuadro();
    const w = encendida(turnos[i]!);
    const k = w ? indiceDe(turnos[i]!, w) : -1;
    if (k !== j) fallos.push(`a ${redondo(el.currentTime)} s se encendió la palabra ${k}, no la ${j} (${p.texto})`);
    const dichas = turnos[i]!.querySelectorAll('.palabra.dicha').length;
    if (dichas !== j) fallos.push(`a ${redondo(el.currentTime)} s hay ${dichas} palabras dichas, no ${j}`);
    palabrasBuscadas++;
  }

  // Playing, started by the user's own click on the play button (the web view refuses a script's): on each
  // drawing the lit word is the one the medium's time falls in (a frame's slack either side).
  const desde = el.currentTime;
  const boton = pulsarReproducir();
  if (!(await hasta(() => !el.paused, 5000))) fallos.push('el botón de reproducir no puso el medio en marcha');
  await hasta(() => boton?.getAttribute('aria-label') === 'Pausar', 1000);
  if (boton?.getAttribute('aria-label') !== 'Pausar') fallos.push(`el botón dice ${boton?.getAttribute('aria-label')} al reproducir`);
  // The lit word may trail the medium by the two frames the page takes to read the time and draw it (slow
  // under a virtual display), never lead it.
  const limite = performance.now() + 3000;
  let anterior = -Infinity;
  let ultimo = await cuadro();
  while (performance.now() < limite && !el.paused) {
    const ahora = await cuadro();
    cuadroMaximo = Math.max(cuadroMaximo, (ahora - ultimo) / 1000);
    ultimo = ahora;
    const t = el.currentTime;
    const u = [...turnos].findIndex((x) => x.classList.contains('activo'));
    const w = u >= 0 ? encendida(turnos[u]!) : null;
    if (!w) continue; // between two words
    const p = palabras[u]?.[indiceDe(turnos[u]!, w)];
    if (!p) continue;
    muestras++;
    retraso = Math.max(retraso, t - p.t1);
    if (p.t0 > t + 0.05 || p.t1 < t - (HOLGURA + 2 * cuadroMaximo) || p.t0 < anterior) {
      fallos.push(`a ${redondo(t)} s estaba encendida «${w.textContent}» (${p.t0}–${p.t1})`);
      break;
    }
    if (p.t0 > anterior) vistas++;
    anterior = p.t0;
  }
  reproduce = el.currentTime > desde + 1;
  el.pause();
  if (!reproduce) fallos.push(`el medio no avanzó al reproducir (de ${redondo(desde)} a ${redondo(el.currentTime)} s)`);
  else if (vistas < 3) fallos.push(`al reproducir solo se encendieron ${vistas} palabras`);
  memorias.reproducido = await memoria();

  fin({ reloj });
}
