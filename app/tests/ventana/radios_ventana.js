// Drives the reader's two segmented choices with keys of the window system alone (window.__radios: {lengua,
// ancho}); the page is only read, never acted on. On a wide window the bar's view switch is one Tab stop on the
// view shown, with its focus ring; the arrows (wrapping), Home and End choose the view with the focus, Enter
// chooses nothing, the reader's "v" still cycles the view with the focus following, and Tab leaves the group
// and Shift+Tab comes back to the choice. On a narrow window the switch is not shown and is never a Tab stop;
// "v" and the export menu's first item change the view. On both, the re-vectorise dialog (opened from the
// export menu by keys) has its widths as one Tab stop answering the same keys. Reports through the "radios"
// message handler; the last record (with "estado") ends the run.
(() => {
  'use strict';
  let paso = 'arranque';
  const conductor = conductorDePrueba('radios', () => paso, 20000);
  const pedido = window.__radios;
  if (!conductor || !pedido) return;
  const { decir, hasta, uno, todos, comprobar, describirFoco, teclaHasta: pulsar, anchoDeVentana } = conductor;
  const TEXTOS = {
    es: { revectorizar: 'Revectorizar', vista: 'Vista', recorte: 'Dimensiones', vistas: { facsimil: 'Facsímil', ambos: 'Ambos', texto: 'Texto' } },
    en: { revectorizar: 'Revectorize', vista: 'View', recorte: 'Dimensions', vistas: { facsimil: 'Facsimile', ambos: 'Both', texto: 'Text' } },
  }[pedido.lengua];
  const activo = () => document.activeElement;
  // `nombre` pressed until `destino()` holds the focus, at most `veces` times; `nunca` must never hold it.
  async function hastaFoco(nombre, que, destino, veces = 40, nunca = () => false) {
    for (let i = 0; i < veces && activo() !== destino(); i++) {
      const antes = activo();
      await pulsar(nombre, 'el foco movido', () => activo() !== antes);
      comprobar(!nunca(activo()), `${que}: el foco pasó por ${describirFoco()}`);
    }
    comprobar(activo() === destino(), `${nombre} no llega a ${que}: el foco en ${describirFoco()}`);
  }
  const prefs = () => JSON.parse(localStorage.getItem('tolm-nerith:prefs') || '{}');
  const vistaGuardada = () => prefs().vista || 'ambos';
  const claseMesa = { ambos: 'mesa', texto: 'mesa solo-texto', facsimil: 'mesa solo-facsimil' };
  const anilloVisible = (el) => {
    const a = getComputedStyle(el);
    return el.matches(':focus-visible') && a.outlineStyle === 'solid' && a.outlineWidth === '2px';
  };

  // A radio group walked by keys: each [key, the value then chosen]; the focus on that value's radio, the only
  // Tab stop of the group; `alElegir(valor)` checks what the choice changed.
  async function recorrerGrupo(grupo, nombreDe, teclas, alElegir) {
    const radios = () => todos('[role=radio]', grupo);
    for (const [k, valor] of teclas) {
      const elegido = () => radios().find((r) => nombreDe(r) === valor);
      await pulsar(k, `${valor} elegido con ${k}`, () => elegido() && elegido().getAttribute('aria-checked') === 'true' && activo() === elegido());
      const paradas = radios().filter((r) => r.tabIndex === 0);
      comprobar(paradas.length === 1 && paradas[0] === elegido(), `tras ${k}, ${paradas.length} paradas de Tab en el grupo`);
      if (alElegir) await alElegir(valor, k);
    }
  }

  async function vistaAncha() {
    paso = 'el selector de vista';
    const grupo = uno('.barra [role=radiogroup]');
    comprobar(grupo && grupo.getAttribute('aria-label') === TEXTOS.vista, 'no hay selector de vista en la barra');
    const elegido = () => uno('[role=radio][aria-checked=true]', grupo);
    // Through the bar from its start: the switch's one stop is the view shown, no other view a stop.
    const otraVista = (el) => el.getAttribute('role') === 'radio' && el !== elegido();
    await hastaFoco('Tab', 'el selector de vista', () => elegido(), 20, otraVista);
    comprobar(elegido().getAttribute('aria-label') === TEXTOS.vistas.ambos, `la vista elegida es ${`${elegido().getAttribute('aria-label')}`}`);
    comprobar(anilloVisible(activo()), 'la vista elegida no muestra el anillo del foco');
    const nombreDe = (r) => Object.keys(TEXTOS.vistas).find((v) => TEXTOS.vistas[v] === r.getAttribute('aria-label'));
    await recorrerGrupo(
      grupo,
      nombreDe,
      [
        ['Right', 'texto'],
        ['Right', 'facsimil'],
        ['End', 'texto'],
        ['Home', 'facsimil'],
        ['Left', 'texto'],
        ['Down', 'facsimil'],
        ['Up', 'texto'],
        ['Return', 'texto'],
        ['v', 'facsimil'],
        ['v', 'ambos'],
      ],
      async (v, k) => {
        await hasta(`la mesa de la vista ${v}`, () => uno('.mesa') && uno('.mesa').className === claseMesa[v]);
        comprobar(vistaGuardada() === v, `tras ${k} la vista guardada es ${vistaGuardada()}`);
        comprobar(location.hash.endsWith('/1'), `${k} cambió la página: ${location.hash}`);
      },
    );
    await pulsar('Tab', 'el foco fuera del selector', () => !grupo.contains(activo()));
    await pulsar('<Shift>Tab', 'el foco de vuelta en la vista elegida', () => activo() === elegido());
  }

  async function vistaEstrecha() {
    paso = 'la vista en una ventana estrecha';
    const grupo = uno('.barra [role=radiogroup]');
    comprobar(!grupo || getComputedStyle(grupo).display === 'none', 'el selector de vista se ve en una ventana estrecha');
    const exportar = () => uno('.barra button[aria-haspopup=menu]');
    // Through the whole bar from its start: no radio of it takes the focus.
    await hastaFoco('Tab', 'el botón de exportar', exportar, 20, (el) => el.getAttribute('role') === 'radio');
    await pulsar('v', 'la vista de texto por «v»', () => vistaGuardada() === 'texto' && uno('.mesa').className === claseMesa.texto);
    await pulsar('Return', 'el menú de exportar', () => uno('[role=menu]') && activo().getAttribute('role') === 'menuitem');
    comprobar(activo().textContent.trim() === TEXTOS.vistas.facsimil, `el primer elemento del menú es ${describirFoco()}`);
    await pulsar('Return', 'la vista de facsímil desde el menú', () => vistaGuardada() === 'facsimil' && !uno('[role=menu]'));
  }

  async function anchuras() {
    paso = 'las dimensiones del diálogo de revectorizar';
    const exportar = () => uno('.barra button[aria-haspopup=menu]');
    await hastaFoco('Tab', 'el botón de exportar', exportar, 20);
    await pulsar('Return', 'el menú de exportar', () => uno('[role=menu]') && activo().getAttribute('role') === 'menuitem');
    await hastaFoco('Down', 'revectorizar en el menú', () => todos('[role=menu] [role=menuitem]').find((b) => b.textContent.trim() === TEXTOS.revectorizar), 15);
    const grupo = await pulsar('Return', 'el diálogo de revectorizar', () => uno('dialog[open] [role=radiogroup]'));
    comprobar(grupo.getAttribute('aria-label') === TEXTOS.recorte, `el grupo se llama ${grupo.getAttribute('aria-label')}`);
    const elegido = () => uno('[role=radio][aria-checked=true]', grupo);
    await hastaFoco('Tab', 'la anchura elegida', () => elegido(), 20);
    comprobar(elegido().textContent === '768', `la anchura elegida es ${elegido().textContent}`);
    comprobar(anilloVisible(activo()), 'la anchura elegida no muestra el anillo del foco');
    await recorrerGrupo(
      grupo,
      (r) => r.textContent,
      [
        ['Right', '512'],
        ['End', '128'],
        ['Home', '768'],
        ['Left', '128'],
        ['Up', '256'],
        ['Down', '128'],
        ['Return', '128'],
      ],
      async (_, k) => comprobar(uno('dialog[open]') && location.hash.endsWith('/1'), `${k} cerró el diálogo o cambió la página`),
    );
    await pulsar('Tab', 'el foco fuera de las anchuras', () => !grupo.contains(activo()));
    await pulsar('<Shift>Tab', 'el foco de vuelta en la anchura elegida', () => activo() === elegido() && elegido().textContent === '128');
    await pulsar('Escape', 'el diálogo cerrado', () => !uno('dialog[open]'));
  }

  (async () => {
    try {
      await hasta('el arranque de la página', () => document.documentElement.dataset.arranque);
      await anchoDeVentana(pedido.ancho);
      paso = 'lector';
      await hasta('el lector', () => uno('.capa-texto .hoja [data-o]') && uno('.barra button[aria-haspopup=menu]'));
      if (pedido.ancho > 860) await vistaAncha();
      else await vistaEstrecha();
      await anchuras();
      decir({ estado: 0, mensaje: 'grupos por teclado', lengua: pedido.lengua, px: innerWidth, vista: vistaGuardada() });
    } catch (e) {
      decir({ estado: 1, paso, error: String((e && e.message) || e) });
    }
  })();
})();
