// Drops a large file on the real page as the web view would and waits for the reader: the file comes from a
// file chooser of the driver's own (answered by the test program), since a page can make a File of a disk
// file only that way; the drop goes through the page's own drop handling and import.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('soltar', () => paso, 180000);
  if (!conductor) return;
  const { decir, hasta, uno } = conductor;

  async function recorrer() {
    paso = 'bienvenida';
    await hasta('la bienvenida de una biblioteca vacía', () => uno('section.bienvenida'));

    paso = 'elegir';
    const entrada = document.createElement('input');
    entrada.type = 'file';
    entrada.style.cssText = 'position:fixed;left:10px;top:10px;width:200px;height:40px;z-index:99999';
    document.body.append(entrada);
    const r = entrada.getBoundingClientRect();
    decir({ pulsar: [r.left + r.width / 2, r.top + r.height / 2] });
    const fichero = await hasta('el fichero elegido', () => entrada.files?.[0]);
    entrada.remove();

    paso = 'soltar';
    decir({ medir: 'antes' });
    const datos = new DataTransfer();
    datos.items.add(fichero);
    for (const tipo of ['dragenter', 'dragover', 'drop']) {
      document.body.dispatchEvent(new DragEvent(tipo, { dataTransfer: datos, bubbles: true, cancelable: true }));
    }
    // One document imported: the page goes to the reader.
    await hasta('la ruta del lector', () => location.hash.startsWith('#/leer/'));
    return { nombre: fichero.name, bytes: fichero.size, id: decodeURIComponent(location.hash.split('/')[2]) };
  }

  recorrer().then(
    (r) => decir({ estado: 0, mensaje: 'fichero soltado', ...r }),
    (e) => decir({ estado: 1, mensaje: String(e?.message ?? e), paso }),
  );
})();
