// Re-vectorises the open document through the reader's export menu and the dialog, as a user would (and as
// the script driver finds the controls: by their labels and classes), and reports each step and the outcome
// to the test program through the "revectorizar" message handler. While the work runs it asks the dialog to
// close in every way a user can and checks that it stays. Runs as a user script once the page document is
// parsed; the program puts the entry id in `window.__revectorizar` before it.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('revectorizar', () => paso);
  const pedido = window.__revectorizar;
  if (!conductor || !pedido) return;
  const { decir, esperar, hasta, uno, todos } = conductor;
  const etiqueta = (el) => (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
  const control = (texto, dentro = document) =>
    todos('button, [role=menuitem], [role=radio]', dentro).find((el) => etiqueta(el) === texto);
  const documentoVisto = () => uno('.hoja article') ?? uno('.transcripcion article');
  const dialogo = () => uno('dialog[open]');

  async function recorrer() {
    // The adapter is wrapped to see what the core sends on the channel, record by record.
    const nucleo = await hasta('el adaptador', () => window.__tolm);
    const registros = [];
    const original = nucleo.revectorizar.bind(nucleo);
    nucleo.revectorizar = (id, o, alProgreso) =>
      original(id, o, (p) => {
        registros.push(`${p.fase} ${p.hecho}/${p.total}`);
        alProgreso(p);
      });

    paso = 'abrir';
    await hasta('el contenido', () => document.getElementById('contenido'));
    location.hash = `#/leer/${encodeURIComponent(pedido.id)}`;
    await hasta('el documento', documentoVisto, 30000);
    decir({ paso });

    paso = 'diálogo';
    control('Exportar').click();
    (await hasta('el elemento Revectorizar', () => control('Revectorizar'))).click();
    const d = await hasta('el diálogo abierto', dialogo);
    const motores = todos('label.casilla', d).map((l) => l.textContent);
    const prueba = await hasta('el motor de pruebas', () =>
      todos('label.casilla', d).find((l) => /pruebas|Test model/.test(l.textContent ?? ''))?.querySelector('input'),
    );
    prueba.click();
    await esperar(200);
    control('256', d).click();
    await esperar(200);
    const empezar = await hasta('Empezar habilitado', () => {
      const b = control('Empezar', d);
      return b && !b.disabled ? b : null;
    }, 30000);
    decir({ paso, motores, tamanos: todos('[role=radio]', d).map((b) => `${b.textContent}:${b.getAttribute('aria-checked')}`) });

    paso = 'revectorizar';
    // Every text the status line shows, as it changes.
    const vistos = [];
    const observador = new MutationObserver(() => {
      const texto = uno('[role=status] p', d)?.textContent;
      if (texto && vistos[vistos.length - 1] !== texto) vistos.push(texto);
    });
    observador.observe(d, { subtree: true, childList: true, characterData: true });
    empezar.click();
    // The answer can only come in a later task: until then the work runs, and the dialog must refuse to close.
    await Promise.resolve();
    await Promise.resolve();
    const estado = uno('[role=status]', d);
    const ocupado = {
      barra: !!estado?.querySelector('[role=progressbar]'),
      texto: estado?.textContent ?? null,
      congelado: todos('fieldset', d).every((f) => f.disabled),
      cancelarDeshabilitado: control('Cancelar', d)?.disabled === true,
      cerrarDeshabilitado: control('Cerrar', d)?.disabled === true,
    };
    d.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    d.dispatchEvent(new Event('cancel', { cancelable: true }));
    control('Cerrar', d)?.click();
    d.click(); // the backdrop
    await Promise.resolve();
    ocupado.sigueAbierto = d.open && d.isConnected;
    decir({ paso, ocupado });
    if (!ocupado.barra || !ocupado.congelado || !ocupado.cancelarDeshabilitado || !ocupado.cerrarDeshabilitado) {
      throw new Error(`${paso}: el diálogo no estaba ocupado: ${JSON.stringify(ocupado)}`);
    }
    if (!ocupado.sigueAbierto) throw new Error(`${paso}: el diálogo se cerró con el trabajo en marcha`);

    const fin = await hasta(
      'el final del trabajo',
      () => (!dialogo() ? 'cerrado' : uno('[role=alert]', dialogo()) ? 'alerta' : null),
      60000,
    );
    observador.disconnect();
    if (fin === 'alerta') throw new Error(`${paso}: ${uno('[role=alert]', dialogo()).textContent}`);
    // The reader opens the resulting entry.
    const nuevo = await hasta('el documento nuevo', () => {
      const id = decodeURIComponent(location.hash.split('/')[2] ?? '');
      return id && id !== pedido.id && documentoVisto() ? id : null;
    });
    const aviso = await hasta('el aviso', () => todos('.avisos .aviso span').map((s) => s.textContent).find((t) => t.startsWith('Listo: ')));
    decir({ paso, nuevo, registros, vistos, aviso });
    if (!registros.some((r) => r.startsWith('vectores ')) || !registros.some((r) => r.startsWith('hecho '))) {
      throw new Error(`${paso}: registros de progreso incompletos: ${registros.join(', ')}`);
    }
    if (!vistos[0]?.startsWith('Vectorizando 0 de ')) throw new Error(`${paso}: no se vio el progreso: ${vistos.join(' | ')}`);
    return nuevo;
  }

  recorrer().then(
    (nuevo) => decir({ estado: 0, mensaje: 'revectorizado', nuevo }),
    (e) => decir({ estado: 1, mensaje: String(e?.message ?? e), paso }),
  );
})();
