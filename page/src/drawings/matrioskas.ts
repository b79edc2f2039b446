// The re-vectorise dialog's drawing: three nested dolls, 768, 256 and 128.
import { circulo, disco, lapiz, nota, plano, tinta, type Dibujo, type Elemento, type Punto, type Tinta } from './boceto';

// The doll's outline, apron and mouth in its own frame: y grows upwards, 120 units tall.
const CUERPO: Punto[] = [
  [-30, 0],
  [-38, 24],
  [-35, 50],
  [-26, 70],
  [-22, 88],
  [-24, 104],
  [-16, 118],
  [0, 122],
  [16, 118],
  [24, 104],
  [22, 88],
  [26, 70],
  [35, 50],
  [38, 24],
  [30, 0],
];
const DELANTAL: Punto[] = [
  [-18, 4],
  [-22, 30],
  [-16, 62],
  [0, 68],
  [16, 62],
  [22, 30],
  [18, 4],
];
const BOCA: Punto[] = [
  [-3, 88],
  [3, 88],
  [0, 86],
];

/** A doll standing on y 176 at x, `alto` units tall: nine elements. */
export function muneca(x: number, alto: number, color: Tinta): Elemento[] {
  const k = alto / 120;
  const poner = (p: readonly Punto[]): Punto[] => p.map(([fx, fy]) => [x + fx * k, 176 - fy * k]);
  return [
    plano(poner(CUERPO), color, { aguada: true, opacidad: 0.85 }),
    tinta(poner(CUERPO), { g: 2.2 * Math.max(0.75, k), cerrado: true }),
    tinta(circulo([x, 176 - 96 * k], 22 * k, 12), { g: 2 * Math.max(0.75, k) }),
    tinta(circulo([x, 176 - 94 * k], 12 * k, 10, 0, 360, 13 * k), { g: Math.max(0.7, k) }),
    disco([x - 4.5 * k, 176 - 97 * k], 1.7 * k, 'tinta'),
    disco([x + 4.5 * k, 176 - 97 * k], 1.7 * k, 'tinta'),
    plano(poner(BOCA), 'rojo'),
    tinta(poner(DELANTAL), { g: Math.max(0.7, k) }),
    tinta(circulo([x, 176 - 40 * k], 8 * k, 8), { g: Math.max(0.7, k) }),
  ];
}

export const matrioskas: Dibujo = {
  id: 'tolm-matrioskas',
  ancho: 300,
  alto: 220,
  duracion: 2.6,
  titulo: { es: 'Tres matrioskas: 768, 256 y 128', en: 'Three matryoshka dolls: 768, 256 and 128' },
  descripcion: {
    es: 'Tres muñecas rusas de tamaño decreciente, una roja, una azul y una amarilla, con las cifras 768, 256 y 128 escritas a mano debajo.',
    en: 'Three Russian dolls of decreasing size, one red, one blue and one yellow, with the numbers 768, 256 and 128 handwritten below.',
  },
  elementos: [
    lapiz([[20, 176], [290, 178]]),
    ...muneca(78, 150, 'rojo'),
    ...muneca(178, 100, 'azul'),
    ...muneca(250, 66, 'amarillo'),
    nota(78, 206, '768', { tam: 18, ancla: 'middle', tinta: 'rojo' }),
    nota(178, 206, '256', { tam: 18, ancla: 'middle' }),
    nota(250, 206, '128', { tam: 18, ancla: 'middle' }),
  ],
};
