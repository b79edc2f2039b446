// Drives the real page for the window test of exports saved onto files that another program holds
// (window.__exportar_en_uso: the page's labels and the words of the notice each file's save must post, in the
// window's language, and the bytes the held files start with). With the user's own clicks, every export of the
// reader's export menu and both of the document panel's annotations tab are saved onto held files, then the
// notes' Markdown again from the menu of a window 800 pixels wide; the test program answers the native save
// dialog with the file named ({"destino"}). Each save must be told at once by
// one error notice, in the window's language alone, with no program's text under it; the menu is closed and the
// panel stays on its tab. Once the holders let go ({"soltar"}), the notes' export from the menu must write
// "notas.md", with no notice. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('exportar_en_uso', () => paso, 30000);
  const pedido = window.__exportar_en_uso;
  if (!conductor || !pedido) return;
  const { decir, pedir, hasta, uno, todos, boton, falloEn, comprobar, pulsarDeVerdad, esperar, anchoDeVentana } = conductor;
  const { textos, avisos } = pedido;
  const errores = () => todos('.avisos .aviso.error');

  // The reader's export menu, opened with the user's click, and its item `etiqueta` clicked.
  async function desdeElMenu(etiqueta) {
    pulsarDeVerdad(await hasta('el botón del menú', () => boton(textos.exportar, uno('.barra') ?? document)));
    const menu = await hasta('el menú', () => uno('.menu-flotante'));
    pulsarDeVerdad(await hasta(`«${etiqueta}» en el menú`, () => boton(etiqueta, menu)));
  }

  // The one error notice that an export onto a held file must post: its words and that it is the only one,
  // still alone a moment later (said once). It is then closed, as a user does.
  async function avisoUnico(esperado) {
    const aviso = await hasta('el aviso de error', () => errores()[0], 15000);
    const visto = falloEn(aviso.querySelector('span') ?? aviso);
    comprobar(visto.texto === esperado, `el aviso dice «${visto.texto}», no «${esperado}»`);
    comprobar(visto.detalle === null, `con el texto del programa debajo: «${visto.detalle}»`);
    await esperar(1000);
    comprobar(errores().length === 1, `${errores().length} avisos de error: ${errores().map((a) => a.textContent).join(' | ')}`);
    boton(textos.cerrar, aviso).click();
    await hasta('el aviso cerrado', () => errores().length === 0);
  }

  // The document panel's annotations tab, opened with the user's clicks unless it shows.
  async function pestanaAnotaciones() {
    const elegida = () =>
      todos('[role=tab]').find((b) => b.textContent.trim() === textos.pestana && b.getAttribute('aria-selected') === 'true');
    if (elegida()) return elegida();
    pulsarDeVerdad(await hasta('el botón de la ficha', () => boton(textos.ficha, uno('.barra') ?? document)));
    pulsarDeVerdad(await hasta('la pestaña de anotaciones', () => todos('[role=tab]').find((b) => b.textContent.trim() === textos.pestana)));
    return hasta('la pestaña elegida', elegida);
  }

  // Each export, where the user finds it, and the held file it is saved onto.
  const exportes = [
    { donde: 'menu', etiqueta: textos.notas, destino: 'notas.md' },
    { donde: 'menu', etiqueta: textos.anotaciones, destino: 'anotaciones.tolma.json' },
    { donde: 'menu', etiqueta: textos.csl, destino: 'referencia.csl.json' },
    { donde: 'menu', etiqueta: textos.bibtex, destino: 'referencia.bib' },
    { donde: 'menu', etiqueta: textos.copia, destino: 'copia.tolm' },
    { donde: 'pestana', etiqueta: textos.anotaciones, destino: 'anotaciones.tolma.json' },
    { donde: 'pestana', etiqueta: textos.notas, destino: 'notas.md' },
  ];

  async function recorrer() {
    paso = 'el lector';
    await hasta('el texto del documento', () => uno('.capa-texto .hoja'));
    const vistos = [];
    for (const { donde, etiqueta, destino } of exportes) {
      paso = `«${etiqueta}» (${donde}) sobre ${destino}`;
      await pedir({ destino });
      if (donde === 'menu') {
        await desdeElMenu(etiqueta);
      } else {
        const pestana = await pestanaAnotaciones();
        pulsarDeVerdad(await hasta('el botón de exportar', () => boton(etiqueta, uno('aside.panel') ?? document)));
        await avisoUnico(avisos[destino]);
        comprobar(pestana.isConnected && pestana.getAttribute('aria-selected') === 'true', 'la pestaña de anotaciones se cerró');
        vistos.push(destino);
        continue;
      }
      await avisoUnico(avisos[destino]);
      comprobar(!uno('.menu-flotante'), 'el menú sigue abierto');
      vistos.push(destino);
    }

    // The narrow window's menu, which holds more.
    paso = 'las notas desde el menú de 800 px';
    await anchoDeVentana(800);
    await pedir({ destino: 'notas.md' });
    await desdeElMenu(textos.notas);
    await avisoUnico(avisos['notas.md']);
    comprobar(!uno('.menu-flotante'), 'el menú sigue abierto');
    vistos.push('notas.md');

    paso = 'los ficheros libres';
    const soltados = await pedir({ soltar: true });
    comprobar(soltados.soltado, 'los titulares no soltaron');
    comprobar(Object.values(soltados.intactos).every(Boolean), `un fichero retenido cambió: ${JSON.stringify(soltados.intactos)}`);
    await pedir({ destino: 'notas.md' });
    await desdeElMenu(textos.notas);
    const plazo = performance.now() + 15000;
    let escrito = pedido.previo;
    while (escrito === pedido.previo) {
      comprobar(performance.now() < plazo, '«notas.md» no se escribió');
      await esperar(200);
      ({ texto: escrito } = await pedir({ leer: 'notas.md' }));
    }
    comprobar(errores().length === 0, `un aviso tras guardar: ${errores().map((a) => a.textContent).join(' | ')}`);
    return { estado: 0, paso, avisos: vistos.length, escrito: escrito.slice(0, 40) };
  }

  const correr = () => recorrer().then(decir, (e) => decir({ estado: 1, paso, error: String(e?.message ?? e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
