// The search panel's empty drawing: a magnifying glass over a page, nothing inside the lens.
import { circulo, lapiz, nota, plano, sombra, tinta, type Dibujo, type Elemento, type Punto } from './boceto';

/** The lens: centre and radius of its rim. */
export const LENTE = { c: [196, 128] as Punto, r: 50 };

// A scribbled line at height y, the k-th, stopping 6 units before the lens when it passes at its height.
function renglon(y: number, k: number, ultimo: boolean): Elemento {
  const dy = Math.abs(y - LENTE.c[1]);
  const xe = dy < LENTE.r ? LENTE.c[0] - Math.sqrt(LENTE.r ** 2 - dy ** 2) - 6 : ultimo ? 170 : 206;
  return tinta(
    [
      [48, y],
      [48 + 0.35 * (xe - 48), y + (k % 2)],
      [48 + 0.72 * (xe - 48), y - 1],
      [xe, y],
    ],
    { g: 0.8, temblor: 0.9 },
  );
}

const MANGO: Punto[] = [
  [242, 172],
  [252, 166],
  [302, 214],
  [292, 224],
];

export const lupa: Dibujo = {
  id: 'tolm-lupa',
  ancho: 340,
  alto: 240,
  duracion: 2.4,
  titulo: { es: 'Una lupa sobre una página', en: 'A magnifying glass over a page' },
  descripcion: {
    es: 'Una página con la esquina doblada y renglones garabateados; encima, una lupa de mango torneado. Dentro del cristal no hay nada escrito. Una nota a mano dice: «ni rastro».',
    en: 'A page with a folded corner and scribbled lines; on top, a magnifying glass with a turned handle. There is nothing written inside the lens. A handwritten note says: “not a trace”.',
  },
  elementos: [
    lapiz([[30, 40], [226, 40], [228, 212], [30, 212]], { cerrado: true, g: 0.6 }),
    tinta([[30, 42], [120, 39], [190, 40]], { g: 2 }),
    tinta([[190, 40], [226, 76]], { g: 1.8 }),
    tinta([[190, 40], [194, 70], [226, 76]], { g: 1.2 }),
    tinta([[226, 76], [227, 150], [228, 210]], { g: 2 }),
    tinta([[228, 210], [130, 213], [30, 211], [31, 120], [30, 42]], { g: 2 }),
    sombra([[190, 40], [194, 70], [226, 76]], 45, 3.5, { cobertura: 0.7, g: 0.6 }),
    ...[70, 92, 114, 136, 158, 180].map((y, k) => renglon(y, k, k === 5)),
    plano(circulo(LENTE.c, 47, 16), 'azul', { opacidad: 0.12 }),
    tinta(circulo(LENTE.c, LENTE.r, 16, -20, 345), { g: 2.6, pasadas: 2 }),
    tinta([[231, 163], [246, 178]], { g: 3 }),
    tinta(MANGO, { g: 2.2, cerrado: true }),
    tinta([[254, 184], [262, 176]], { g: 1 }),
    tinta([[270, 200], [278, 192]], { g: 1 }),
    plano(MANGO, 'rojo', { encima: true, aguada: true, opacidad: 0.8 }),
    tinta([[170, 106], [178, 99], [189, 95]], { g: 1.2 }),
    nota(258, 92, ['ni rastro', 'not a trace'], { tam: 21, giro: -6 }),
    lapiz([[262, 100], [254, 108], [244, 112]], { g: 0.8, recto: false }),
  ],
};
