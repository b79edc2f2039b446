// The page's side of the long shelf's window test: with a library of many documents, scrolls the shelf to
// its end as a user would (until the last card has come in), then back to the top a few hundred pixels a
// frame, and checks on every frame that the cards drawn cover the view and that the shelf keeps its height
// (the space kept for the rows not drawn is theirs); then pages down with the keyboard from the first card
// well past it. Ends in the middle of the shelf for the picture and reports through the test hook, with
// the frame gaps seen (reported, not judged).
import { aTiempo, cuadro, esperar, hasta, registrarHuecos } from './esperas';
import { pulsar, type Manejador } from './programa';

export interface PedidoEstante {
  /** How many documents the library holds. */
  documentos: number;
}

const posicion = (e: Element | null | undefined) => Number(e?.getAttribute('aria-posinset') ?? 0);

export async function comprobarEstante(pedido: PedidoEstante, informe: Manejador): Promise<void> {
  const fallos: string[] = [];
  const responder = (extra: Record<string, unknown>) =>
    informe.postMessage(JSON.stringify({ estado: fallos.length ? 1 : 0, mensaje: fallos.length ? fallos.join('; ') : 'estante recorrido', ...extra }));
  const estante = await hasta(() => document.querySelector<HTMLElement>('main.estante'), 15000);
  const rejilla = await hasta(() => document.querySelector<HTMLElement>('.estante .fichas'), 15000);
  if (!estante || !rejilla) {
    fallos.push('la biblioteca no se mostró');
    return responder({});
  }
  await aTiempo('las fuentes', document.fonts.ready);
  const cartas = () => rejilla.querySelectorAll<HTMLElement>('.ficha-libro');
  const total = Number(cartas()[0]?.getAttribute('aria-setsize') ?? 0);
  if (total !== pedido.documentos) fallos.push(`la biblioteca dice ${total} documentos, no ${pedido.documentos}`);

  // Every gap between animation frames while the shelf moves.
  const { huecos, parar } = registrarHuecos();

  // Down: to the end of what has come in, frame after frame, until the last card is there.
  let dibujadasMax = 0;
  const bajada = performance.now();
  while (posicion(cartas()[cartas().length - 1]) !== total && performance.now() - bajada < 40000) {
    estante.scrollTop = estante.scrollHeight;
    await cuadro();
    dibujadasMax = Math.max(dibujadasMax, cartas().length);
  }
  const bajadaMs = performance.now() - bajada;
  if (posicion(cartas()[cartas().length - 1]) !== total) fallos.push('la última ficha no llegó');
  await esperar(300);
  const alto = estante.scrollHeight;

  // Up: 300 pixels a frame. The view must always be covered by the cards drawn, and the shelf's height
  // must not change.
  let descubiertos = 0;
  let cambiosDeAlto = 0;
  const vista = estante.getBoundingClientRect();
  while (estante.scrollTop > 0) {
    estante.scrollTop = Math.max(0, estante.scrollTop - 300);
    await cuadro();
    await cuadro();
    const c = cartas();
    dibujadasMax = Math.max(dibujadasMax, c.length);
    if (Math.abs(estante.scrollHeight - alto) > 1) cambiosDeAlto += 1;
    const primera = c[0]?.getBoundingClientRect();
    const ultima = c[c.length - 1]?.getBoundingClientRect();
    const cubreArriba = !!primera && (posicion(c[0]) === 1 || primera.top <= vista.top);
    const cubreAbajo = !!ultima && (posicion(c[c.length - 1]) === total || ultima.bottom >= vista.bottom);
    if (!cubreArriba || !cubreAbajo) descubiertos += 1;
  }
  if (descubiertos) fallos.push(`${descubiertos} cuadros con parte de la vista sin fichas`);
  if (cambiosDeAlto) fallos.push(`el estante cambió de alto en ${cambiosDeAlto} cuadros`);
  if (dibujadasMax >= total) fallos.push(`se dibujaron las ${dibujadasMax} fichas a la vez`);

  // The keyboard, where the program delivers keys: from the first card, Page Down pages the shelf, also once
  // that card has been left out (the focus then stays with the shelf, not the page's body).
  const paginas: number[] = [];
  if (window.webkit?.messageHandlers?.pulsar) {
    cartas()[0]?.focus();
    for (let i = 0; i < 6; i++) {
      const antes = estante.scrollTop;
      pulsar({ tecla: 'Page_Down' });
      // Keyboard scrolling may glide: wait until the shelf has moved and come to rest.
      await hasta(() => estante.scrollTop !== antes, 3000);
      let quieto = -1;
      while (estante.scrollTop !== quieto) {
        quieto = estante.scrollTop;
        await esperar(100);
      }
      paginas.push(Math.round(estante.scrollTop));
    }
    const subidas = paginas.filter((y, i) => y > (paginas[i - 1] ?? 0)).length;
    if (subidas !== paginas.length) fallos.push(`Av Pág movió el estante ${subidas} de ${paginas.length} veces: ${paginas.join(', ')}`);
    if (posicion(cartas()[0]) === 1) fallos.push('la primera ficha seguía dibujada tras seis páginas');
    if (document.activeElement !== estante) fallos.push(`el foco quedó en ${document.activeElement?.tagName ?? 'nada'}`);
  }

  // The middle of the shelf, settled, for the picture.
  estante.scrollTop = (alto - estante.clientHeight) / 2;
  await esperar(1200);
  parar();
  const enMedio = [...cartas()].filter((c) => {
    const r = c.getBoundingClientRect();
    return r.bottom > vista.top && r.top < vista.bottom;
  });
  if (!enMedio.length || posicion(enMedio[0]) <= 1) fallos.push('no hay fichas en medio del estante');
  responder({
    documentos: total,
    columnas: getComputedStyle(rejilla).gridTemplateColumns.split(' ').length,
    dibujadasMax,
    altoEstante: alto,
    bajadaMs: Math.round(bajadaMs),
    enVista: enMedio.map(posicion),
    paginas,
    huecoMaximoMs: Math.round(Math.max(0, ...huecos)),
    huecosSobre50: huecos.filter((h) => h > 50).length,
    cuadros: huecos.length,
  });
}
