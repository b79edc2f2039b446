// Drives the real page for the window test of a document's file changed on disk (window.__fichero_cambiado:
// the entry id, the words of the failure and of the error page's buttons in the window's language, the new
// document's units): with the reader on the document's first unit, asks the test program to put another
// document in the file's place, turns the page with the user's key, reads the error page the reader stops
// on (its words alone, in the window's language, with no text of the program's under them), and clicks its
// "import again" button as a user does: the reader must then show the new document under
// its new entry. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('fichero_cambiado', () => paso, 30000);
  const pedido = window.__fichero_cambiado;
  if (!conductor || !pedido) return;
  const { decir, pedir, esperar, hasta, uno, todos, pulsarDeVerdad, tecla, falloEn, comprobar } = conductor;
  const hoja = () => uno('.capa-texto .hoja');
  const total = () => uno('.barra .total')?.textContent ?? '';
  const errorMostrado = () => uno('main#contenido.vacio');

  async function recorrer() {
    paso = 'el documento';
    await hasta('la primera unidad', () => hoja());
    const antes = total();
    comprobar(antes === '1/4', `el lector muestra ${antes}, no 1/4`);

    paso = 'el fichero cambiado';
    const respuesta = await pedir({ cambiar: true });
    comprobar(respuesta.cambiado, 'el programa de prueba no pudo poner el otro documento');
    // The user's key, with the focus on no field: the next unit's passages are asked for and refused.
    document.activeElement?.blur?.();
    tecla('Right');
    const main = await hasta('la página de error', errorMostrado);
    const visto = falloEn(await hasta('las palabras del fallo', () => uno('p', main)));
    const botones = todos('button', main).map((b) => b.textContent.trim());
    comprobar(visto.texto === pedido.texto, `el fallo dice «${visto.texto}»`);
    // Said once, in the window's language: the program's own sentence (Spanish) is not said again under it.
    comprobar(visto.detalle === null, `con el texto del programa debajo: «${visto.detalle}»`);
    comprobar(JSON.stringify(botones) === JSON.stringify(pedido.botones), `los botones son ${JSON.stringify(botones)}`);
    decir({ paso, visto, botones });

    paso = 'importar de nuevo';
    await esperar(200);
    pulsarDeVerdad(todos('button', main).find((b) => b.textContent.trim() === pedido.botones[0]));
    await hasta('el documento nuevo', () => !errorMostrado() && hoja() && total().endsWith(`/${pedido.unidades}`));
    const direccion = decodeURIComponent(location.hash);
    comprobar(direccion.startsWith(`#/leer/${respuesta.id}`), `la dirección es ${direccion}, no la entrada nueva`);
    return { estado: 0, paso, direccion, total: total() };
  }

  const correr = () => recorrer().then(decir, (e) => decir({ estado: 1, paso, error: String(e?.message ?? e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
