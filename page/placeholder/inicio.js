// Start script of the placeholder page. When the program runs its window test, it reports what the page
// sees through the "prueba" message handler, which exists only in that mode.
const estado = document.getElementById('estado');
estado.textContent = 'Lector listo.';

const informe = window.webkit?.messageHandlers?.prueba;
if (informe) {
  const fallos = [];
  if (window.__guionEnLinea) fallos.push('un guion en línea se ejecutó');
  if (location.origin !== 'nerith://main') fallos.push(`origen inesperado ${location.origin}`);
  if (document.title !== 'Nerith TOLM') fallos.push(`título inesperado ${document.title}`);
  if (window.innerWidth !== 1320 || window.innerHeight !== 860) {
    fallos.push(`tamaño inesperado ${window.innerWidth}x${window.innerHeight}`);
  }
  const fondo = getComputedStyle(document.body).backgroundColor;
  if (fondo !== 'rgb(245, 240, 232)') fallos.push(`la hoja de estilo no se aplicó (${fondo})`);
  informe.postMessage(JSON.stringify({ estado: fallos.length ? 1 : 0, mensaje: fallos.join('; ') || 'página lista' }));
}
