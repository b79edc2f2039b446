// The reader by keyboard alone: the export menu, the view switch and the document panel's tabs answer the
// arrow keys, Home and End as their roles announce (and the page does not turn under them); a side panel or
// dialog that closes gives the focus back to the button that opened it; Escape in the search field closes
// the search panel as it closes the others; a page turned by key from the text lands on the new unit's text.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Nerith } from '../../src/reader/Nerith';
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import { asentar, dibujo, llega, quitarDibujos } from '../falsos/dibujo';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';

afterEach(() => {
  quitarDibujos();
  history.replaceState(null, '', '#/');
});

async function abrirLector() {
  const nucleo = new NucleoFalso();
  const e = entradaDePrueba(1, { unidades: 10 });
  nucleo.entradas = [e];
  history.replaceState(null, '', `#/leer/${e.id}/4`);
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
  const d = dibujo();
  d.pintar(
    <ProveedorApp nucleo={nucleo}>
      <Nerith />
    </ProveedorApp>,
  );
  await asentar();
  return d.raiz;
}

/** A key pressed on what has the focus, bubbling up to the window as the user's would. */
const pulsarTecla = (key: string) =>
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
const boton = (c: HTMLElement, etiqueta: string) => c.querySelector<HTMLButtonElement>(`button[aria-label="${etiqueta}"]`)!;
const enfocado = () => document.activeElement as HTMLElement;
const nombre = (el: Element) => el.getAttribute('aria-label') ?? el.textContent;

describe('groups by their keys', () => {
  it('moves through the export menu with the arrows, Home and End, and Escape closes it onto its button', async () => {
    const c = await abrirLector();
    const menu = boton(c, 'Exportar');
    menu.focus();
    act(() => menu.click());
    const items = [...c.querySelectorAll<HTMLElement>('[role=menuitem]')];
    expect(items.every((i) => i.tabIndex === -1)).toBe(true);
    expect(enfocado()).toBe(items[0]);
    const vistos: number[] = [];
    for (const k of ['ArrowDown', 'ArrowDown', 'End', 'ArrowDown', 'ArrowUp', 'Home', 'ArrowUp']) {
      pulsarTecla(k);
      vistos.push(items.indexOf(enfocado()));
    }
    const ultimo = items.length - 1;
    expect(vistos).toEqual([1, 2, ultimo, 0, ultimo, 0, ultimo]);
    pulsarTecla('Escape');
    expect(c.querySelector('[role=menu]')).toBeNull();
    expect(enfocado()).toBe(menu);
    // The arrow keys opened nothing else: the page stayed where it was.
    expect(location.hash).toMatch(/\/4$/);
  });

  // The view switch is a radio group of icons: each named by its label and tooltip, one Tab stop on the view
  // shown; the arrows (wrapping), Home and End choose with the focus; Enter chooses nothing; the reader's own
  // "v" still cycles the view, and the focus, when it is in the switch, follows the choice. No key of it turns
  // the page.
  const VISTAS = ['facsimil', 'ambos', 'texto'];
  it.each<[string, string[], string[]]>([
    ['the arrows, wrapping at both ends', ['ArrowLeft', 'ArrowLeft', 'ArrowRight', 'ArrowDown', 'ArrowUp'], ['facsimil', 'texto', 'facsimil', 'ambos', 'facsimil']],
    ['Home and End', ['End', 'Home', 'End'], ['texto', 'facsimil', 'texto']],
    ['Enter, which chooses nothing', ['Enter', 'ArrowRight', 'Enter'], ['ambos', 'texto', 'texto']],
    ['the reader\'s own "v"', ['v', 'v', 'ArrowRight', 'v'], ['texto', 'facsimil', 'ambos', 'texto']],
  ])('moves the view switch by %s, one Tab stop on the view shown', async (_, teclas, esperadas) => {
    const c = await abrirLector();
    const grupo = c.querySelector<HTMLElement>('.barra [role=radiogroup]')!;
    const radios = () => [...grupo.querySelectorAll<HTMLButtonElement>('[role=radio]')];
    expect([grupo.getAttribute('aria-label'), grupo.className]).toEqual(['Vista', 'segmentado solo-escritorio']);
    expect(radios().map((r) => [r.getAttribute('aria-label'), r.title, r.querySelector('svg') !== null])).toEqual([
      ['Facsímil', 'Facsímil', true],
      ['Ambos', 'Ambos', true],
      ['Texto', 'Texto', true],
    ]);
    radios().find((r) => r.tabIndex === 0)!.focus();
    const vistas: string[] = [];
    for (const k of teclas) {
      pulsarTecla(k);
      await asentar();
      const vista = JSON.parse(localStorage.getItem('tolm-nerith:prefs')!).vista ?? 'ambos';
      vistas.push(vista);
      const elegida = radios()[VISTAS.indexOf(vista)]!;
      expect([k, elegida.getAttribute('aria-checked'), radios().filter((r) => r.tabIndex === 0)]).toEqual([k, 'true', [elegida]]);
      expect(enfocado()).toBe(elegida);
    }
    expect(vistas).toEqual(esperadas);
    expect(location.hash).toMatch(/\/4$/);
  });

  it('chooses the view with the arrows of the view switch, the focus following the choice, without turning the page', async () => {
    const c = await abrirLector();
    const radios = () => [...c.querySelectorAll<HTMLButtonElement>('[role=radio]')];
    expect(radios().map((r) => r.tabIndex)).toEqual([-1, 0, -1]);
    radios()[1]!.focus();
    pulsarTecla('ArrowRight');
    await asentar();
    expect(JSON.parse(localStorage.getItem('tolm-nerith:prefs')!).vista).toBe('texto');
    expect(nombre(enfocado())).toBe('Texto');
    expect(radios().map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true']);
    pulsarTecla('ArrowRight');
    await asentar();
    expect(JSON.parse(localStorage.getItem('tolm-nerith:prefs')!).vista).toBe('facsimil');
    pulsarTecla('End');
    await asentar();
    expect(nombre(enfocado())).toBe('Texto');
    expect(location.hash).toMatch(/\/4$/);
  });

  it('shows the tab the arrows, Home and End reach in the document panel', async () => {
    const c = await abrirLector();
    pulsarTecla('f');
    await llega(() => c.querySelector('[role=tab]'));
    const pestana = () => c.querySelector<HTMLElement>('[role=tab][aria-selected=true]')!;
    expect(pestana().tabIndex).toBe(0);
    pestana().focus();
    const vistas: string[] = [];
    for (const k of ['ArrowRight', 'ArrowRight', 'End', 'ArrowRight', 'ArrowLeft', 'Home']) {
      pulsarTecla(k);
      await asentar(2);
      expect(enfocado()).toBe(pestana());
      vistas.push(pestana().dataset.pestana!);
    }
    expect(vistas).toEqual(['indice', 'figuras', 'anotaciones', 'ficha', 'anotaciones', 'ficha']);
    expect(c.querySelector('[role=tabpanel]')!.getAttribute('aria-labelledby')).toBe(pestana().id);
    expect(location.hash).toMatch(/\/4$/);
  });
});

describe('the focus after closing', () => {
  it.each<[string, (c: HTMLElement) => void]>([
    ['Escape in its field', () => pulsarTecla('Escape')],
    ['its close button', (c) => act(() => c.querySelector<HTMLButtonElement>('aside.panel .panel-cabeza button')!.click())],
  ])('the search panel closed by %s gives it back to the search button', async (_, cerrar) => {
    const c = await abrirLector();
    const buscar = boton(c, 'Buscar');
    buscar.focus();
    act(() => buscar.click());
    const campo = await llega(() => c.querySelector<HTMLInputElement>('aside.panel input#q'));
    campo.focus();
    cerrar(c);
    await asentar();
    expect(c.querySelector('aside.panel')).toBeNull();
    expect(enfocado()).toBe(buscar);
  });

  it('gives the focus back to the record button when the document panel closes', async () => {
    const c = await abrirLector();
    const ficha = boton(c, 'Ficha');
    ficha.focus();
    act(() => ficha.click());
    (await llega(() => c.querySelector<HTMLElement>('[role=tab][aria-selected=true]'))).focus();
    act(() => c.querySelector<HTMLButtonElement>('aside.panel .panel-cabeza button')!.click());
    await asentar();
    expect(enfocado()).toBe(ficha);
  });

  it('gives the focus back to the export menu button when the citation dialog opened from it closes', async () => {
    const c = await abrirLector();
    const menu = boton(c, 'Exportar');
    menu.focus();
    act(() => menu.click());
    act(() => [...c.querySelectorAll<HTMLButtonElement>('[role=menuitem]')].find((b) => b.textContent === 'Referencia')!.click());
    const dialogo = await llega(() => c.querySelector('dialog[open]'));
    act(() => dialogo.querySelector<HTMLButtonElement>('.dialogo-cabeza button')!.click());
    await asentar();
    expect(c.querySelector('dialog[open]')).toBeNull();
    expect(enfocado()).toBe(menu);
  });
});

describe('the focus after a page turn by key', () => {
  it.each<[string, (c: HTMLElement) => HTMLElement, 'texto' | 'igual']>([
    ['a passage’s button in the text', (c) => c.querySelector<HTMLElement>('.capa-texto button.citar-pasaje')!, 'texto'],
    ['the text pane', (c) => c.querySelector<HTMLElement>('.capa-texto')!, 'texto'],
    ['the main content', (c) => c.querySelector<HTMLElement>('main#contenido')!, 'texto'],
    ['nothing', () => document.body, 'texto'],
    ['the back button', (c) => boton(c, 'Volver a la biblioteca'), 'igual'],
  ])('from %s lands on the new unit’s text or stays on the control', async (_, foco, donde) => {
    const c = await abrirLector();
    await llega(() => c.querySelector('.capa-texto button.citar-pasaje'));
    const antes = foco(c);
    if (antes === document.body) (document.activeElement as HTMLElement | null)?.blur();
    else antes.focus();
    pulsarTecla('ArrowRight');
    await llega(() => location.hash.endsWith('/5') && c.querySelector('.capa-texto .hoja[data-unidad="u5"]'));
    await asentar();
    expect(enfocado()).toBe(donde === 'texto' ? c.querySelector('.capa-texto') : antes);
  });
});

describe('the focus into a side panel', () => {
  // Focusable by script, as the frame makes it.
  const contenidoLector = (c: HTMLElement) => Object.assign(c.querySelector<HTMLElement>('main#contenido')!, { tabIndex: -1 });
  it.each<[string, (c: HTMLElement) => HTMLElement, (c: HTMLElement) => void, string, (c: HTMLElement) => void]>([
    ['"f" from the main content', contenidoLector, () => pulsarTecla('f'), '[role=tab][aria-selected=true]', () => pulsarTecla('f')],
    ['"i" from the main content', contenidoLector, () => pulsarTecla('i'), '#pestana-indice', () => pulsarTecla('Escape')],
    ['Enter on the record button', (c) => boton(c, 'Ficha'), (c) => act(() => boton(c, 'Ficha').click()), '#pestana-ficha', (c) => act(() => c.querySelector<HTMLButtonElement>('aside.panel .panel-cabeza button')!.click())],
    ['"/" from the main content', contenidoLector, () => pulsarTecla('/'), 'input#q', () => pulsarTecla('Escape')],
    ['the ask button', (c) => boton(c, 'Preguntar'), (c) => act(() => boton(c, 'Preguntar').click()), 'textarea', () => pulsarTecla('Escape')],
  ])('%s: the panel takes the focus, and gives it back when it closes', async (_, abridor, abrir, dentro, cerrar) => {
    const c = await abrirLector();
    const antes = abridor(c);
    antes.focus();
    abrir(c);
    const destino = await llega(() => c.querySelector<HTMLElement>(`aside.panel ${dentro}`));
    await llega(() => document.activeElement === destino);
    cerrar(c);
    await asentar();
    expect(c.querySelector('aside.panel')).toBeNull();
    expect(enfocado()).toBe(antes);
  });
});
