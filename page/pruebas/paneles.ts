// The page's side of the panels' window test: opens the document the program named, searches it through
// the search panel as a user would (a word of its first page, lexical mode), checks that the hits list
// their citations and route seals and that the first opens the reader at its unit and fragment, then asks
// the test engine a question through the ask panel and checks that the answer streamed and kept one claim.
// Reports through the test hook.
import { aTiempo, esperar, hasta } from './esperas';
import type { Manejador } from './programa';

export interface PedidoPaneles {
  /** The library entry id of the document to open. */
  id: string;
}

class Fallo extends Error {}

/** The first truthy value of `valor`; fails the step, saying `que` did not come, after `ms`. */
async function exigir<T>(que: string, valor: () => T | null | undefined | false, ms = 20000): Promise<T> {
  const v = await hasta(valor, ms);
  if (!v) throw new Fallo(`${que}: no llegó`);
  return v;
}

const uno = <T extends Element = HTMLElement>(selector: string, dentro: ParentNode = document) => dentro.querySelector<T>(selector);
const todos = <T extends Element = HTMLElement>(selector: string, dentro: ParentNode = document) => [...dentro.querySelectorAll<T>(selector)];
const etiqueta = (b: Element) => (b.getAttribute('aria-label') ?? b.textContent ?? '').trim();
const boton = (texto: string, dentro: ParentNode = document) => todos<HTMLButtonElement>('button', dentro).find((b) => etiqueta(b) === texto);

/** Types into a field through its own value setter, so the page's change tracking sees it. */
function escribir(campo: HTMLInputElement | HTMLTextAreaElement, valor: string): void {
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(campo), 'value')!.set!.call(campo, valor);
  campo.dispatchEvent(new Event('input', { bubbles: true }));
}

async function buscar(id: string, palabra: string) {
  boton('Buscar')!.click();
  const panel = await exigir('el panel de búsqueda', () => uno('aside.panel'));
  const campo = await exigir('el campo de búsqueda', () => uno<HTMLInputElement>('#q'));
  boton('Léxica', panel)!.click();
  escribir(campo, palabra);
  uno<HTMLFormElement>('form[role=search]', panel)!.requestSubmit();
  const linea = await exigir('la línea de resultados', () => {
    const t = uno('.susurro', panel)?.textContent ?? '';
    return /^\d+ resultados/.test(t) && t;
  });
  const aciertos = todos('.resultado', panel);
  if (aciertos.length === 0) throw new Fallo(`«${palabra}» no encontró nada: ${linea}`);
  const sinCita = aciertos.filter((a) => !uno('.cita', a)?.textContent?.trim() || todos('.via .sello', a).length === 0);
  if (sinCita.length) throw new Fallo(`${sinCita.length} resultados sin cita o sin sello`);
  const marcas = todos('mark', aciertos[0]).map((m) => m.textContent?.toLowerCase());
  if (!marcas.includes(palabra)) throw new Fallo(`el primer resultado no marca «${palabra}»: ${marcas.join(', ')}`);
  const cita = uno('.cita', aciertos[0])!.textContent;
  aciertos[0]!.click();
  // The hit's anchor opens the reader at its unit and fragment.
  const ruta = await exigir('la ruta del resultado', () => {
    const h = decodeURIComponent(location.hash);
    return h.startsWith(`#/leer/${id}/`) && h.includes('?f=') && h;
  });
  return { linea, resultados: aciertos.length, cita, ruta };
}

async function preguntar(pregunta: string) {
  const abierto = uno('aside.panel');
  if (abierto) boton('Cerrar', abierto)?.click();
  await esperar(200);
  boton('Preguntar')!.click();
  const campo = await exigir('el campo de la pregunta', () => uno<HTMLTextAreaElement>('#pregunta'));
  const panel = campo.closest('aside.panel')!;
  const prueba = todos('label.casilla', panel).find((l) => /pruebas|Test model/.test(l.textContent ?? ''));
  if (!prueba) throw new Fallo('no se ofrece el modelo de pruebas');
  uno<HTMLInputElement>('input', prueba)!.click();
  escribir(campo, pregunta);
  await esperar(200);
  // The pieces received, as the progress line counts them while the answer streams.
  let trozos = 0;
  // Read from the records themselves: the line may be gone by the time the observer runs.
  const observador = new MutationObserver((registros) => {
    for (const r of registros) {
      const nodos = [r.target, ...r.addedNodes];
      for (const nodo of nodos) {
        const linea = nodo.nodeType === Node.TEXT_NODE ? nodo.parentElement : (nodo as Element);
        if (!linea?.closest?.('[role=status]')) continue;
        const n = /· (\d+)$/.exec(linea.textContent ?? '')?.[1];
        if (n) trozos = Math.max(trozos, Number(n));
      }
    }
  });
  observador.observe(panel, { subtree: true, childList: true, characterData: true });
  uno<HTMLFormElement>('form', panel)!.requestSubmit();
  await exigir(
    'la respuesta',
    () => uno('.afirmacion', panel) || uno('[role=alert]', panel) || uno('[data-bruto]', panel),
    60000,
  );
  observador.disconnect();
  const alerta = uno('[role=alert]', panel)?.textContent;
  if (alerta) throw new Fallo(`la pregunta falló: ${alerta}`);
  const afirmaciones = todos('.afirmacion', panel);
  const bruto = uno('[data-bruto]', panel)?.textContent ?? '';
  if (afirmaciones.length !== 1) throw new Fallo(`${afirmaciones.length} afirmaciones en vez de 1; bruto: ${bruto.slice(0, 200)}`);
  const a = afirmaciones[0]!;
  const partes = ['p', 'blockquote', '.mono.rojo', '.mono.apagado'].map((s) => uno(s, a)?.textContent?.trim() ?? '');
  if (partes.some((p) => !p)) throw new Fallo(`a la afirmación le falta algo: ${JSON.stringify(partes)}`);
  if (trozos === 0) throw new Fallo('no se vio llegar ningún trozo');
  // The panel slides in as it opens; a quick answer may come before it is done.
  await aTiempo('la animación del panel', Promise.all(panel.getAnimations().map((a) => a.finished.catch(() => {}))));
  const caja = panel.getBoundingClientRect();
  const estilo = getComputedStyle(panel);
  if (caja.width < 300 || caja.left < 0 || caja.right > innerWidth + 1 || estilo.visibility === 'hidden' || Number(estilo.opacity) < 1) {
    throw new Fallo(`el panel no se ve: ${JSON.stringify({ x: caja.left, ancho: caja.width, ventana: innerWidth, opacidad: estilo.opacity })}`);
  }
  return { afirmacion: partes, descartadas: todos('.descartadas p', panel).length, trozos, bruto: bruto.length };
}

export async function comprobarPaneles(pedido: PedidoPaneles, informe: Manejador): Promise<void> {
  let paso = 'abrir';
  try {
    await exigir('la biblioteca', () => document.getElementById('contenido'), 10000);
    location.hash = `#/leer/${encodeURIComponent(pedido.id)}/1`;
    const texto = await exigir('el texto de la primera unidad', () => uno('.hoja article')?.textContent, 30000);
    // A word of the first page: the lexical search must find it, and the question made of it too.
    const palabra = (texto.toLowerCase().match(/\p{L}{6,}/gu) ?? [])[0];
    if (!palabra) throw new Fallo(`la primera unidad no tiene palabras: ${texto.slice(0, 80)}`);
    paso = 'buscar';
    const busqueda = await buscar(pedido.id, palabra);
    paso = 'preguntar';
    const respuesta = await preguntar(palabra);
    informe.postMessage(JSON.stringify({ estado: 0, mensaje: 'paneles recorridos', palabra, ...busqueda, ...respuesta }));
  } catch (e) {
    informe.postMessage(JSON.stringify({ estado: 1, mensaje: `${paso}: ${e instanceof Error ? e.message : String(e)}` }));
  }
}
