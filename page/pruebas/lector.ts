// The page's side of the reader's window test: opens the document the program named, pages through it with
// the arrow key as a user would, times each page turn until the new unit's text and facsimile are shown,
// checks the panes side by side (wide) or one alone (narrow), and reports through the test hook: the times
// to the new sheet in the document ("texto") and to the sheet with its facsimile loaded ("pagina"), the
// interval between animation frames, how many facsimiles were already loaded when their text appeared, and
// the web process's memory before paging and after each quarter of it.
import { aTiempo, cuadro, esperar, hasta } from './esperas';
import { memoria, type Manejador } from './programa';

export interface PedidoLector {
  /** The library entry id of the document to open. */
  id: string;
  /** How many page turns to make and time. */
  pasos: number;
  /** Milliseconds spent on each unit before turning to the next (reading time); 0 turns at once. */
  pausa?: number;
}

const visible = (e: Element | null): e is HTMLElement => !!e && getComputedStyle(e).display !== 'none' && (e as HTMLElement).offsetWidth > 0;

/** The unit on the sheet, once its text and (when the facsimile pane shows) its image are on screen. */
function unidadMostrada(): string | null {
  const hoja = document.querySelector<HTMLElement>('.hoja');
  const id = hoja?.dataset.unidad;
  if (!id || !hoja.querySelector('article')) return null;
  const facsimil = document.querySelector('.facsimil');
  if (visible(facsimil)) {
    const img = facsimil.querySelector('img');
    if (img && !(img.complete && img.naturalWidth > 0)) return null;
  }
  return id;
}

const percentil = (ordenados: number[], p: number) => ordenados[Math.min(ordenados.length - 1, Math.floor(p * ordenados.length))] ?? 0;
const redondo = (n: number) => Math.round(n * 10) / 10;
/** Median, 95th percentile and maximum of sorted times, in milliseconds. */
const resumenTiempos = (ordenados: number[]) => ({
  mediana: redondo(percentil(ordenados, 0.5)),
  p95: redondo(percentil(ordenados, 0.95)),
  max: redondo(ordenados[ordenados.length - 1] ?? 0),
});

export async function comprobarLector(pedido: PedidoLector, informe: Manejador): Promise<void> {
  const fallos: string[] = [];
  // The shell follows the address once it is drawn; the library is its first screen.
  await hasta(() => document.getElementById('contenido'), 10000);
  location.hash = `#/leer/${encodeURIComponent(pedido.id)}/1`;
  const primera = await hasta(unidadMostrada, 30000);
  if (!primera) {
    const contenido = document.getElementById('contenido')?.textContent?.slice(0, 160) ?? '';
    fallos.push(`el documento no se mostró (${location.hash}: ${contenido})`);
  }
  await aTiempo('las fuentes', document.fonts.ready);

  const facsimil = document.querySelector('.facsimil');
  const texto = document.querySelector('.capa-texto');
  const ancho = innerWidth;
  let panes = 0;
  if (visible(facsimil)) panes++;
  if (visible(texto)) panes++;
  if (ancho >= 861) {
    if (panes !== 2) fallos.push(`a ${ancho} px se ven ${panes} paneles, no 2`);
    else if (facsimil!.getBoundingClientRect().right > texto!.getBoundingClientRect().left + 1) fallos.push('los paneles no están lado a lado');
  } else if (panes !== 1) {
    fallos.push(`a ${ancho} px se ven ${panes} paneles, no 1`);
  }

  const c0 = await cuadro();
  let c1 = c0;
  for (let i = 0; i < 10; i++) c1 = await cuadro();
  const msCuadro = (c1 - c0) / 10;
  // The web process's memory, in kilobytes (null where the program cannot say).
  const memoriaWeb = async () => (await memoria()).web;
  const memorias = [await memoriaWeb()];
  // The moment the new sheet enters the document, seen as it happens rather than at the next poll.
  let tHoja = 0;
  let listos = 0;
  let hojaVista: string | null = null;
  new MutationObserver(() => {
    const h = document.querySelector<HTMLElement>('.hoja')?.dataset.unidad ?? null;
    if (h !== hojaVista) {
      hojaVista = h;
      tHoja = performance.now();
      const img = document.querySelector<HTMLImageElement>('.facsimil img');
      if (img?.complete && img.naturalWidth > 0) listos++; // loaded ahead, drawn with the text
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-unidad'] });
  const tiempos: number[] = [];
  const tiemposTexto: number[] = [];
  let anterior = primera;
  for (let i = 0; i < pedido.pasos && primera; i++) {
    if (pedido.pausa) await esperar(pedido.pausa);
    const t0 = performance.now();
    dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }));
    const nueva = await hasta(() => {
      const u = unidadMostrada();
      return u !== anterior && u;
    }, 10000);
    if (!nueva) {
      fallos.push(`el paso ${i + 1} no mostró otra unidad`);
      break;
    }
    tiempos.push(performance.now() - t0);
    tiemposTexto.push(tHoja > t0 ? tHoja - t0 : tiempos[tiempos.length - 1]!);
    anterior = nueva;
    if ((i + 1) % Math.max(1, Math.ceil(pedido.pasos / 4)) === 0 || i + 1 === pedido.pasos) memorias.push(await memoriaWeb());
  }
  // The last unit shown, for the picture: the text of the sheet and its image drawn whole.
  await esperar(600);
  const ordenados = [...tiempos].sort((a, b) => a - b);
  const ordenadosTexto = [...tiemposTexto].sort((a, b) => a - b);
  informe.postMessage(
    JSON.stringify({
      estado: fallos.length ? 1 : 0,
      mensaje: fallos.length ? fallos.join('; ') : 'lector mostrado',
      ancho,
      paneles: panes,
      unidad: anterior,
      pasos: tiempos.length,
      pagina: resumenTiempos(ordenados),
      texto: resumenTiempos(ordenadosTexto),
      msCuadro: redondo(msCuadro),
      facsimilesListos: listos,
      kbMemoria: memorias,
    }),
  );
}
