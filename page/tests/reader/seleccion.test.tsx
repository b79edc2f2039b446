import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Fragment, Unit } from '../../src/core/tipos';
import { ProveedorApp, useApp } from '../../src/contexto/ProveedorApp';
import { analizarAnotaciones } from '../../src/reader/anotaciones';
import { Nerith } from '../../src/reader/Nerith';
import { anclaSeleccion, contextoSeleccion } from '../../src/reader/seleccion';
import { asentar, dibujo, quitarDibujos } from '../falsos/dibujo';
import { entradaDePrueba, fragmentoDePrueba, NucleoFalso, unidadDePrueba } from '../falsos/nucleo-falso';
import { FRAGMENTOS, SECCIONES, TEXTO, UNIDAD } from './manual-secciones';

const copias = vi.hoisted(() => ({ lista: [] as [string, string | undefined][] }));
vi.mock('../../src/componentes/portapapeles', () => ({
  copiarAlPortapapeles: async (texto: string, html?: string) => {
    copias.lista.push([texto, html]);
    return true;
  },
}));

// A text with characters outside the Basic Multilingual Plane before and inside the selection.
const ASTRAL = '𝔄𝔅 El mar 🌊 de fondo azul, y más allá el faro del cabo que nadie ve.';

let avisos: string[] = [];

beforeEach(() => {
  copias.lista = [];
  localStorage.clear();
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es', vista: 'texto' }));
});
afterEach(() => {
  quitarDibujos();
  getSelection()?.removeAllRanges();
  history.replaceState(null, '', '#/');
});

function Avisos() {
  avisos = useApp().avisos.map((a) => a.texto);
  return null;
}

async function abrir(unidades: Unit[], cambios: Parameters<typeof entradaDePrueba>[1] = {}, fragmentos?: Fragment[]) {
  const nucleo = new NucleoFalso();
  const e = entradaDePrueba(1, { unidades: unidades.length, ...cambios });
  nucleo.entradas = [e];
  nucleo.unidadesDe.set(e.id, unidades);
  if (fragmentos) nucleo.fragmentosDe.set(e.id, fragmentos);
  history.replaceState(null, '', `#/leer/${e.id}/1`);
  const d = dibujo();
  d.pintar(
    <ProveedorApp nucleo={nucleo}>
      <Nerith />
      <Avisos />
    </ProveedorApp>,
  );
  await asentar();
  return { nucleo, e, c: d.raiz };
}

/** Selects the unit's text from UTF-16 offset `a` to `b` as a user would, and releases the mouse there. */
function seleccionar(c: HTMLElement, a: number, b: number) {
  const punto = (o: number): [Node, number] => {
    const piezas = [...c.querySelectorAll<HTMLElement>('.capa-texto [data-o]')];
    const p = piezas.filter((x) => Number(x.dataset.o) <= o).at(-1)!;
    return [p.firstChild!, o - Number(p.dataset.o)];
  };
  const r = document.createRange();
  r.setStart(...punto(a));
  r.setEnd(...punto(b));
  act(() => {
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(r);
    c.querySelector('.capa-texto')!.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  });
}

const burbuja = () => document.querySelector<HTMLElement>('.burbuja-seleccion');
const botonBurbuja = (texto: string) => [...burbuja()!.querySelectorAll('button')].find((b) => b.textContent === texto)!;

describe('the selection’s anchor', () => {
  it('counts code points in `chars` while the context is cut in UTF-16 code units', () => {
    const desde = ASTRAL.indexOf('mar');
    const hasta = ASTRAL.indexOf(' de fondo');
    expect(ASTRAL.slice(desde, hasta)).toBe('mar 🌊');
    const ancla = anclaSeleccion({ id: 'u1', anchor: { kind: 'unit', unit: 'u1', extra: [1] }, text: ASTRAL }, [], { desde, hasta });
    // "𝔄𝔅 El " is 6 code points and 8 code units; "mar 🌊" is 5 code points and 6 code units.
    expect(ancla).toEqual({ kind: 'unit', unit: 'u1', extra: [1], chars: [6, 11] });
    expect([...ASTRAL].slice(6, 11).join('')).toBe('mar 🌊');
    const { prefijo, sufijo } = contextoSeleccion(ASTRAL, { desde, hasta });
    expect(prefijo).toBe('𝔄𝔅 El ');
    expect(sufijo).toHaveLength(32);
    expect(ASTRAL.slice(hasta, hasta + 32)).toBe(sufijo);
    // Counted in code units, a context holds a character outside the BMP whole or not at all: half of one
    // would make a file the program refuses to keep.
    const largo = `${'x'.repeat(31)}🌊abc`;
    expect(contextoSeleccion(largo, { desde: 33, hasta: 34 }).prefijo).toBe(largo.slice(1, 33));
    const cortados = `🌊${'x'.repeat(30)} ola ${'y'.repeat(30)}🌊.`;
    const ola = { desde: cortados.indexOf('ola'), hasta: cortados.indexOf('ola') + 3 };
    expect(contextoSeleccion(cortados, ola)).toEqual({ prefijo: `${'x'.repeat(30)} `, sufijo: ` ${'y'.repeat(30)}` });
    const guardable = JSON.stringify(contextoSeleccion(cortados, ola));
    expect(guardable).not.toMatch(/\\ud[89a-f]/i);
  });
});

// Unit 138 of the Spanish manual holds the end of § 5.5.1, all of § 5.5.2 and the start of § 5.6; its own
// anchor names § 5.5.1. Offsets are found in the text; its characters are all in the BMP, so a UTF-16 offset
// of it is also a code-point offset, which the rows expect in `chars`.
const [S551, S552, S56] = SECCIONES;
const enSeccion = (seccion: (typeof SECCIONES)[number], paragraph: number) => ({ ...seccion, path: [...seccion.path], paragraph });
const deUnidad = { ...UNIDAD.anchor };
// The manual's « and » made the ornamental quotation marks U+1F676 and U+1F677 (two UTF-16 code units each,
// one code point each): the passages' code-point ranges still hold, their UTF-16 offsets move on.
const ASTRALES = TEXTO.replaceAll('«', '\u{1F676}').replaceAll('»', '\u{1F677}');
const CON_ASTRALES = { ...UNIDAD, text: ASTRALES };

/** The UTF-16 range of `palabras` in `texto` after `tras`, and its range in code points of the manual's own text. */
function rango(palabras: string, tras = '', texto = TEXTO) {
  const desde = texto.indexOf(palabras, texto.indexOf(tras) + tras.length);
  const propio = TEXTO.indexOf(palabras, TEXTO.indexOf(tras) + tras.length);
  expect(desde, palabras).toBeGreaterThanOrEqual(0);
  return { s: { desde, hasta: desde + palabras.length }, chars: [propio, propio + palabras.length] };
}

describe('the anchor of a selection on a page of several sections', () => {
  it.each([
    ['the page’s first words, in § 5.5.1', UNIDAD, FRAGMENTOS, 'Esto proceso', '', enSeccion(S551, 4)],
    ['a word further down § 5.5.1', UNIDAD, FRAGMENTOS, 'tunneling', '', enSeccion(S551, 10)],
    ['a word of § 5.5.2, the second section', UNIDAD, FRAGMENTOS, 'WAN', '', enSeccion(S552, 1)],
    ['«NAT» in § 5.6, the third', UNIDAD, FRAGMENTOS, 'NAT', '', enSeccion(S56, 1)],
    ['a row of a table of § 5.6', UNIDAD, FRAGMENTOS, 'arptables', '', enSeccion(S56, 5)],
    ['the first word of § 5.6, at its passage’s start', UNIDAD, FRAGMENTOS, 'Netfilter aporta', '', enSeccion(S56, 1)],
    ['words from the end of § 5.5.2 into § 5.6: where they start', UNIDAD, FRAGMENTOS, 'bps.\n\nNetfilter', '', enSeccion(S552, 1)],
    ['the blank line before § 5.6 and its first word', UNIDAD, FRAGMENTOS, '\n\nNetfilter', 'bps.', enSeccion(S56, 1)],
    ['text no passage covers', UNIDAD, FRAGMENTOS.filter((f) => f.id !== 'u0138-p15'), 'NAT', '', deUnidad],
    ['the passages of the page shown before, still on screen', UNIDAD, FRAGMENTOS.map((f) => ({ ...f, unit: 'u0137' })), 'NAT', '', deUnidad],
    ['characters outside the BMP before it: the last word of § 5.5.2', CON_ASTRALES, FRAGMENTOS, 'bps.', '', enSeccion(S552, 1)],
    ['characters outside the BMP before it: «NAT» in § 5.6', CON_ASTRALES, FRAGMENTOS, 'NAT', '', enSeccion(S56, 1)],
  ] as const)('%s', (_, unidad, fragmentos, palabras, tras, esperada) => {
    const { s, chars } = rango(palabras, tras, unidad.text);
    expect(anclaSeleccion(unidad, fragmentos, s)).toEqual({ ...esperada, chars });
  });

  it('keeps the unit’s members that a passage of its type lacks, and a passage of another type stands alone', () => {
    const pagina = unidadDePrueba('d', 1, { text: 'Uno dos.\n\nTres cuatro.', anchor: { type: 'page', physical: 7, printed: 'vii', source: 'inferred' } });
    const [a, b] = [
      { unit: 'u1', anchor: { type: 'page', physical: 7, chars: [0, 8], region: { x: 0, y: 0, w: 1, h: 0.5 } } },
      { unit: 'u1', anchor: { type: 'section', path: ['II'], paragraph: 3, chars: [10, 22] } },
    ].map((f, i) => fragmentoDePrueba('d', pagina, i + 1, f));
    expect(anclaSeleccion(pagina, [a!, b!], { desde: 4, hasta: 7 })).toEqual({ type: 'page', physical: 7, printed: 'vii', source: 'inferred', chars: [4, 7] });
    expect(anclaSeleccion(pagina, [a!, b!], { desde: 15, hasta: 21 })).toEqual({ type: 'section', path: ['II'], paragraph: 3, chars: [15, 21] });
  });
});

describe('the selection tools', () => {
  it('shows the bubble over a selection and saves a highlight whose range counts code points', async () => {
    const { nucleo, e } = await abrir([unidadDePrueba('d', 1, { text: ASTRAL })]);
    const desde = ASTRAL.indexOf('mar');
    const hasta = ASTRAL.indexOf(' de fondo');
    seleccionar(dibujo().raiz, desde, hasta);
    expect(burbuja()).not.toBeNull();
    await act(async () => botonBurbuja('Subrayar').click());
    await asentar();
    const [a] = analizarAnotaciones(nucleo.anotaciones.get(e.id)!);
    expect(a).toMatchObject({ tipo: 'subrayado', unidad: 'u1', desde: 6, hasta: 11, exacto: 'mar 🌊', prefijo: '𝔄𝔅 El ' });
    const ancla = nucleo.llamadas.find((l) => l.metodo === 'uriAncla')!.argumentos[1];
    // The fake's one passage covers the whole text: the anchor is the passage's.
    expect(ancla).toEqual({ kind: 'text', unit: 'u1', chars: [6, 11] });
    expect(burbuja()).toBeNull();
    expect(getSelection()!.toString()).toBe('');
    // The highlight is drawn on the text.
    expect(dibujo().raiz.querySelector('mark.subrayado')!.textContent).toBe('mar 🌊');
  });

  it('places a note, a highlight and a cited selection in the section of their words, and the page in its first', async () => {
    const { nucleo, e } = await abrir([UNIDAD], {}, FRAGMENTOS);
    const anclas = (metodo: string) => nucleo.llamadas.filter((l) => l.metodo === metodo).map((l) => l.argumentos[1]);
    const nat = TEXTO.indexOf('NAT');
    const wan = TEXTO.indexOf('WAN');
    seleccionar(dibujo().raiz, nat, nat + 3);
    await act(async () => botonBurbuja('Nota').click());
    const area = document.querySelector<HTMLTextAreaElement>('#texto-nota')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, 'traducción de direcciones');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const guardar = [...document.querySelectorAll<HTMLButtonElement>('dialog button')].find((x) => x.textContent === 'Guardar')!;
    await act(async () => guardar.click());
    await asentar();
    seleccionar(dibujo().raiz, wan, wan + 3);
    await act(async () => botonBurbuja('Subrayar').click());
    await asentar();
    seleccionar(dibujo().raiz, nat, nat + 3);
    await act(async () => botonBurbuja('Citar la selección').click());
    await asentar();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', bubbles: true, cancelable: true })));
    await asentar();
    const s56 = { ...SECCIONES[2], path: [...SECCIONES[2].path], paragraph: 1, chars: [nat, nat + 3] };
    const s552 = { ...SECCIONES[1], path: [...SECCIONES[1].path], paragraph: 1, chars: [wan, wan + 3] };
    expect(anclas('uriAncla')).toEqual([s56, s552]);
    expect(anclas('citar')).toEqual([s56, s552, s56, UNIDAD.anchor]);
    const guardadas = analizarAnotaciones(nucleo.anotaciones.get(e.id)!);
    expect(guardadas.map((a) => [a.tipo, a.exacto, a.desde, a.hasta, a.unidad])).toEqual([
      ['nota', 'NAT', nat, nat + 3, 'u0138'],
      ['subrayado', 'WAN', wan, wan + 3, 'u0138'],
    ]);
  });

  it('cites the selection as a quotation and closes the bubble', async () => {
    await abrir([unidadDePrueba('d', 1, { text: 'Uno  dos\ntres cuatro.' })]);
    seleccionar(dibujo().raiz, 0, 13);
    await act(async () => botonBurbuja('Citar la selección').click());
    await asentar();
    expect(copias.lista).toEqual([['«Uno dos tres» Autora de Prueba, Documento 1', undefined]]);
    expect(avisos).toEqual(['Cita copiada: Autora de Prueba, Documento 1']);
    expect(burbuja()).toBeNull();
  });

  it('saves a note from the note dialog, and an empty note as a highlight', async () => {
    const { nucleo, e } = await abrir([unidadDePrueba('d', 1, { text: 'Uno dos tres cuatro cinco.' })]);
    for (const [a, b, nota] of [
      [0, 3, '  Mirar esto.  '],
      [4, 7, '   '],
    ] as const) {
      seleccionar(dibujo().raiz, a, b);
      await act(async () => botonBurbuja('Nota').click());
      expect(burbuja()).toBeNull();
      const area = document.querySelector<HTMLTextAreaElement>('#texto-nota')!;
      expect(area.value).toBe('');
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, nota);
        area.dispatchEvent(new Event('input', { bubbles: true }));
      });
      const guardar = [...document.querySelectorAll<HTMLButtonElement>('dialog button')].find((x) => x.textContent === 'Guardar')!;
      await act(async () => guardar.click());
      await asentar();
      expect(document.querySelector('#texto-nota')).toBeNull();
    }
    const guardadas = analizarAnotaciones(nucleo.anotaciones.get(e.id)!);
    expect(guardadas.map((x) => [x.tipo, x.exacto, x.nota])).toEqual([
      ['nota', 'Uno', 'Mirar esto.'],
      ['subrayado', 'dos', undefined],
    ]);
  });

  it('keeps the bubble when the save fails, and after a reload the saved note is there', async () => {
    const { nucleo, e } = await abrir([unidadDePrueba('d', 1, { text: 'Uno dos tres.' })]);
    nucleo.fallos.guardarAnotaciones = 'Permission denied (os error 13)';
    seleccionar(dibujo().raiz, 4, 7);
    await act(async () => botonBurbuja('Subrayar').click());
    await asentar();
    expect(burbuja()).not.toBeNull();
    delete nucleo.fallos.guardarAnotaciones;
    await act(async () => botonBurbuja('Subrayar').click());
    await asentar();
    expect(burbuja()).toBeNull();
    quitarDibujos();
    dibujo().pintar(
      <ProveedorApp nucleo={nucleo}>
        <Nerith />
      </ProveedorApp>,
    );
    await asentar();
    expect(dibujo().raiz.querySelector('mark.subrayado')!.textContent).toBe('dos');
    expect(nucleo.anotaciones.has(e.id)).toBe(true);
  });

  it('keeps the selection on a press of a bubble button, and the note dialog open when the save fails', async () => {
    const { nucleo, e } = await abrir([unidadDePrueba('d', 1, { text: 'Uno dos tres.' })]);
    seleccionar(dibujo().raiz, 4, 7);
    for (const texto of ['Citar la selección', 'Subrayar', 'Nota']) {
      const pulsacion = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
      act(() => void botonBurbuja(texto).dispatchEvent(pulsacion));
      expect(pulsacion.defaultPrevented, texto).toBe(true);
    }
    await act(async () => botonBurbuja('Nota').click());
    nucleo.fallos.guardarAnotaciones = 'Permission denied (os error 13)';
    const area = document.querySelector<HTMLTextAreaElement>('#texto-nota')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, 'Mi nota');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const guardar = () => [...document.querySelectorAll<HTMLButtonElement>('dialog button')].find((x) => x.textContent === 'Guardar')!;
    await act(async () => guardar().click());
    await asentar();
    expect(document.querySelector<HTMLTextAreaElement>('#texto-nota')?.value).toBe('Mi nota');
    delete nucleo.fallos.guardarAnotaciones;
    await act(async () => guardar().click());
    await asentar();
    expect(document.querySelector('#texto-nota')).toBeNull();
    expect(analizarAnotaciones(nucleo.anotaciones.get(e.id)!).map((a) => [a.exacto, a.nota])).toEqual([['dos', 'Mi nota']]);
  });

  it('reaches the bubble by Tab from the text pane, walks it by the arrows, and Escape or Tab past its end goes back to the text', async () => {
    await abrir([unidadDePrueba('d', 1, { text: 'Uno dos tres cuatro.' })]);
    const panel = dibujo().raiz.querySelector<HTMLElement>('.capa-texto')!;
    expect(panel.tabIndex).toBe(0);
    const pulsar = (key: string, shiftKey = false) => {
      const ev = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
      act(() => void (document.activeElement ?? document.body).dispatchEvent(ev));
      return ev;
    };
    const enfocado = () => document.activeElement?.textContent ?? '';
    seleccionar(dibujo().raiz, 4, 12);
    act(() => panel.focus());
    expect(pulsar('Tab').defaultPrevented).toBe(true);
    expect(enfocado()).toBe('Citar la selección');
    const vistos: string[] = [];
    for (const k of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'Home', 'End']) {
      pulsar(k);
      vistos.push(enfocado());
    }
    expect(vistos).toEqual(['Subrayar', 'Nota', 'Citar la selección', 'Citar la selección', 'Nota']);
    // Past the last button the focus goes back to the text, the bubble staying.
    expect(pulsar('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(panel);
    expect(burbuja()).not.toBeNull();
    pulsar('Tab');
    pulsar('Escape');
    expect(burbuja()).toBeNull();
    expect(document.activeElement).toBe(panel);
    // The page did not turn under the arrows.
    expect(location.hash).toMatch(/\/1$/);
  });

  it('gives the focus back to the text pane once the note dialog or a bubble button that goes with the bubble is done', async () => {
    await abrir([unidadDePrueba('d', 1, { text: 'Uno dos tres cuatro.' })]);
    const panel = dibujo().raiz.querySelector<HTMLElement>('.capa-texto')!;
    seleccionar(dibujo().raiz, 0, 3);
    act(() => botonBurbuja('Subrayar').focus());
    await act(async () => botonBurbuja('Subrayar').click());
    await asentar();
    expect(burbuja()).toBeNull();
    expect(document.activeElement).toBe(panel);
    seleccionar(dibujo().raiz, 4, 7);
    act(() => botonBurbuja('Nota').focus());
    await act(async () => botonBurbuja('Nota').click());
    expect(document.activeElement).toBe(document.querySelector('#texto-nota'));
    const cancelar = [...document.querySelectorAll<HTMLButtonElement>('dialog button')].find((x) => x.textContent === 'Cancelar')!;
    await act(async () => cancelar.click());
    await asentar();
    expect(document.activeElement).toBe(panel);
    // The caret stands at the end of the words the dialog was about.
    const sel = getSelection()!;
    expect(sel.isCollapsed).toBe(true);
    expect(Number((sel.focusNode!.parentElement as HTMLElement).dataset.o) + sel.focusOffset).toBe('Uno dos'.length);
  });

  it('clears the bubble for a collapsed selection, on Escape and when the text scrolls', async () => {
    await abrir([unidadDePrueba('d', 1, { text: 'Uno dos tres.' })]);
    seleccionar(dibujo().raiz, 0, 3);
    expect(burbuja()).not.toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(burbuja()).toBeNull();
    seleccionar(dibujo().raiz, 0, 3);
    act(() => void dibujo().raiz.querySelector('.capa-texto')!.dispatchEvent(new Event('scroll')));
    expect(burbuja()).toBeNull();
    seleccionar(dibujo().raiz, 2, 2);
    expect(burbuja()).toBeNull();
  });

  it('copies the page citation with an action that opens the citation dialog', async () => {
    const { nucleo } = await abrir([unidadDePrueba('d', 1)]);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', bubbles: true, cancelable: true })));
    await asentar();
    expect(copias.lista).toEqual([['Autora de Prueba, Documento 1', undefined]]);
    expect(avisos).toEqual(['Cita copiada: Autora de Prueba, Documento 1']);
    expect(nucleo.llamadas.find((l) => l.metodo === 'citar')!.argumentos).toEqual([nucleo.entradas[0]!.id, { kind: 'unit', unit: 'u1' }, 'es', null]);
  });

  it('offers no selection tools and no page citation for a recording', async () => {
    const { nucleo } = await abrir([unidadDePrueba('d', 1)], { tipo: 'audio' });
    // The fake's summary takes its kind from the entry.
    expect(dibujo().raiz.querySelector('.capa-texto')).toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', bubbles: true, cancelable: true })));
    await asentar();
    expect(nucleo.metodos).not.toContain('citar');
    expect(copias.lista).toEqual([]);
  });
});
