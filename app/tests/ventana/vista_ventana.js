// Drives the real page through the ends of its view (window.__vista: {id, lengua}) and reports through the
// "vista" message handler. The driver runs again in each page the program loads; the test program tells it
// which run it is in ({"fase"}: how many times the view ended so far). Run 0 opens the document at unit 5,
// keeps what it shows and has the web process killed; run 1 finds the same document at the same unit with
// the notice that the view was restarted (in the interface's language) and an address without the restart
// mark, then has the web process killed again at once; run 2 (the window asked, and the test program
// answered "load again") finds the same once more and checks the question's texts. The last record (with
// "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('vista', () => paso, 20000);
  const pedido = window.__vista;
  if (!conductor || !pedido) return;
  const { decir, pedir, hasta, uno, todos, comprobar } = conductor;
  const en = pedido.lengua === 'en';
  const hoja = () => uno('.capa-texto .hoja');
  const avisos = () => todos('.avisos .aviso span').map((s) => s.textContent);
  const AVISO = en
    ? 'The view stopped and was opened again where you were. What you saved is still there; a note you were typing may have been lost.'
    : 'La vista se detuvo y se ha vuelto a abrir donde estabas. Lo guardado sigue ahí; una nota que estuvieras escribiendo puede haberse perdido.';
  const PREGUNTA = en
    ? { titulo: 'The view has stopped again', botones: ['Quit', 'Load the view again'] }
    : { titulo: 'La vista se ha vuelto a detener', botones: ['Salir', 'Volver a cargar la vista'] };
  const direccion = `#/leer/${pedido.id}/5`;

  // What the reader shows: the address, the unit's id and the document's title.
  const lectura = () => ({ direccion: location.hash, unidad: hoja() && hoja().dataset.unidad, titulo: uno('.titulo-doc') && uno('.titulo-doc').textContent });

  async function abrir() {
    paso = 'abrir';
    await hasta('el arranque', () => document.documentElement.dataset.arranque === 'hecho');
    location.hash = direccion;
    await hasta('la unidad 5', () => hoja() && uno('.titulo-doc') && location.hash === direccion);
    const visto = lectura();
    await pedir({ guardar: visto });
    decir({ paso, ...visto });
    paso = 'matar';
    decir({ matar: true });
  }

  // The page that came back: the same reading, the notice once, and no mark left in the address.
  async function vuelta(antes, fase) {
    paso = `vuelta ${fase}`;
    await hasta('el arranque', () => document.documentElement.dataset.arranque === 'hecho');
    await hasta(`el lector (en ${location.href})`, () => hoja() && uno('.titulo-doc'));
    const ahora = lectura();
    comprobar(JSON.stringify(ahora) === JSON.stringify(antes), `volvió a ${JSON.stringify(ahora)}, no a ${JSON.stringify(antes)}`);
    await hasta('el aviso de la vista reiniciada', () => avisos().includes(AVISO));
    comprobar(avisos().filter((a) => a === AVISO).length === 1, `avisos: ${JSON.stringify(avisos())}`);
    comprobar(!location.search.includes('vista-reiniciada'), `la dirección guarda la marca: ${location.search}`);
    comprobar(document.documentElement.lang === pedido.lengua, `la página habla ${document.documentElement.lang}`);
    decir({ paso, ...ahora, busqueda: location.search });
  }

  (async () => {
    try {
      const { fase, memoria, pregunta } = await pedir({ fase: true });
      if (fase === 0) return await abrir();
      await vuelta(memoria, fase);
      if (fase === 1) {
        paso = 'matar otra vez';
        decir({ matar: true });
        return;
      }
      paso = 'pregunta';
      comprobar(pregunta && pregunta.titulo === PREGUNTA.titulo, `la ventana preguntó ${JSON.stringify(pregunta)}`);
      comprobar(JSON.stringify(pregunta.botones) === JSON.stringify(PREGUNTA.botones), `botones ${JSON.stringify(pregunta.botones)}`);
      comprobar(pregunta.detalle.includes(en ? 'may have been lost' : 'puede haberse perdido'), `detalle «${pregunta.detalle}»`);
      decir({ estado: 0, mensaje: 'la vista volvió', fases: fase, pregunta });
    } catch (e) {
      decir({ estado: 1, mensaje: String(e && e.message ? e.message : e), paso });
    }
  })();
})();
