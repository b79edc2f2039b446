// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  aSvg,
  azar,
  circulo,
  contornoTrazo,
  disco,
  enLengua,
  fnv1a,
  lapiz,
  mover,
  nota,
  num,
  piezas,
  plano,
  semillaElemento,
  semillaPasada,
  semillaRaya,
  simplificar,
  sombra,
  suavizar,
  temblar,
  textoRuta,
  tinta,
  trocear,
  type Dibujo,
  type Punto,
} from '../../src/drawings/boceto';

const cuatro: Dibujo = {
  id: 'prueba-cuatro',
  ancho: 120,
  alto: 80,
  titulo: { es: 'Cuatro «cosas»', en: 'Four “things”' },
  descripcion: 'Una línea, un trazo, un plano y una nota.',
  elementos: [
    lapiz([
      [10, 70],
      [110, 70],
    ]),
    tinta([
      [10, 20],
      [60, 10],
      [110, 30],
    ]),
    plano(
      [
        [20, 40],
        [60, 40],
        [40, 60],
      ],
      'rojo',
    ),
    nota(60, 50, 'a & b\nc < d', { ancla: 'middle' }),
  ],
};

describe('seeds and the generator', () => {
  it.each([
    ['', 2166136261],
    ['a', 3826002220],
    ['tolm-bienvenida', 4101701983],
    ['tolm-emblema', 2762838619],
    ['ñ€😀', 1910144181],
  ])('FNV-1a of %j over UTF-16 units is %d', (texto, h) => {
    expect(fnv1a(texto)).toBe(h);
  });

  it.each([
    [0, [0.26642920868471265, 0.0003297457005828619, 0.2232720274478197]],
    [1, [0.6270739405881613, 0.002735721180215478, 0.5274470399599522]],
    [2166136261, [0.6112444521859288, 0.4935242917854339, 0.7740248835179955]],
    [4294967295, [0.8964226141106337, 0.189478256739676, 0.7156526781618595]],
  ])('Mulberry32 from %d draws %j', (semilla, esperado) => {
    const G = azar(semilla);
    expect([G(), G(), G()]).toEqual(esperado);
  });

  it('derives element, pass and hatch seeds modulo 2^32', () => {
    expect(semillaElemento(4101701983, 0)).toBe(2461170448);
    expect(semillaElemento(4101701983, 5)).toBe(2848447365);
    expect(semillaPasada(4294967295, 1)).toBe(7918);
    expect(semillaRaya(4294967290, 1)).toBe(25);
    expect(azar(5).entre(10, 20)).toBeGreaterThanOrEqual(10);
  });
});

describe('numbers and paths', () => {
  it.each([
    [1.25, '1.3'],
    [-1.25, '-1.2'],
    [1.05, '1.1'],
    [2, '2'],
    [2.04, '2'],
    [-0.04, '0'],
    [-0.06, '-0.1'],
    [123.456, '123.5'],
  ])('num(%d) is %s', (v, texto) => {
    expect(num(v)).toBe(texto);
  });

  it('writes open and closed path texts', () => {
    const p: Punto[] = [
      [0, 0],
      [1.26, -2],
      [3, 4],
    ];
    expect(textoRuta(p, false)).toBe('M0 0L1.3 -2 3 4');
    expect(textoRuta(p, true)).toBe('M0 0L1.3 -2 3 4Z');
    expect(textoRuta([], true)).toBe('');
  });

  it('samples straight and smooth paths', () => {
    expect(trocear([[0, 0], [10, 0]], false, 4)).toEqual([[0, 0], [10 / 3, 0], [20 / 3, 0], [10, 0]]);
    expect(trocear([[0, 0], [4, 0], [4, 3]], true, 4)).toHaveLength(5);
    const curva = suavizar([[0, 0], [30, 0], [30, 30]], false, 3);
    expect(curva[0]).toEqual([0, 0]);
    expect(curva.at(-1)).toEqual([30, 30]);
    expect(curva).toHaveLength(21); // two segments of ten samples, then the last point
    expect(suavizar([[0, 0], [9, 0], [9, 9]], true, 3).at(-1)).toEqual([0, 0]);
    expect(suavizar([[1, 1]], false, 3)).toEqual([[1, 1]]);
  });

  it('keeps the points that stand out of the line', () => {
    const p: Punto[] = [[0, 0], [1, 0.1], [2, 0], [3, 5], [4, 0]];
    expect(simplificar(p, 0.3)).toEqual([[0, 0], [2, 0], [3, 5], [4, 0]]);
    expect(simplificar(p.slice(0, 2), 0.3)).toHaveLength(2);
  });

  it('wobbles deterministically and overshoots only open paths', () => {
    const base = trocear([[0, 0], [100, 0]], false, 4);
    expect(temblar(base, 7, 1, 2.5, false)).toEqual(temblar(base, 7, 1, 2.5, false));
    expect(temblar(base, 7, 1, 2.5, true)).toHaveLength(base.length);
    expect(temblar(base, 7, 0, 0, false)).toEqual(base);
  });

  it('outlines an open stroke with two round caps of four points', () => {
    const linea = trocear([[0, 0], [40, 0]], false, 10);
    const borde = contornoTrazo(linea, 4, 0, false);
    expect(borde).toHaveLength(2 * linea.length + 8);
    expect(contornoTrazo(linea, 4, 0, true)).toHaveLength(2 * linea.length);
    expect(contornoTrazo([[0, 0]], 4, 0, false)).toEqual([]);
  });

  it('builds circles and moves points', () => {
    const c = circulo([10, 10], 5, 4);
    expect(c).toHaveLength(5);
    expect(c[1]![0]).toBeCloseTo(10);
    expect(c[1]![1]).toBeCloseTo(15); // angles grow clockwise on screen
    expect(mover([[1, 2]], 10, 20, 2)).toEqual([[12, 24]]);
    expect(enLengua({ es: 'hola', en: 'hello' }, 'en')).toBe('hello');
    expect(nota(0, 0, ['uno', 'one']).texto).toEqual({ es: 'uno', en: 'one' });
  });
});

describe('aSvg', () => {
  it('draws the same description into the same text every time', () => {
    expect(aSvg(cuatro, { lengua: 'en', sufijo: 'x' })).toBe(aSvg(cuatro, { lengua: 'en', sufijo: 'x' }));
    expect(aSvg(cuatro)).not.toBe(aSvg({ ...cuatro, id: 'otro' }));
  });

  it('draws a four-element description as its golden text', () => {
    expect(aSvg(cuatro, { sufijo: 'S:1' })).toMatchSnapshot();
  });

  it('gives a stroke of two passes two pieces, the second thinner, shifted and fainter', () => {
    const g = 3;
    const [uno, dos] = piezas({ ...cuatro, elementos: [tinta([[0, 0], [50, 0], [100, 10]], { g, pasadas: 2 })] });
    expect(dos).toBeDefined();
    expect(uno!.centro!.ancho).toBeCloseTo(g * 1.9 + 3);
    expect(dos!.centro!.ancho).toBeCloseTo(g * 0.62 * 1.9 + 3);
    expect(uno!.svg('')).not.toContain('opacity');
    expect(dos!.svg('')).toContain(' opacity=".8"');
    const inicio = (d: string) => d.match(/^M(\S+) (\S+)L/)!.slice(1).map(Number);
    const [x1, y1] = inicio(uno!.centro!.d);
    const [x2, y2] = inicio(dos!.centro!.d);
    expect(Math.abs(y2! - y1!)).toBeLessThanOrEqual(0.6 * g + 2.5); // shift plus the second pass's wobble
    expect(Number.isFinite(x2! - x1!)).toBe(true);
  });

  it('masks ink with centre lines 1.9 times as wide plus 3, and pencil with nothing', () => {
    const svg = aSvg(cuatro, { sufijo: 'm' });
    expect(svg).toContain('<mask id="mt-prueba-cuatro-m"');
    expect(svg).toContain('stroke-width="7.6"'); // 2.4 × 1.9 + 3
    expect(svg).not.toContain('mc-prueba-cuatro-m');
    expect(svg.match(/class="mt"/g)).toHaveLength(1);
    expect(svg.match(/class="tl"/g)).toHaveLength(1);
  });

  it('times ink from 0.6 of the pencil phase even without pencil lines', () => {
    const solo = { ...cuatro, duracion: 2, elementos: [tinta([[0, 0], [100, 0]])] };
    expect(aSvg(solo)).toContain('style="--d:0.34s;--t:1.66s"'); // 0.6 × 0.28 × 2; 2 − 0.6 × 0.56
    expect(aSvg(solo, { espera: 0.3 })).toContain('style="--d:0.64s;');
  });

  it('hides a decorative drawing and names the others by their title and description', () => {
    const decorativo = aSvg(cuatro, { decorativo: true });
    expect(decorativo).toContain('aria-hidden="true" focusable="false"');
    expect(decorativo).not.toMatch(/<title|<desc|role="img"/);
    const nombrado = aSvg(cuatro, { lengua: 'en' });
    expect(nombrado).toContain('role="img" aria-labelledby="t-prueba-cuatro d-prueba-cuatro"');
    expect(nombrado).toContain('<title id="t-prueba-cuatro">Four “things”</title>');
  });

  it('writes a note of two lines as two tspans, the second 1.05 sizes lower, escaped', () => {
    const svg = aSvg(cuatro);
    expect(svg).toContain(
      '<text style="--d:2.72s" class="nt" x="60" y="50" font-size="16" fill="var(--d-lapiz)" text-anchor="middle">' +
        '<tspan x="60">a &amp; b</tspan><tspan x="60" dy="16.8">c &lt; d</tspan></text>',
    );
  });

  it('gives a plane of full opacity and no wash no opacity attribute, and a wash a varied one', () => {
    expect(aSvg(cuatro)).toMatch(/<path style="--d:0s" class="pl" d="[^"]+" fill="var\(--d-rojo\)"\/>/);
    const aguada = aSvg({ ...cuatro, elementos: [disco([50, 50], 20, 'azul', { aguada: true, opacidad: 0.5, encima: true })] });
    const op = Number(aguada.match(/class="pl ag" d="[^"]+" fill="var\(--d-azul\)" opacity="([\d.]+)"/)![1]);
    expect(op).toBeGreaterThanOrEqual(0.3);
    expect(op).toBeLessThanOrEqual(0.5);
    expect(aguada).toContain('<g class="c-en" transform="translate(0.9 -0.7)">');
  });

  it('hatches a zone with straight strokes, fewer with less coverage', () => {
    const zona: Punto[] = [[0, 0], [60, 0], [60, 60], [0, 60]];
    const cuenta = (cobertura: number) =>
      piezas({ ...cuatro, elementos: [sombra(zona, 45, 6, { cobertura })] }).length;
    expect(cuenta(1)).toBeGreaterThan(cuenta(0.4));
    expect(cuenta(0.4)).toBeGreaterThan(0);
  });
});
