// Drives the real page for the failures window test (window.__fallos: {caso, titulo?, aviso?}): with
// "carga" the library's first load fails and the screen must show it with a way to try again; with
// "exportar" the reader's BibTeX export is saved where the folder refuses it and the error notice must name
// the file and the cause in the window's language. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('fallos', () => paso, 30000);
  const pedido = window.__fallos;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos } = conductor;
  const boton = (etiqueta, dentro = document) =>
    todos('button', dentro).find((b) => b.getAttribute('aria-label') === etiqueta || b.textContent.trim() === etiqueta);

  async function carga() {
    paso = 'el estado de error';
    const vista = await hasta('el fallo de la biblioteca', () => uno('.estante [role=alert]'));
    const textos = todos('p', vista).map((p) => p.textContent);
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
    const texto = aviso.textContent;
    decir({ estado: texto === pedido.aviso ? 0 : 1, paso, texto, esperado: pedido.aviso });
  }

  const correr = () =>
    (pedido.caso === 'carga' ? carga() : exportar()).catch((e) => decir({ estado: 1, paso, error: String((e && e.message) || e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
