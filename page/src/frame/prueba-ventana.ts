// The page's side of the program's window test: checks what the window shows and reports it through the
// "prueba" message handler, which the program registers only in that mode.

declare global {
  interface Window {
    webkit?: { messageHandlers?: { prueba?: { postMessage(texto: string): void } } };
    __guionEnLinea?: boolean;
  }
}

const esperar = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const cuadro = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

async function hasta(condicion: () => boolean, ms: number): Promise<boolean> {
  const fin = performance.now() + ms;
  while (!condicion()) {
    if (performance.now() > fin) return false;
    await esperar(50);
  }
  return true;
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
  const marca = performance.getEntriesByName('tolm:inicio')[0];
  return marca ? performance.timeOrigin + marca.startTime : 0;
}

// Lays every illustration and the icon over the window, drawn whole, for the picture of the window test.
async function mostrarDibujos(): Promise<void> {
  const [{ aSvg }, ...modulos] = await Promise.all([
    import('../drawings/boceto'),
    import('../drawings/bienvenida'),
    import('../drawings/manicula'),
    import('../drawings/borron'),
    import('../drawings/balanza'),
    import('../drawings/lupa'),
    import('../drawings/matrioskas'),
    import('../drawings/margen'),
    import('../drawings/icono'),
  ]);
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
  await document.fonts.ready;
  await esperar(4500); // every stroke drawn
}

/** Checks the window and reports {estado, mensaje, …}; `arrancada` says whether the start-up succeeded. */
export async function comprobarVentana(arrancada: boolean): Promise<void> {
  const informe = window.webkit?.messageHandlers?.prueba;
  if (!informe) return;
  // The reader's window test names a library document to page through instead.
  const lector = localStorage.getItem('tolm-prueba:lector');
  if (lector && arrancada) {
    const { comprobarLector } = await import('../reader/prueba-lector');
    return comprobarLector(JSON.parse(lector), informe);
  }
  // The panels' window test names a library document to search and ask instead.
  const pedidoPaneles = localStorage.getItem('tolm-prueba:paneles');
  if (pedidoPaneles && arrancada) {
    const { comprobarPaneles } = await import('../panels/prueba-paneles');
    return comprobarPaneles(JSON.parse(pedidoPaneles), informe);
  }
  // The media player's window test names a recording to play instead.
  const medio = localStorage.getItem('tolm-prueba:medio');
  if (medio && arrancada) {
    const { comprobarMedio } = await import('../reader/prueba-medio');
    return comprobarMedio(JSON.parse(medio), informe);
  }
  // The long shelf's window test scrolls a library of many documents instead.
  const estante = localStorage.getItem('tolm-prueba:estante');
  if (estante && arrancada) {
    const { comprobarEstante } = await import('../library/prueba-estante');
    return comprobarEstante(JSON.parse(estante), informe);
  }
  const fallos: string[] = [];
  const raiz = document.getElementById('raiz');
  // The screen is ready once the library has answered, or files given at launch were opened (or the
  // start-up failure is shown).
  await hasta(
    () => !arrancada || document.getElementById('contenido') !== null || location.hash.startsWith('#/leer/'),
    10000,
  );
  await document.fonts.ready;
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
