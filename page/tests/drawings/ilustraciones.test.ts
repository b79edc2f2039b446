// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { aSvg, piezas, type Dibujo, type Elemento, type Trazo } from '../../src/drawings/boceto';
import { balanza } from '../../src/drawings/balanza';
import { bienvenida } from '../../src/drawings/bienvenida';
import { borron } from '../../src/drawings/borron';
import { icono, iconoPlano, iconoSvg } from '../../src/drawings/icono';
import { LENTE, lupa } from '../../src/drawings/lupa';
import { ANCHOS_MANO, emblema, manoEn } from '../../src/drawings/manicula';
import { margen } from '../../src/drawings/margen';
import { matrioskas } from '../../src/drawings/matrioskas';

type Fila = [Dibujo, string, number, number, readonly number[] | undefined, number, readonly number[] | undefined, number];

// drawing, id, width, height, box, duration, misregistration, elements
const TABLA: Fila[] = [
  [bienvenida, 'tolm-bienvenida', 560, 420, undefined, 3.4, [1.1, -0.8], 66],
  [emblema, 'tolm-emblema', 250, 130, [-2, 14, 252, 112], 1.2, undefined, 21],
  [borron, 'tolm-borron', 340, 240, undefined, 2.4, undefined, 22],
  [balanza, 'tolm-balanza', 300, 240, undefined, 2.6, undefined, 27],
  [lupa, 'tolm-lupa', 340, 240, undefined, 2.4, undefined, 23],
  [matrioskas, 'tolm-matrioskas', 300, 220, undefined, 2.6, undefined, 31],
  [margen, 'tolm-margen', 300, 200, undefined, 2, undefined, 17],
];

const TITULOS: Record<string, [string, string]> = {
  'tolm-bienvenida': ['Un libro abierto con una manícula en el margen', 'An open book with a manicule in the margin'],
  'tolm-emblema': ['Nerith TOLM', 'TOLM Reader'],
  'tolm-borron': ['Un borrón de tinta', 'An ink blot'],
  'tolm-balanza': ['Una balanza de dos platos', 'A two-pan balance'],
  'tolm-lupa': ['Una lupa sobre una página', 'A magnifying glass over a page'],
  'tolm-matrioskas': ['Tres matrioskas: 768, 256 y 128', 'Three matryoshka dolls: 768, 256 and 128'],
  'tolm-margen': ['Un margen en blanco', 'An empty margin'],
};

const trazos = (e: readonly Elemento[]) => e.filter((x): x is Trazo => x.tipo === 'trazo');
const xs = (e: readonly Elemento[]) => trazos(e).flatMap((t) => t.p.map((p) => p[0]));

describe('the illustrations', () => {
  it('are seven, each with its own id', () => {
    expect(new Set(TABLA.map(([d]) => d.id)).size).toBe(7);
  });

  it.each(TABLA)('%#: $1 has its canvas, box, timing and element count', (d, id, ancho, alto, caja, duracion, desregistro, n) => {
    expect(d.id).toBe(id);
    expect([d.ancho, d.alto]).toEqual([ancho, alto]);
    expect(d.caja).toEqual(caja);
    expect(d.duracion).toBe(duracion);
    expect(d.desregistro).toEqual(desregistro);
    expect(d.elementos).toHaveLength(n);
    expect(d.titulo).toEqual({ es: TITULOS[id]![0], en: TITULOS[id]![1] });
    expect(typeof d.descripcion === 'object' && d.descripcion.es.length > 20 && d.descripcion.en.length > 20).toBe(true);
  });

  it.each(TABLA.map(([d]) => [d.id, d] as const))('%s draws in both languages, the same every time', (_, d) => {
    for (const lengua of ['es', 'en']) {
      const svg = aSvg(d, { lengua, sufijo: 'a' });
      expect(svg).toBe(aSvg(d, { lengua, sufijo: 'a' }));
      expect(svg).toContain(`<title id="t-${d.id}-a">${lengua === 'es' ? TITULOS[d.id]![0] : TITULOS[d.id]![1]}</title>`);
      expect(svg).not.toMatch(/NaN|undefined|Infinity/);
    }
  });

  it('writes the handwritten notes in the language asked for', () => {
    expect(aSvg(borron, { lengua: 'es' })).toContain('>se ha corrido</tspan>');
    expect(aSvg(borron, { lengua: 'en' })).toContain('>the ink</tspan>');
    expect(aSvg(lupa, { lengua: 'en' })).toContain('>not a trace</text>');
    expect(aSvg(matrioskas)).toMatch(/fill="var\(--d-rojo\)" text-anchor="middle">768</);
  });
});

describe('manoEn', () => {
  it('draws twenty strokes, two hatchings when shaded and always a red wash over the cuff', () => {
    const con = manoEn(0, 0);
    expect(con).toHaveLength(23);
    expect(con.slice(20, 22).map((e) => e.tipo)).toEqual(['sombra', 'sombra']);
    expect(con[22]).toMatchObject({ tipo: 'plano', color: 'rojo', encima: true, aguada: true, opacidad: 0.85 });
    expect(manoEn(0, 0, 1, false, false)).toHaveLength(21);
    expect(ANCHOS_MANO).toEqual([2.6, 2.6, 1.1, 2, 1.4, 2.8, 2.8, 3, 2.5, 1, 1.2, 1.2, 0.8, 0.9, 2.4, 1, 2.3, 2.3, 2.1, 2.5]);
  });

  it.each([
    [1, 1],
    [0.66, 0.7],
    [0.5, 0.7],
    [2, 2],
  ])('at scale %d multiplies every width by %d', (escala, factor) => {
    expect(trazos(manoEn(10, 10, escala)).map((t) => t.g)).toEqual(ANCHOS_MANO.map((g) => g * factor));
  });

  it('points left, and right when mirrored; the fingertip leads', () => {
    const izquierda = trazos(manoEn(0, 0))[7]!.p; // the fingertip
    expect(Math.min(...izquierda.map((p) => p[0]))).toBeLessThan(20);
    expect(Math.min(...xs(manoEn(0, 0)))).toBe(Math.min(...izquierda.map((p) => p[0])));
    const derecha = manoEn(0, 0, 1, true);
    expect(Math.max(...xs(derecha))).toBe(Math.max(...trazos(derecha)[7]!.p.map((p) => p[0])));
    expect(trazos(manoEn(100, 50, 2))[0]!.p[0]).toEqual([174 * 2 + 100, 28 * 2 + 50]);
  });

  it('is the emblem mirrored and unshaded, and the welcome hand shaded at 0.66 pointing left', () => {
    expect(emblema.elementos).toEqual(manoEn(0, 0, 1, true, false));
    expect(emblema.elementos.some((e) => e.tipo === 'sombra')).toBe(false);
    const mano = bienvenida.elementos.slice(41, 64);
    expect(mano).toEqual(manoEn(452, 197, 0.66));
    expect(mano.filter((e) => e.tipo === 'sombra')).toHaveLength(2);
    for (const [t, g] of trazos(mano).map((t, i) => [t, ANCHOS_MANO[i]!] as const)) {
      expect(t.g).toBeGreaterThanOrEqual(0.7 * g - 1e-9);
    }
  });
});

describe('lupa', () => {
  it('stops every line that passes at the lens height 6 units before the rim', () => {
    const lineas = lupa.elementos.slice(7, 13) as Trazo[];
    expect(lineas.map((l) => l.p[0]![1])).toEqual([70, 92, 114, 136, 158, 180]);
    for (const l of lineas) {
      const [xe, y] = l.p.at(-1)!;
      const dy = Math.abs(y - LENTE.c[1]);
      if (dy < LENTE.r) expect(xe).toBeCloseTo(LENTE.c[0] - Math.sqrt(LENTE.r ** 2 - dy ** 2) - 6);
    }
    expect(lineas.map((l) => l.p.at(-1)![0]).filter((x) => x === 206)).toHaveLength(1);
    expect(lineas.at(-1)!.p.at(-1)![0]).toBe(170);
  });

  it('writes nothing inside the lens, even after the wobble', () => {
    const soloLineas = { ...lupa, elementos: lupa.elementos.slice(7, 13) };
    for (const p of piezas(soloLineas)) {
      for (const [, x, y] of p.centro!.d.matchAll(/(-?[\d.]+) (-?[\d.]+)/g)) {
        expect(Math.hypot(Number(x) - LENTE.c[0], Number(y) - LENTE.c[1])).toBeGreaterThan(LENTE.r);
      }
    }
  });
});

describe('the icon', () => {
  it('is a 512 square drawn by the engine, carrying its palette, with a blue cuff', () => {
    const svg = iconoSvg();
    expect(svg).toMatch(/^<svg [^>]*class="dibujo" viewBox="0 0 512 512" width="512" height="512"/);
    expect(svg).toContain('<style>.dibujo{--d-papel:#f5f0e8;');
    expect(icono.elementos.at(-1)).toMatchObject({ tipo: 'plano', color: 'azul' });
    expect(svg).toContain('class="mt"');
    expect(iconoPlano(svg)).not.toContain('var(--d-');
  });
});
