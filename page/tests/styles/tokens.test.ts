// @vitest-environment node
// The style sheet's theme tokens: every token in both themes, with its value, and the drawing palette.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { ANCHO_ESTRECHO } from '../../src/componentes/estrecha';

const hoja = fs.readFileSync(path.join(__dirname, '../../styles/estilo.css'), 'utf8');

/** The custom properties declared in the first rule whose selector list is exactly `selector`. */
function propiedades(selector: string): Map<string, string> {
  const normal = (s: string) => s.replace(/\s+/g, ' ').trim();
  for (const m of hoja.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const lista = m[1]!.replace(/\/\*[\s\S]*?\*\//g, '');
    if (normal(lista) !== selector) continue;
    const mapa = new Map<string, string>();
    for (const d of m[2]!.replace(/\/\*[\s\S]*?\*\//g, '').split(';')) {
      const corte = d.indexOf(':');
      if (corte > 0) mapa.set(d.slice(0, corte).trim(), normal(d.slice(corte + 1)));
    }
    return mapa;
  }
  throw new Error(`no rule for ${selector}`);
}

// [token, light, dark]; numbers as the style sheet writes them.
const TEMA: [string, string, string][] = [
  ['--papel', '#f5f0e8', '#1f1712'],
  ['--papel-2', '#ede6d8', '#281e18'],
  ['--papel-3', '#e4dbc9', '#33271f'],
  ['--tinta', '#2c1810', '#f2e8da'],
  ['--tinta-2', '#5b4636', '#cdbba7'],
  ['--lapiz', '#8a7d70', '#9a8676'],
  ['--filete', '#d6cbb8', '#43352b'],
  ['--rojo', '#b23a30', '#e47a69'],
  ['--azul', '#2b4c7e', '#9bb4de'],
  ['--amarillo', '#e8a838', '#efbd5e'],
  ['--oro', '#b8862b', '#e0b25a'],
  ['--marca', '#e8a83861', '#efbd5e3d'],
  ['--marca-fuerte', '#e8a838b3', '#efbd5e73'],
  ['--sombra', '0 1px 0 #2c18100f, 0 12px 32px -12px #2c181047', '0 1px 0 #0000004d, 0 16px 36px -14px #000000b3'],
  ['--grano-op', '0.07', '0.05'],
  ['--grano-mezcla', 'multiply', 'screen'],
  ['color-scheme', 'light', 'dark'],
];

const COMPARTIDOS: [string, string][] = [
  ['--serif', "Georgia, Gelasio, 'Noto Serif', 'DejaVu Serif', 'Times New Roman', serif"],
  ['--mono', "ui-monospace, 'SF Mono', Menlo, Consolas, 'Liberation Mono', monospace"],
  ['--tam-lectura', '19px'],
  ['--curva', 'cubic-bezier(0.2, 0.7, 0.2, 1)'],
  ['--rapido', '0.14s'],
  ['--medio', '0.22s'],
];

const DIBUJO: [string, string, string][] = [
  ['--d-papel', '#f5f0e8', '#1f1712'],
  ['--d-tinta', '#2c1810', '#f5ece0'],
  ['--d-lapiz', '#9a8e80', '#8f7a6a'],
  ['--d-rojo', '#c1453b', '#e0705f'],
  ['--d-azul', '#2b4c7e', '#8ea8d6'],
  ['--d-amarillo', '#e8a838', '#efbd5e'],
  ['--d-oro', '#d6a03a', '#d9a53a'],
  ['--d-negro', '#1a120d', '#f5ece0'],
];

describe('theme tokens', () => {
  const claro = propiedades(':root');
  const oscuro = propiedades(':root.oscuro');
  it.each(TEMA)('%s is %s in the light theme and %s in the dark one', (token, luz, sombra) => {
    expect(claro.get(token)).toBe(luz);
    expect(oscuro.get(token)).toBe(sombra);
  });
  it.each(COMPARTIDOS)('%s is %s in both themes', (token, valor) => {
    expect(claro.get(token)).toBe(valor);
    expect(oscuro.has(token)).toBe(false);
  });
  it('the dark theme changes no token that the light theme lacks', () => {
    for (const token of oscuro.keys()) expect(claro.has(token), token).toBe(true);
  });
});

describe('drawing palette', () => {
  const claro = propiedades('.dibujo, .boceto');
  const oscuro = propiedades('.oscuro .dibujo, .oscuro .boceto, .dibujo.oscuro, .boceto.oscuro');
  it.each(DIBUJO)('%s is %s, and %s in the dark theme', (token, luz, sombra) => {
    expect(claro.get(token)).toBe(luz);
    expect(oscuro.get(token)).toBe(sombra);
  });
  it('shares the ink easing', () => {
    expect(claro.get('--ease-tinta')).toBe('cubic-bezier(0.55, 0.1, 0.45, 0.95)');
  });
});

describe('style sheet', () => {
  it('declares the handwriting font from beside itself, swapping while it loads', () => {
    const fuente = propiedades('@font-face');
    expect(fuente.get('font-family')).toBe("'Mano'");
    expect(fuente.get('src')).toBe("url('./mano.woff2') format('woff2')");
    expect(fuente.get('font-display')).toBe('swap');
  });
  it.each(['entra', 'sol', 'latido', 'panel', 'va'])('has the keyframes %s', (nombre) => {
    expect(hoja).toContain(`@keyframes ${nombre} {`);
  });
  it('turns narrow below an inner width of 861 pixels and honours reduced motion, forced colours and print', () => {
    expect(hoja).toContain(`@media (max-width: ${ANCHO_ESTRECHO}px) {`);
    expect(hoja).toContain('@media (prefers-reduced-motion: reduce) {');
    expect(hoja).toContain('@media (forced-colors: active) {');
    expect(hoja).toContain('@media print {');
  });
  it('lets every pointer event through the paper grain', () => {
    const grano = propiedades('body::after');
    expect(grano.get('pointer-events')).toBe('none');
    expect(grano.get('z-index')).toBe('1000');
    expect(grano.get('opacity')).toBe('var(--grano-op)');
    expect(grano.get('mix-blend-mode')).toBe('var(--grano-mezcla)');
  });
});
