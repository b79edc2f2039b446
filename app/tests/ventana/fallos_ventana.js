// Drives the real page for the failures window test (window.__fallos: {caso, lengua, titulo?, aviso?}), once
// the page has started in the language asked (the window's language, which the run stored for it): with
// "carga" the library's first load fails and the screen must show it with a way to try again; with "cita"
// the reference of the citation dialog cannot be made and the dialog and an error notice must say so; with
// "exportar" the reader's BibTeX export is saved where the folder refuses it and the error notice must name
// the file and the cause in the window's language. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('fallos', () => paso, 30000);
  const pedido = window.__fallos;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, falloEn, falla } = conductor;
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
    paso = 'BibTeX';
    (await hasta('la opción BibTeX', () => boton('BibTeX', uno('.menu-flotante') ?? document))).click();
    paso = 'el aviso';
    const aviso = await hasta('el aviso de error', () => uno('.avisos .aviso.error span'), 60000);
    // The words, in the window's language; the system's own text only under them.
    const { texto, detalle } = falloEn(aviso);
    decir({ estado: texto === pedido.aviso && Boolean(detalle) ? 0 : 1, paso, texto, detalle, esperado: pedido.aviso });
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
    const bien = vistos.every((v) => v.texto === pedido.aviso && Boolean(v.detalle));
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
      .then(() => (pedido.caso === 'carga' ? carga() : pedido.caso === 'cita' ? cita() : exportar()))
      .catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
