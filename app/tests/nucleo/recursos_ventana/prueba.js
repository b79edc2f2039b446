// Loads a facsimile of an imported document through the `tolm` scheme, as the reader does, and reports
// through the window test hook whether it loaded with the size of the stored image.
const informe = window.webkit.messageHandlers.prueba;
const nucleo = window.__nerith;

const cargar = (uri) => new Promise((resolver) => {
  const imagen = new Image();
  imagen.onload = () => resolver({ ancho: imagen.naturalWidth, alto: imagen.naturalHeight });
  imagen.onerror = () => resolver({ error: uri });
  imagen.src = uri;
  document.body.append(imagen);
});

(async () => {
  const fallos = [];
  try {
    const doc = await nucleo.invocar('documento_prueba', {});
    // The page's address of a blob, and the same with the key's "/" left plain.
    const direcciones = [
      nucleo.convertirRuta(`${doc.id}/${encodeURIComponent(doc.clave)}`),
      `tolm://localhost/${doc.id}/${doc.clave}`,
    ];
    for (const uri of direcciones) {
      const r = await cargar(uri);
      if (r.ancho !== doc.ancho || r.alto !== doc.alto) fallos.push(`${uri}: ${JSON.stringify(r)}`);
    }
    const ausente = await cargar(nucleo.convertirRuta(`${doc.id}/${encodeURIComponent('img/nada.png')}`));
    if (!ausente.error) fallos.push(`una clave que no existe cargó: ${JSON.stringify(ausente)}`);
  } catch (error) {
    fallos.push(String(error?.stack ?? error));
  }
  document.getElementById('estado').textContent = fallos.length ? 'Fallos.' : 'Facsímil cargado.';
  informe.postMessage(JSON.stringify({ estado: fallos.length ? 1 : 0, mensaje: fallos.join('\n') || 'facsímil cargado' }));
})();
