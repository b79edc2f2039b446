// Drives the real page, in English, for the failed re-vectorising window test (window.__revectorizar_fallido:
// the entry id and the English words of the controls and of the failure): opens the document, re-vectorises
// it in its own file with the test engine through the reader's export menu and the dialog, as a user would,
// and reads the dialog's alert once the work fails: its words must be the expected ones, in the window's
// language, said once (the program's own sentence, in Spanish, is not shown under them), and the dialog usable
// again. The last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('revectorizar_fallido', () => paso, 30000);
  const pedido = window.__revectorizar_fallido;
  if (!conductor || !pedido) return;
  const { decir, esperar, hasta, uno, todos, falloEn } = conductor;
  const etiqueta = (el) => (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
  const control = (texto, dentro = document) =>
    todos('button, [role=menuitem], [role=radio]', dentro).find((el) => etiqueta(el) === texto);
  const casilla = (texto, dentro) => todos('label.casilla', dentro).find((l) => (l.textContent ?? '').includes(texto))?.querySelector('input');
  const dialogo = () => uno('dialog[open]');

  async function recorrer() {
    paso = 'abrir';
    await hasta('el contenido', () => document.getElementById('contenido'));
    location.hash = `#/leer/${encodeURIComponent(pedido.id)}`;
    await hasta('el documento', () => uno('.hoja article') ?? uno('.transcripcion article'), 30000);

    paso = 'diálogo';
    (await hasta('el menú de exportar', () => control(pedido.exportar))).click();
    (await hasta('el elemento Revectorizar', () => control(pedido.revectorizar))).click();
    const d = await hasta('el diálogo abierto', dialogo);
    (await hasta('el motor de pruebas', () => casilla(pedido.motor, d))).click();
    (await hasta('el destino', () => casilla(pedido.destino, d))).click();
    await esperar(200);
    const empezar = await hasta('el botón de empezar habilitado', () => {
      const b = control(pedido.empezar, d);
      return b && !b.disabled ? b : null;
    });
    empezar.click();

    paso = 'el fallo';
    const alerta = await hasta('la alerta del diálogo', () => (dialogo() ? uno('[role=alert]', dialogo()) : null), 60000);
    const visto = falloEn(alerta);
    const usable = todos('fieldset', d).every((f) => !f.disabled) && control(pedido.empezar, d)?.disabled === false;
    const bien = visto.texto === pedido.texto && visto.detalle === null && usable && d.open;
    return { estado: bien ? 0 : 1, paso, visto, esperado: pedido.texto, usable, abierto: d.open };
  }

  const correr = () => recorrer().then(decir, (e) => decir({ estado: 1, paso, error: String(e?.message ?? e) }));
  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', correr, { once: true });
  else correr();
})();
