// Drives the real page for the window test of a document that another program holds a lease on
// (window.__arriendo: the words of the failure, of the waiting line and of the error page's buttons in the
// window's language, the document's units): the reader, opened on the document as the page starts, must stop
// within ten seconds (far below the system's lease-break time, 45 s as a rule, which it used to spend on
// "Loading…") on the error page that says another program is using the file, in the window's language alone,
// with its buttons and the line saying it will open by itself. The test program then has the holder let go, which
// takes its lease back at once, should the file be free; the reader must show the document by itself all the
// same. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('arriendo', () => paso, 30000);
  const pedido = window.__arriendo;
  if (!conductor || !pedido) return;
  const { decir, pedir, hasta, uno, todos, falloEn, comprobar } = conductor;
  const hoja = () => uno('.capa-texto .hoja');
  const total = () => uno('.barra .total')?.textContent ?? '';
  const errorMostrado = () => uno('main#contenido.vacio');

  async function recorrer() {
    paso = 'el fichero en uso';
    const desde = performance.now();
    const main = await hasta('la página de error', errorMostrado, 10000);
    const ms = Math.round(performance.now() - desde);
    const visto = falloEn(await hasta('las palabras del fallo', () => uno('p', main)));
    const espera = uno('p[role="status"]', main)?.textContent ?? null;
    const botones = todos('button', main).map((b) => b.textContent.trim());
    comprobar(visto.texto === pedido.texto, `el fallo dice «${visto.texto}»`);
    comprobar(visto.detalle === null, `con el texto del programa debajo: «${visto.detalle}»`);
    comprobar(espera === pedido.espera, `la espera dice «${espera}»`);
    comprobar(JSON.stringify(botones) === JSON.stringify(pedido.botones), `los botones son ${JSON.stringify(botones)}`);
    decir({ paso, ms, visto, espera, botones });

    paso = 'el fichero libre';
    const respuesta = await pedir({ soltar: true });
    comprobar(respuesta.soltado, 'el programa de prueba no pudo hacer soltar al titular');
    const soltado = performance.now();
    await hasta('el documento', () => !errorMostrado() && hoja() && total() === `1/${pedido.unidades}`);
    return { estado: 0, paso, ms, abierto_ms: Math.round(performance.now() - soltado), total: total() };
  }

  const correr = () => recorrer().then(decir, (e) => decir({ estado: 1, paso, error: String(e?.message ?? e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
