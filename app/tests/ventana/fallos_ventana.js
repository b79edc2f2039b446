// Drives the real page for the failures window test (window.__fallos: {caso, lengua, titulo?, aviso?…}), once
// the page has started in the language asked (the window's language, which the run stored for it): with
// "carga" the library's first load fails and the screen must show it with a way to try again; with "cita"
// the reference of the citation dialog cannot be made and the dialog and an error notice must say so; with
// "exportar" the reader's export menu option `opcion` saves where the save fails and the error notice must
// name the file and the cause in the window's language; with "busqueda" a library search whose one document
// cannot be read must say that the search could not be made there, and neither that nothing matches nor how
// many results it found; with "ruta_larga" the document given at launch, whose path is too long, must be
// refused by a notice whose words give the cause and whose detail is the path shortened, its file's name
// whole. Each failure is told once: words that the page gives itself have no program's text under them. The
// last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('fallos', () => paso, 30000);
  const pedido = window.__fallos;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, falloEn, falla, escribir, esperar } = conductor;
  const boton = (etiqueta, dentro = document) =>
    todos('button', dentro).find((b) => b.getAttribute('aria-label') === etiqueta || b.textContent.trim() === etiqueta);

  async function carga() {
    paso = 'el estado de error';
    const vista = await hasta('el fallo de la biblioteca', () => uno('.estante [role=alert]'));
    const textos = todos('p', vista).map((p) => falloEn(p).texto);
    const reintentar = uno('button', vista)?.textContent ?? null;
    const cargando = Boolean(uno('.vacio[role=status]'));
    const bien = textos[0] === pedido.titulo && reintentar === pedido.reintentar && !cargando;
    decir({ estado: bien ? 0 : 1, paso, textos, reintentar, cargando });
  }

  async function exportar() {
    paso = 'el lector';
    const menu = await hasta('el menú de exportar', () => boton(pedido.exportar));
    menu.click();
    paso = pedido.opcion;
    (await hasta(`la opción ${pedido.opcion}`, () => boton(pedido.opcion, uno('.menu-flotante') ?? document))).click();
    paso = 'el aviso';
    const aviso = await hasta('el aviso de error', () => uno('.avisos .aviso.error span'), 60000);
    // The words, in the window's language, said once: the cause they give is not said again under them.
    const { texto, detalle } = falloEn(aviso);
    // The notice fades in: a picture of the run (TOLM_CAPTURA) then shows it whole.
    await esperar(800);
    decir({ estado: texto === pedido.aviso && detalle === null ? 0 : 1, paso, texto, detalle, esperado: pedido.aviso });
  }

  async function busqueda() {
    paso = 'la biblioteca';
    const campo = await hasta('el campo de búsqueda', () => uno('#q-biblioteca'));
    escribir(campo, pedido.consulta);
    boton(pedido.buscar, campo.form).click();
    paso = 'la respuesta';
    const panel = await hasta('el panel de búsqueda', () => uno('aside.panel .panel-cuerpo'));
    const aviso = await hasta('el aviso de la búsqueda', () => uno('.aviso-busqueda', panel), 60000);
    await hasta('el final de la búsqueda', () => panel.getAttribute('aria-busy') !== 'true');
    const texto = aviso.textContent;
    const cuerpo = panel.textContent;
    // Nothing was searched: no "nothing matches", no drawing of an empty result, no count of results.
    const vacio = Boolean(uno('.vacio', panel)) || cuerpo.includes(pedido.nada);
    const cuenta = uno('.susurro', panel)?.textContent ?? null;
    const bien = texto === pedido.aviso && aviso.getAttribute('role') === 'alert' && !vacio && cuenta === null;
    decir({ estado: bien ? 0 : 1, paso, texto, esperado: pedido.aviso, vacio, cuenta });
  }

  async function rutaLarga() {
    paso = 'el aviso';
    const aviso = await hasta('el aviso de error', () => uno('.avisos .aviso.error span'), 60000);
    const { texto, detalle } = falloEn(aviso);
    // The path under the words, cut in its middle: its start and its file's name whole, never the program's
    // English sentence that holds it whole.
    const ruta = pedido.ruta;
    const nombre = ruta.slice(ruta.lastIndexOf('/'));
    const corta =
      detalle !== null &&
      detalle.includes('…') &&
      detalle.startsWith(ruta.slice(0, 12)) &&
      detalle.endsWith(nombre) &&
      [...detalle].length < [...ruta].length / 4;
    decir({ estado: texto === pedido.aviso && corta ? 0 : 1, paso, texto, detalle, esperado: pedido.aviso });
  }

  async function cita() {
    paso = 'el lector';
    (await hasta('el menú de exportar', () => boton(pedido.exportar))).click();
    paso = 'la referencia';
    const opcion = await hasta('la opción de la referencia', () =>
      todos('[role=menuitem]', uno('.menu-flotante') ?? document).find((b) => b.textContent.trim() === pedido.referencia),
    );
    opcion.click();
    paso = 'el diálogo';
    const enDialogo = await hasta('el fallo en el diálogo', () => uno('dialog[open] section [role=alert]'), 60000);
    paso = 'el aviso';
    const aviso = await hasta('el aviso de error', () => uno('.avisos .aviso.error span'), 60000);
    const vistos = [falloEn(enDialogo), falloEn(aviso)];
    const bien = vistos.every((v) => v.texto === pedido.aviso && v.detalle === null);
    decir({ estado: bien ? 0 : 1, paso, vistos, esperado: pedido.aviso });
  }

  // The page started, in the language the run stored for it: a page in another one fails here, saying so.
  async function enSuLengua() {
    paso = 'el arranque';
    await hasta('el arranque de la página', () => document.documentElement.dataset.arranque === 'hecho');
    paso = 'la lengua';
    await hasta(`la página en «${pedido.lengua}»`, () => document.documentElement.lang === pedido.lengua, 5000).catch((e) =>
      falla(`la página está en «${document.documentElement.lang}» (${e.message})`),
    );
  }

  const correr = () =>
    enSuLengua()
      .then(() => ({ carga, cita, exportar, busqueda, ruta_larga: rutaLarga })[pedido.caso]())
      .catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
