// @vitest-environment node
// The style sheet's rules for what the window showed cut or covered: a dialog that stays put while its
// content changes, the welcome's edge label clear of the drawn hand, the emblem's strokes in the dark theme,
// a library hit's title whole, on the line after its citation, with its sources beside it, the library tools
// on one line each, a side panel's large field showing its whole hint, a notice's words inside it, no scroll
// bar drawn over a modal dialog, and a page that never scrolls as a whole.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const hoja = fs.readFileSync(path.join(__dirname, '../../styles/estilo.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

/** The declarations of every rule whose selector list is exactly `selector` (outside media blocks), merged. */
function reglas(selector: string): Map<string, string> {
  const normal = (t: string) => t.replace(/\s+/g, ' ').trim();
  const mapa = new Map<string, string>();
  for (const m of hoja.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    if (normal(m[1]!) !== selector) continue;
    for (const d of m[2]!.split(';')) {
      const corte = d.indexOf(':');
      if (corte > 0) mapa.set(d.slice(0, corte).trim(), normal(d.slice(corte + 1)));
    }
  }
  return mapa;
}

describe('the layout rules', () => {
  it.each<[string, string, Record<string, string>]>([
    ['a dialog stands at a fixed height, not centred, so its tabs stay under the pointer', 'dialog', { 'margin-block': 'min(12vh, 96px) auto' }],
    ['the edge label sits low, above the drawing', '.bienvenida .rotulo-borde', { bottom: '16px', 'z-index': '1', transform: 'rotate(180deg)' }],
    ['the emblem keeps visible strokes on dark paper', '.oscuro .marca-app .emblema .c-ti path', { stroke: 'var(--d-tinta)', 'vector-effect': 'non-scaling-stroke' }],
    ['a hit head is one flexible line', '.resultado', { display: 'flex', 'flex-wrap': 'wrap' }],
    ['its sources never give way', '.resultado .via', { flex: 'none' }],
    ['a long citation wraps inside the panel', '.resultado .cita', { 'min-width': '0', 'overflow-wrap': 'anywhere' }],
    ['a citation without a title wraps beside its sources', '.resultado .cita:has(+ .via)', { flex: '1 1 0', 'max-width': 'max-content' }],
    ['a citation followed by a title has its line to itself', '.resultado .cita:has(+ .doc)', { flex: '0 0 100%' }],
    [
      'the document title fills what the sources leave and wraps there, never cut',
      '.resultado .doc',
      { flex: '1 1 0', 'max-width': 'max-content', 'min-width': '0', 'overflow-wrap': 'anywhere' },
    ],
    ['the library tools keep their width and wrap', '.estante-cabeza .herramientas > *', { flex: 'none' }],
    ['the export button keeps its label on one line', '.estante-cabeza .herramientas .boton', { 'white-space': 'nowrap' }],
    ['the order list is as wide as its choices', '.estante-cabeza .herramientas select.campo', { width: 'auto' }],
    ['the text below takes whole lines', '.resultado > :not(.cita, .doc, .via)', { flex: '0 0 100%' }],
    ['a panel field shows its whole hint', '.panel .campo.grande::placeholder', { 'font-size': '15px' }],
    ['a notice wraps a long file name inside it, its close button in the window', '.aviso > span', { 'min-width': '0', 'overflow-wrap': 'anywhere' }],
  ])('%s', (_, selector, esperado) => {
    const r = reglas(selector);
    for (const [k, v] of Object.entries(esperado)) expect(r.get(k), `${selector} ${k}`).toBe(v);
  });

  // The web view draws the overlay scroll bar of an area that scrolls over a modal dialog, whatever stands
  // above: behind one, every such area holds still, without a bar.
  it('holds still, behind a modal dialog, every area that scrolls', () => {
    const quietas = [...hoja.matchAll(/:root:has\(dialog:modal\)\s*:is\(([^)]*)\):not\(dialog \*\)\s*\{([^}]*)\}/g)];
    expect(quietas).toHaveLength(1);
    expect(quietas[0]![2]).toMatch(/overflow:\s*hidden/);
    const quietasLista = new Set(quietas[0]![1]!.split(',').map((c) => c.trim()));
    const desplazables = new Set<string>();
    for (const m of hoja.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      if (!/overflow(-[xy])?\s*:\s*(auto|scroll)/.test(m[2]!)) continue;
      for (const selector of m[1]!.split(',')) {
        const ultimo = selector.trim().split(/\s+/).pop() ?? '';
        desplazables.add(/\.[\w-]+/.exec(ultimo)?.[0] ?? ultimo);
      }
    }
    expect(desplazables.size).toBeGreaterThan(5);
    expect([...desplazables].filter((c) => !quietasLista.has(c))).toEqual([]);
  });

  // A narrow window's panels cover the body below the reader's bar; the export menu that drops from the bar
  // used to open under an open panel, out of sight and out of reach.
  it('stands the reader\'s bar, whose menu drops over the body, above a narrow window\'s panels', () => {
    const barra = Number(reglas('.barra').get('z-index'));
    const panel = Number(reglas('.panel').get('z-index'));
    expect(panel).toBeGreaterThan(0);
    expect(barra).toBeGreaterThan(panel);
  });

  it('never centres the welcome label on the middle of the edge, where the hand points', () => {
    const r = reglas('.bienvenida .rotulo-borde');
    expect(r.has('top')).toBe(false);
  });

  // A visually hidden text is placed absolutely, against its nearest positioned box. In a box that scrolls
  // but is not positioned (a panel's body listing figures, each with a hidden "Description:"), those texts
  // were laid out against the reader's body instead, thousands of pixels below the window: the whole page
  // could scroll, and the wheel over the panel, once at its end, moved the reader's bar out of view.
  it('positions every box that scrolls, so the hidden texts it holds stay inside it', () => {
    const hojaPlana = hoja.replace(/@media[^{]*\{((?:[^{}]*\{[^{}]*\})*)[^{}]*\}/g, '');
    const selectores = (cuerpo: RegExp) =>
      [...hojaPlana.matchAll(/([^{}]+)\{([^{}]*)\}/g)].filter((m) => cuerpo.test(m[2]!)).flatMap((m) => m[1]!.split(',').map((x) => x.replace(/\s+/g, ' ').trim()));
    const desplazan = selectores(/(^|;|\s)overflow(-[xy])?\s*:\s*(auto|scroll)/);
    const situados = new Set(selectores(/(^|;|\s)position\s*:\s*(relative|absolute|fixed|sticky)/));
    expect(desplazan).toEqual(expect.arrayContaining(['.panel-cuerpo', '.capa-texto', '.ajustes', '.estante', '.transcripcion']));
    expect(desplazan.filter((s) => !situados.has(s))).toEqual([]);
  });

  it("keeps a panel's wheel in the panel at its ends", () => {
    expect(reglas('.panel-cuerpo').get('overscroll-behavior')).toBe('contain');
  });
});
