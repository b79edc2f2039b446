// The pointing hand (manicule) and the application's emblem.
import { plano, sombra, tinta, type Dibujo, type Elemento, type Punto } from './boceto';

// The hand in its own 250 by 130 frame, pointing left: fingertip near x 5 to 20, cuff between x 170 and 246.
const PUNO: Punto[] = [
  [174, 28],
  [240, 24],
  [244, 66],
  [241, 112],
  [173, 108],
  [170, 68],
];
const DEDOS_DOBLADOS: Punto[] = [
  [104, 64],
  [150, 60],
  [162, 100],
  [112, 106],
];

// [points, nominal width, extra fields] of the twenty ink strokes, in order.
const TRAZOS: [Punto[], number, { pasadas?: number; temblor?: number; cerrado?: boolean }?][] = [
  // The cuff: its two long edges, a middle line, the lace edge and a double seam.
  [[[174, 28], [170, 68], [173, 108]], 2.6],
  [[[240, 24], [244, 66], [241, 112]], 2.6],
  [[[207, 27], [206, 68], [208, 110]], 1.1],
  [[[170, 30], [163, 37], [170, 45], [163, 53], [170, 61], [163, 68], [170, 76], [163, 84], [170, 92], [163, 99], [170, 106]], 2],
  [[[232, 27], [235, 68], [232, 110]], 1.4, { pasadas: 2 }],
  // The outstretched index finger: edges, tip, nail and creases.
  [[[160, 42], [120, 37], [70, 36], [30, 38], [14, 42]], 2.8],
  [[[14, 58], [40, 60], [80, 59], [112, 60]], 2.8],
  [[[16, 41], [8, 45], [6, 50], [8, 55], [15, 58]], 3],
  [[[20, 43], [34, 41], [35, 48], [22, 50]], 2.5, { cerrado: true }],
  [[[62, 40], [60, 48], [62, 57]], 1, { temblor: 1.1 }],
  [[[78, 38], [76, 47], [78, 58]], 1.2],
  [[[92, 38], [91, 48], [93, 58]], 1.2],
  [[[44, 52], [52, 55], [58, 54]], 0.8],
  [[[100, 44], [106, 50], [104, 57]], 0.9],
  // The folded thumb and fingers.
  [[[112, 60], [100, 66], [102, 76], [126, 77]], 2.4],
  [[[118, 66], [122, 72]], 1],
  [[[126, 77], [104, 80], [106, 90], [132, 91]], 2.3],
  [[[132, 91], [112, 94], [114, 103], [140, 104]], 2.3],
  [[[160, 42], [140, 50], [122, 58], [134, 68], [158, 62]], 2.1],
  // The heel of the hand.
  [[[140, 104], [158, 108], [172, 100]], 2.5],
];

/** Nominal widths of the hand's strokes, in order. */
export const ANCHOS_MANO = TRAZOS.map(([, g]) => g);

// The hand's silhouette (finger and fist, without the cuff), to lay paper under it.
const SILUETA: Punto[] = [
  [6, 50], [10, 43], [16, 40], [70, 35], [120, 36], [160, 41], [172, 30], [172, 106], [140, 106], [112, 104],
  [104, 80], [100, 66], [112, 60], [40, 61], [14, 58],
];

const colocar = (x: number, y: number, escala: number, espejo: boolean) => (p: readonly Punto[]): Punto[] =>
  p.map(([px, py]) => [(espejo ? 240 - px : px) * escala + x, py * escala + y]);

/** The outline of the hand (without its cuff) placed as `manoEn` places it. */
export const siluetaMano = (x: number, y: number, escala = 1, espejo = false): Punto[] =>
  colocar(x, y, escala, espejo)(SILUETA);

/**
 * The pointing hand placed at (x, y) with `escala`: 20 ink strokes, with `sombreado` two hatchings, and a
 * red wash over the cuff. Mirrored, it points right.
 */
export function manoEn(x: number, y: number, escala = 1, espejo = false, sombreado = true): Elemento[] {
  const poner = colocar(x, y, escala, espejo);
  const grosor = Math.max(0.7, escala);
  const elementos: Elemento[] = TRAZOS.map(([p, g, extra]) => tinta(poner(p), { g: g * grosor, ...extra }));
  if (sombreado) {
    elementos.push(sombra(poner(PUNO), 58, 6 * escala, { cobertura: 0.58, g: 0.8 }));
    elementos.push(sombra(poner(DEDOS_DOBLADOS), -28, 5 * escala, { cobertura: 0.5, g: 0.7 }));
  }
  elementos.push(plano(poner(PUNO), 'rojo', { encima: true, aguada: true, opacidad: 0.85 }));
  return elementos;
}

export const emblema: Dibujo = {
  id: 'tolm-emblema',
  ancho: 250,
  alto: 130,
  caja: [-2, 14, 252, 112],
  duracion: 1.2,
  titulo: { es: 'Nerith TOLM', en: 'TOLM Reader' },
  descripcion: { es: 'Una manícula que señala a la derecha.', en: 'A manicule pointing right.' },
  elementos: manoEn(0, 0, 1, true, false),
};
