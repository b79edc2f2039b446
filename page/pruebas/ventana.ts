// The page's half of the window tests, built apart from the page (the program never holds it) and run in the
// page by the window in its test mode, which names its file (TOLM_PRUEBA_PAGINA): once the page has started,
// it checks what the window shows, or runs the test the test program asked for through local storage
// ("tolm-prueba:<name>": the reader, the panels, the media player, the long shelf), and reports through the
// "prueba" message handler, which the program registers only in that mode.
import { comprobarEstante } from './estante';
import { aTiempo, cuadro, esperar, hasta } from './esperas';
import { comprobarLector } from './lector';
import { comprobarMedio } from './medio';
import { comprobarPaneles } from './paneles';
import { informe, type Manejador } from './programa';
import { aSvg } from '../src/drawings/boceto';
import * as balanza from '../src/drawings/balanza';
import * as bienvenida from '../src/drawings/bienvenida';
import * as borron from '../src/drawings/borron';
import * as icono from '../src/drawings/icono';
import * as lupa from '../src/drawings/lupa';
import * as manicula from '../src/drawings/manicula';
import * as margen from '../src/drawings/margen';
import * as matrioskas from '../src/drawings/matrioskas';
import { MARCA_INICIO } from '../src/frame/marcas';

declare global {
  interface Window {
    __guionEnLinea?: boolean;
  }
}

// An inline script must be refused by the page's security policy, with a violation reported.
async function politicaRechazaEnLinea(): Promise<boolean> {
  let violacion = false;
  const oir = (e: SecurityPolicyViolationEvent) => {
    if (e.violatedDirective.startsWith('script-src')) violacion = true;
  };
  document.addEventListener('securitypolicyviolation', oir);
  const guion = document.createElement('script');
  guion.textContent = 'window.__guionEnLinea = true;';
  document.head.append(guion);
  await hasta(() => violacion, 5000);
  document.removeEventListener('securitypolicyviolation', oir);
  guion.remove();
  return violacion && !window.__guionEnLinea;
}

// When the entry module began, in milliseconds since the epoch (0 without its mark).
function inicioModulo(): number {
  const marca = performance.getEntriesByName(MARCA_INICIO)[0];
  return marca ? performance.timeOrigin + marca.startTime : 0;
}

// Lays every illustration and the icon over the window, drawn whole, for the picture of the window test.
async function mostrarDibujos(): Promise<void> {
  const modulos = [bienvenida, manicula, borron, balanza, lupa, matrioskas, margen, icono];
  const dibujos = modulos.flatMap((m) => Object.values(m).filter((v) => typeof v === 'object' && v && 'elementos' in v));
  const galeria = document.createElement('div');
  galeria.setAttribute('style', 'position:fixed;inset:0;z-index:999;background:var(--papel);display:grid;' +
    'grid-template-columns:repeat(4,1fr);gap:12px;padding:16px;align-items:center;overflow:hidden');
  const lengua = document.documentElement.lang === 'en' ? 'en' : 'es';
  dibujos.forEach((d, i) => {
    const celda = document.createElement('div');
    celda.className = 'boceto';
    celda.innerHTML = aSvg(d as Parameters<typeof aSvg>[0], { lengua, sufijo: `g${i}` });
    celda.querySelector('svg')?.classList.add('visto');
    galeria.append(celda);
  });
  document.body.append(galeria);
  await aTiempo('las fuentes de los dibujos', document.fonts.ready);
  await esperar(4500); // every stroke drawn
}

/** Checks the window and reports {estado, mensaje, …}; `arrancada` says whether the start-up succeeded. */
async function comprobarVentana(arrancada: boolean, informe: Manejador): Promise<void> {
  // A test of the program may name a library document (or a recording, or a library size) to check instead.
  const pedido = (clave: string) => {
    const texto = arrancada ? localStorage.getItem(`tolm-prueba:${clave}`) : null;
    return texto ? JSON.parse(texto) : null;
  };
  const lector = pedido('lector');
  if (lector) return comprobarLector(lector, informe);
  const buscarYPreguntar = pedido('paneles');
  if (buscarYPreguntar) return comprobarPaneles(buscarYPreguntar, informe);
  const medio = pedido('medio');
  if (medio) return comprobarMedio(medio, informe);
  const estante = pedido('estante');
  if (estante) return comprobarEstante(estante, informe);
  const fallos: string[] = [];
  const raiz = document.getElementById('raiz');
  // The screen is ready once the library has answered, or files given at launch were opened (or the
  // start-up failure is shown).
  await hasta(
    () => !arrancada || document.getElementById('contenido') !== null || location.hash.startsWith('#/leer/'),
    10000,
  );
  await aTiempo('las fuentes', document.fonts.ready);
  await cuadro();
  await cuadro();
  await esperar(1500); // the cards' entry animation

  if (!(await politicaRechazaEnLinea())) fallos.push('un guion en línea no fue rechazado');
  if (location.origin !== 'nerith://main') fallos.push(`origen inesperado ${location.origin}`);
  if (document.title !== 'Nerith TOLM · TOLM Reader') fallos.push(`título inesperado ${document.title}`);
  if (typeof crypto.randomUUID !== 'function' || !navigator.clipboard) {
    fallos.push('faltan crypto.randomUUID o el portapapeles: el origen no es seguro');
  }
  if (!raiz || raiz.childElementCount === 0) fallos.push('la raíz está vacía');
  const html = document.documentElement;
  const oscuro = html.classList.contains('oscuro');
  const fondo = getComputedStyle(document.body).backgroundColor;
  const esperado = oscuro ? 'rgb(31, 23, 18)' : 'rgb(245, 240, 232)';
  if (fondo !== esperado) fallos.push(`el fondo es ${fondo}, no ${esperado}`);
  const biblioteca = document.querySelector('.biblioteca');
  const paneles = biblioteca
    ? [...biblioteca.children].filter((h) => getComputedStyle(h).display !== 'none').length
    : 0;
  if (localStorage.getItem('tolm-prueba:dibujos') === '1') await mostrarDibujos();
  const mensaje = fallos.length
    ? fallos.join('; ')
    : arrancada
      ? 'interfaz dibujada'
      : `arranque fallido: ${raiz?.textContent ?? ''}`;
  informe.postMessage(
    JSON.stringify({
      estado: fallos.length ? 1 : 0,
      mensaje,
      ancho: innerWidth,
      alto: innerHeight,
      oscuro,
      anima: html.classList.contains('anima'),
      paneles,
      inicioModulo: inicioModulo(),
      plataforma: (window.__tolm as { plataforma?: string } | undefined)?.plataforma ?? null,
      ruta: location.hash,
    }),
  );
}

// The page says on its document element when its start-up is over and how it went: "hecho" or "fallido".
// The program's watchdog ends a run whose page never gets there.
function arranque(): Promise<string> {
  return new Promise((resolver) => {
    const mirar = () => {
      const estado = document.documentElement.dataset.arranque;
      if (!estado) return;
      observador.disconnect();
      resolver(estado);
    };
    const observador = new MutationObserver(mirar);
    observador.observe(document.documentElement, { attributes: true, attributeFilter: ['data-arranque'] });
    mirar();
  });
}

const manejador = informe();
// A check that fails on the way (a wait that ran out) reports its failure, the step named, rather than nothing.
if (manejador && window.top === window) {
  void arranque()
    .then((estado) => comprobarVentana(estado === 'hecho', manejador))
    .catch((e: unknown) => manejador.postMessage(JSON.stringify({ estado: 1, mensaje: e instanceof Error ? e.message : String(e) })));
}
