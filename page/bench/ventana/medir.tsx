// Times the library screen with 1,000 entries in a real web view: the first draw, the filter typed letter
// by letter and erased again, as a user would, then the shelf scrolled to its end and back to the top.
// Every frame gap is recorded with animation frames, each keystroke from its input event to the frame that
// shows it with performance marks, and the results are posted to the page's own server as JSON.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../styles/estilo.css';
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import { PantallaBiblioteca } from '../../src/library/PantallaBiblioteca';
import { cuadro, esperar, registrarHuecos } from '../../pruebas/esperas';
import { nucleoGrande } from '../biblioteca-grande';

const q = new URLSearchParams(location.search);
const N = Number(q.get('n') ?? 1000);
// Variants that take one cost away, to see where the time goes: ?css=<rules> adds a style sheet.
if (q.get('css')) document.head.insertAdjacentHTML('beforeend', `<style>${q.get('css')}</style>`);
const nucleo = nucleoGrande(N);
localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));

const mediana = (v: number[]) => (v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]! : 0);

// Every gap between animation frames while the run lasts.
const { huecos, parar } = registrarHuecos();

const largas: number[] = [];
try {
  new PerformanceObserver((l) => l.getEntries().forEach((e) => largas.push(e.duration))).observe({ type: 'longtask', buffered: true });
} catch {
  // Not every web view reports long tasks; the frame gaps still do.
}

async function teclear(campo: HTMLInputElement, valor: string, k: number): Promise<number> {
  const fijar = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  performance.mark(`biblioteca:tecla-${k}:antes`);
  fijar.call(campo, valor);
  campo.dispatchEvent(new Event('input', { bubbles: true }));
  // The deferred cards follow the field; wait until the shelf shows what the filter asks.
  await cuadro();
  await cuadro();
  return performance.measure(`biblioteca:tecla-${k}`, `biblioteca:tecla-${k}:antes`).duration;
}

async function medir() {
  performance.mark('biblioteca:inicio');
  createRoot(document.getElementById('raiz')!).render(
    <StrictMode>
      <ProveedorApp nucleo={nucleo}>
        {/* The application shell's box, which gives the shelf its height and so its own scrolling. */}
        <div className="app">
          <PantallaBiblioteca />
        </div>
      </ProveedorApp>
    </StrictMode>,
  );
  while (!document.querySelector('.ficha-libro')) await cuadro();
  await cuadro();
  const primera = performance.measure('biblioteca:primera', 'biblioteca:inicio').duration;
  await esperar(1000);
  // Gaps while nothing happens: what the machine and the compositor cost alone.
  huecos.length = 0;
  await esperar(1000);
  const quietos = huecos.splice(0);
  largas.length = 0;

  const campo = document.getElementById('filtro') as HTMLInputElement;
  const palabra = 'borges';
  const teclas: { valor: string; ms: number; fichas: number }[] = [];
  const pasos = [...Array.from(palabra, (_, i) => palabra.slice(0, i + 1)), ...Array.from(palabra, (_, i) => palabra.slice(0, palabra.length - 1 - i))];
  // ?vueltas=<n> types and erases the word n times, for more keystrokes in one run.
  const vueltas = Math.max(1, Number(q.get('vueltas') ?? 1));
  for (const [k, valor] of Array.from({ length: vueltas }, () => pasos).flat().entries()) {
    const ms = await teclear(campo, valor, k);
    await esperar(120); // a brisk typist
    teclas.push({ valor, ms, fichas: document.querySelectorAll('.ficha-libro').length });
  }
  const huecosTecleo = huecos.splice(0);
  // What a card costs the page in elements, and how many elements the page holds with the first batch.
  const nodosPorFicha = document.querySelector('.ficha-libro')?.querySelectorAll('*').length ?? 0;
  const nodosTecleo = document.getElementsByTagName('*').length;
  // Scrolling to the end of the shelf, batch after batch, until the last card has come in.
  const estante = document.querySelector('.estante')!;
  const desde = performance.now();
  const quedan = () => document.querySelector('.fichas > :last-child')?.getAttribute('aria-posinset') !== String(N);
  // ?fin=0 leaves this out, for quicker comparisons of the typing alone.
  while (q.get('fin') !== '0' && quedan() && performance.now() - desde < 60_000) {
    estante.scrollTop = estante.scrollHeight;
    await cuadro();
  }
  const todasMs = performance.now() - desde;
  const huecosFinal = huecos.splice(0);
  const nodosAlFinal = document.getElementsByTagName('*').length;
  // The shelf's height on the way up: the same all along when the space left for the rows not drawn is
  // their height.
  const altos: number[] = [estante.scrollHeight];

  // Then back to the top, 400 pixels a frame: the cards above come into view again.
  if (q.get('fin') !== '0') {
    await esperar(500);
    huecos.length = 0;
    const subida = performance.now();
    while (estante.scrollTop > 0 && performance.now() - subida < 30_000) {
      estante.scrollTop = Math.max(0, estante.scrollTop - 400);
      await cuadro();
      altos.push(estante.scrollHeight);
    }
  }
  const huecosSubida = huecos.splice(0);
  parar();
  await fetch('/resultado', {
    method: 'POST',
    body: JSON.stringify({
      entradas: N,
      agente: navigator.userAgent,
      primeraMs: primera,
      hastaElFinalMs: todasMs,
      teclas,
      // Frame gaps while typing, and while scrolling the shelf to its end.
      huecoMaximoMs: Math.max(0, ...huecosTecleo),
      huecoMedianoMs: mediana(huecosTecleo),
      huecoMaximoQuietoMs: Math.max(0, ...quietos),
      huecoMedianoQuietoMs: mediana(quietos),
      huecosSobre50: huecosTecleo.filter((h) => h > 50).length,
      cuadros: huecosTecleo.length,
      huecoMaximoAlFinalMs: Math.max(0, ...huecosFinal),
      huecosSobre50AlFinal: huecosFinal.filter((h) => h > 50).length,
      cuadrosAlFinal: huecosFinal.length,
      nodosPorFicha: nodosPorFicha + 1,
      nodosTecleo,
      nodosAlFinal,
      fichasDibujadas: document.querySelectorAll('.ficha-libro').length,
      huecoMaximoSubiendoMs: Math.max(0, ...huecosSubida),
      huecosSobre50Subiendo: huecosSubida.filter((h) => h > 50).length,
      cuadrosSubiendo: huecosSubida.length,
      altoEstanteMin: Math.min(...altos),
      altoEstanteMax: Math.max(...altos),

      tareasLargas: largas,
      // Each gap of the scroll to the end, to see whether they grow with the cards already there.
      huecosAlFinal: huecosFinal.map(Math.round),
    }),
  });
}

// A failure is reported instead of leaving the run to time out.
const fallo = (e: unknown) =>
  void fetch('/resultado', { method: 'POST', body: JSON.stringify({ error: e instanceof Error ? `${e.message}\n${e.stack}` : String(e) }) });
addEventListener('error', (ev) => fallo(ev.error ?? ev.message));
addEventListener('unhandledrejection', (ev) => fallo(ev.reason));
void medir().catch(fallo);
