import { describe, expect, it } from 'vitest';
import {
  aciertosPropios,
  aciertoVecino,
  accionDeTecla,
  acotar,
  CacheUnidades,
  direccionDeslizar,
  nombreBase,
  nombreDeCopia,
  pedidoDeFolio,
  posicionActual,
  posicionesDeOrdenes,
  siguienteVista,
  totalDe,
  ventanaDe,
  type Tecla,
  type Toque,
} from '../../src/reader/lector';

const resumen = (folios: (string | null)[], unit_count: number) => ({ folios, document: { unit_count } });

describe('positions', () => {
  it.each([
    ['no summary', null, 0],
    ['one per folio entry', resumen(['i', null, '1'], 7), 3],
    ['the unit count without folios', resumen([], 7), 7],
    ['no units', resumen([], 0), 0],
  ] as const)('total: %s', (_, r, esperado) => {
    expect(totalDe(r as Parameters<typeof totalDe>[0])).toBe(esperado);
  });

  it.each<[string, unknown, unknown, number, number]>([
    ['the route wins', 5, 9, 10, 5],
    ['route 0 falls back to the last read', 0, 9, 10, 9],
    ['a negative route falls back', -3, 9, 10, 9],
    ['a route that is not a number falls back', Number.NaN, 9, 10, 9],
    ['nothing gives the first', undefined, undefined, 10, 1],
    ['a last read of 0 gives the first', undefined, 0, 10, 1],
    ['past the end shows the last', 99, undefined, 10, 10],
    ['a document without units is at 1', 3, undefined, 0, 1],
  ])('%s', (_, ruta, ultima, total, esperado) => {
    expect(posicionActual(ruta, ultima, total)).toBe(esperado);
  });

  it.each([
    [0, 300, 1],
    [9999, 300, 300],
    [-4, 300, 1],
    [7, 0, 1],
  ])('acotar(%i, %i) is %i', (n, total, esperado) => {
    expect(acotar(n, total)).toBe(esperado);
  });

  it.each([
    [1, 10, [1, 3]],
    [2, 10, [1, 4]],
    [5, 10, [3, 7]],
    [10, 10, [8, 10]],
    [1, 1, [1, 1]],
    [1, 0, null],
  ])('the window around %i of %i is %j', (p, total, esperado) => {
    expect(ventanaDe(p, total)).toEqual(esperado);
  });
});

type U = { id: string; ord: number };
const unidades = (ords: number[]): U[] => ords.map((ord, i) => ({ id: `u${i + 1}`, ord }));
const ids = (n: number) => Array.from({ length: n }, (_, i) => `u${i + 1}`);
/** The ords the core answers for a range, as `unidades` filters its units. */
const enRango = (todas: U[], [desde, hasta]: [number, number]) => todas.filter((u) => u.ord >= desde && u.ord <= hasta);

describe('CacheUnidades', () => {
  it('asks for the whole window when one position is missing, and nothing once all are held', () => {
    const cache = new CacheUnidades<U>(ids(20));
    const todas = unidades(Array.from({ length: 20 }, (_, i) => i + 1));
    cache.guardar(enRango(todas, [8, 12]), 10);
    expect(cache.faltan(9, 13)).toEqual([13]);
    expect(cache.ordenesPara(9, 13)).toEqual([9, 13]);
    cache.guardar(enRango(todas, [9, 13]), 11);
    expect(cache.faltan(8, 12)).toEqual([]);
  });

  it.each<[string, number[]]>([
    ['ords with gaps', [1, 2, 5, 6, 7, 40, 41, 1000, 1001, 1002]],
    ['ords from 0', [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['a repeated ord', [1, 2, 3, 4, 4, 5, 6, 7, 8, 9]],
    ['negative ords', [-50, -10, -9, 3, 4, 5, 6, 7, 8, 9]],
  ])('reaches every position of a document with %s', (_, ords) => {
    const todas = unidades(ords);
    const cache = new CacheUnidades<U>(ids(todas.length));
    for (let p = 1; p <= todas.length; p++) {
      const [desde, hasta] = ventanaDe(p, todas.length)!;
      if (cache.faltan(desde, hasta).length) cache.guardar(enRango(todas, cache.ordenesPara(desde, hasta)), p);
      const faltan = cache.faltan(desde, hasta);
      if (faltan.length) cache.guardar(enRango(todas, cache.ordenesQueCubren(faltan)), p);
      expect(cache.en(p), `position ${p}`).toBe(todas[p - 1]);
    }
  });

  it('keeps at most its limit, dropping the units farthest from the current position', () => {
    const todas = unidades(Array.from({ length: 50 }, (_, i) => i + 1));
    const cache = new CacheUnidades<U>(ids(50), 10);
    cache.guardar(todas.slice(0, 30), 3);
    expect(cache.tamano).toBe(10);
    expect(cache.faltan(1, 10)).toEqual([]);
    cache.guardar(todas.slice(30, 35), 33);
    expect(cache.tamano).toBe(10);
    expect(cache.faltan(31, 35)).toEqual([]);
    expect(cache.faltan(1, 5)).toEqual([1, 2, 3, 4, 5]);
  });

  it('takes the ord as the position when the summary lists no ids, and ignores units it does not know', () => {
    const sinIds = new CacheUnidades<U>([]);
    sinIds.guardar([{ id: 'x', ord: 4 }], 4);
    expect(sinIds.en(4)?.id).toBe('x');
    const conIds = new CacheUnidades<U>(['a']);
    conIds.guardar([{ id: 'otra', ord: 1 }], 1);
    expect(conIds.tamano).toBe(0);
  });
});

describe('the folio field', () => {
  it.each([
    ['', { tipo: 'nada' }],
    ['   ', { tipo: 'nada' }],
    ['#0', { tipo: 'posicion', n: 0 }],
    [' #9999 ', { tipo: 'posicion', n: 9999 }],
    ['#x', { tipo: 'folio', folio: '#x' }],
    [' xii ', { tipo: 'folio', folio: 'xii' }],
  ])('%j asks for %j', (texto, esperado) => {
    expect(pedidoDeFolio(texto)).toEqual(esperado);
  });

  // The document's ords by position: 0, 1, 1, 7, 8, 40, 41, 1000.
  const ords = [0, 1, 1, 7, 8, 40, 41, 1000];
  it.each<[string, number[], number[]]>([
    ['ords past gaps become positions', [40, 1000], [6, 8]],
    ['a repeated ord answered twice takes both of its units', [1, 1], [2, 3]],
    ['a repeated ord answered once takes its first unit', [1, 7], [2, 4]],
    ['the first ord', [0], [1]],
    ['nothing answered', [], []],
    ['an ord the list lacks stands for itself', [5], [5]],
  ])('%s', (_, ordenes, esperado) => {
    expect(posicionesDeOrdenes(ords, ordenes)).toEqual(esperado);
  });
  it('keeps the ords when the summary has none', () => {
    expect(posicionesDeOrdenes([], [3, 9])).toEqual([3, 9]);
  });
});

describe('keys', () => {
  const tecla = (key: string, cambios: Partial<Tecla> = {}): Tecla => ({ key, target: document.body, metaKey: false, ctrlKey: false, altKey: false, ...cambios });
  const en = (html: string, selector: string) => {
    const d = document.createElement('div');
    d.innerHTML = html;
    return d.querySelector(selector);
  };

  it.each<[string, Tecla, boolean, ReturnType<typeof accionDeTecla>]>([
    ['right arrow', tecla('ArrowRight'), false, { accion: 'siguiente', cancelar: true }],
    ['page down', tecla('PageDown'), false, { accion: 'siguiente', cancelar: true }],
    ['j', tecla('j'), false, { accion: 'siguiente', cancelar: true }],
    ['k', tecla('k'), false, { accion: 'anterior', cancelar: true }],
    ['page up', tecla('PageUp'), false, { accion: 'anterior', cancelar: true }],
    ['g', tecla('g'), false, { accion: 'folio', cancelar: true }],
    ['/', tecla('/'), false, { accion: 'buscar', cancelar: true }],
    ['c', tecla('c'), false, { accion: 'citar', cancelar: true }],
    ['v keeps its default', tecla('v'), false, { accion: 'vista', cancelar: false }],
    ['N', tecla('N'), false, { accion: 'resultadoAnterior', cancelar: false }],
    ['Escape', tecla('Escape'), false, { accion: 'cerrar', cancelar: false }],
    ['j in a recording', tecla('j'), true, null],
    ['c in a recording still cites (the screen does nothing)', tecla('c'), true, { accion: 'citar', cancelar: true }],
    ['Control+C', tecla('c', { ctrlKey: true }), false, null],
    ['Meta+j', tecla('j', { metaKey: true }), false, null],
    ['Alt+ArrowRight', tecla('ArrowRight', { altKey: true }), false, null],
    ['j in the folio field', tecla('j', { target: en('<form><input id="folio"></form>', 'input') }), false, null],
    ['j in the note dialog', tecla('j', { target: en('<dialog open><p><span>x</span></p></dialog>', 'span') }), false, null],
    ['j in a text area', tecla('j', { target: en('<textarea></textarea>', 'textarea') }), false, null],
    ['Escape in the search field closes the panel', tecla('Escape', { target: en('<aside><form role="search"><input id="q"></form></aside>', 'input') }), false, { accion: 'cerrar', cancelar: false }],
    ['Escape in the question closes the panel', tecla('Escape', { target: en('<aside><textarea id="pregunta"></textarea></aside>', 'textarea') }), false, { accion: 'cerrar', cancelar: false }],
    ['Escape in the note dialog is the dialog\'s', tecla('Escape', { target: en('<dialog open><textarea></textarea></dialog>', 'textarea') }), false, null],
    ['an arrow in the view switch', tecla('ArrowRight', { target: en('<div role="radiogroup"><button role="radio">a</button></div>', 'button') }), false, null],
    ['an arrow in the tab list', tecla('ArrowLeft', { target: en('<div role="tablist"><button role="tab">a</button></div>', 'button') }), false, null],
    ['an arrow in the selection bubble', tecla('ArrowRight', { target: en('<div role="toolbar"><button>a</button></div>', 'button') }), false, null],
    ['Shift+ArrowRight stretches a selection', tecla('ArrowRight', { shiftKey: true }), false, null],
    ['Shift+ArrowLeft stretches a selection', tecla('ArrowLeft', { shiftKey: true }), false, null],
    ['j in the tab list still turns the page', tecla('j', { target: en('<div role="tablist"><button role="tab">a</button></div>', 'button') }), false, { accion: 'siguiente', cancelar: true }],
    ['an unknown key', tecla('x'), false, null],
  ])('%s', (_, t, grabacion, esperado) => {
    expect(accionDeTecla(t, grabacion)).toEqual(esperado);
  });

  it('cycles the views', () => {
    expect([siguienteVista('ambos'), siguienteVista('texto'), siguienteVista('facsimil')]).toEqual(['texto', 'facsimil', 'ambos']);
  });
});

describe('the hits of the document shown', () => {
  // A library search's hits: documents a and b.
  const aciertos = ['b', 'a', 'b', 'a', 'a'].map((documento) => ({ documento }));
  it.each<[string, string, number, number[], number, number | null, number | null]>([
    ['the hit shown is the document\'s second', 'a', 3, [1, 3, 4], 1, 4, 1],
    ['at the last hit', 'a', 4, [1, 3, 4], 2, 4, 3],
    ['at the first hit', 'b', 0, [0, 2], 0, 2, 0],
    ['the hit shown is of another document', 'b', 3, [0, 2], -1, 0, 0],
    ['no hit shown', 'a', -1, [1, 3, 4], -1, 1, 1],
    ['a document without hits', 'c', 1, [], -1, null, null],
  ])('%s', (_, id, actual, indices, posicion, siguiente, anterior) => {
    const propios = aciertosPropios(aciertos, id, actual);
    expect(propios).toEqual({ indices, posicion });
    expect([aciertoVecino(propios, 1), aciertoVecino(propios, -1)]).toEqual([siguiente, anterior]);
  });
});

describe('swipes', () => {
  const t = (x: number, y: number, ms: number): Toque => ({ x, y, t: ms });
  it.each<[string, Toque | null, Toque, boolean, number]>([
    ['80 left and 30 down in 400 ms goes forward', t(200, 100, 0), t(120, 130, 400), false, 1],
    ['80 left and 50 down does not', t(200, 100, 0), t(120, 150, 400), false, 0],
    ['80 right goes back', t(100, 100, 0), t(180, 100, 300), false, -1],
    ['70 exactly is too short', t(170, 0, 0), t(100, 0, 100), false, 0],
    ['too slow', t(200, 0, 0), t(100, 0, 601), false, 0],
    ['600 ms is still a swipe', t(200, 0, 0), t(100, 0, 600), false, 1],
    ['no start', null, t(100, 0, 100), false, 0],
    ['with selected text', t(200, 0, 0), t(100, 0, 100), true, 0],
  ])('%s', (_, inicio, fin, seleccion, esperado) => {
    expect(direccionDeslizar(inicio, fin, seleccion)).toBe(esperado);
  });
});

describe('export names', () => {
  it.each([
    ['Quijote.tolm', 'Quijote'],
    ['Quijote.TOLM', 'Quijote'],
    ['a.tolm.gz', 'a.tolm.gz'],
    ['notas.tolm.tolm', 'notas.tolm'],
    [undefined, 'documento'],
  ])('%s gives %s', (nombre, esperado) => {
    expect(nombreBase(nombre)).toBe(esperado);
  });

  // The name a saved copy is proposed under is never that of the document's own file.
  it.each<[string, string | undefined, string | undefined, string]>([
    ['a document kept in place', 'Quijote.tolm', '/home/ana/Quijote.tolm', 'Quijote (copia).tolm'],
    ['a stored copy (no path)', 'Quijote.tolm', undefined, 'Quijote (copia).tolm'],
    ['the extension in capitals', 'Quijote.TOLM', '/home/ana/Quijote.TOLM', 'Quijote (copia).TOLM'],
    ['a gzip-wrapped document', 'Actas.tolm.gz', '/d/Actas.tolm.gz', 'Actas (copia).tolm.gz'],
    ['a name without the extension', 'Actas', '/d/Actas', 'Actas (copia).tolm'],
    ['a file already named as its copy', 'Obra.tolm', '/d/Obra (copia).tolm', 'Obra (copia) (copia).tolm'],
    ['no name at all', undefined, undefined, 'documento (copia).tolm'],
  ])('%s', (_, nombre, ruta, esperado) => {
    expect(nombreDeCopia(nombre, ruta, ' (copia)')).toBe(esperado);
  });
});
