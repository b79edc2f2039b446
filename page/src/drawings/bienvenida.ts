// The welcome drawing: an open book with a manicule in the margin.
import { circulo, lapiz, nota, plano, rojo, sombra, tinta, type Dibujo, type Elemento, type Punto } from './boceto';
import { manoEn } from './manicula';

// A scribbled text line from x0 to x1 at height y, the k-th of its page.
function renglon(x0: number, x1: number, y: number, k: number): Elemento {
  return tinta(
    [
      [x0, k % 2 === 1 ? y + 0.5 : y - 0.5],
      [x0 + 0.33 * (x1 - x0), y + 0.6 * (k % 3) - 0.4],
      [x0 + 0.7 * (x1 - x0), y - 0.8 * (k % 2)],
      [x1, y + 0.4],
    ],
    { g: 0.85, temblor: 0.9 },
  );
}

const renglones: Elemento[] = [];
for (let e = 0; e < 9; e++) renglones.push(renglon(e < 2 ? 120 : 90, e === 4 || e === 8 ? 196 : 254, 140 + 23 * e, e));
for (let e = 0; e < 9; e++) renglones.push(renglon(306, e === 3 ? 400 : e === 8 ? 372 : 446, 138 + 23 * e, e + 3));

const PAGINA_IZQUIERDA: Punto[] = [
  [68, 108],
  [280, 100],
  [282, 372],
  [70, 374],
];
const PAGINA_DERECHA: Punto[] = [
  [284, 100],
  [478, 108],
  [474, 372],
  [284, 372],
];

export const bienvenida: Dibujo = {
  id: 'tolm-bienvenida',
  ancho: 560,
  alto: 420,
  duracion: 3.4,
  desregistro: [1.1, -0.8],
  titulo: { es: 'Un libro abierto con una manícula en el margen', en: 'An open book with a manicule in the margin' },
  descripcion: {
    es: 'Un libro abierto dibujado a pluma sobre un trozo de papel. La página izquierda empieza con una inicial azul; en el margen de la derecha, una mano con el índice extendido señala un renglón subrayado en amarillo. Abajo, el número de página, 145, está rodeado con un círculo rojo, y del lomo cuelga una cinta roja. Una nota a mano dice: «léelo una vez; cítalo siempre».',
    en: 'An open book drawn in pen on a piece of paper. The left page starts with a blue initial; in the margin of the right page, a hand with its index finger stretched out points at a line underlined in yellow. At the bottom, the page number, 145, is circled in red, and a red ribbon hangs from the spine. A handwritten note says: “read it once; cite it forever”.',
  },
  elementos: [
    plano([[18, 22], [544, 12], [550, 404], [12, 410]], 'papel'),
    lapiz([[10, 392], [550, 386]]),
    lapiz([[282, 92], [282, 374]]),
    lapiz(PAGINA_IZQUIERDA, { cerrado: true, g: 0.6 }),
    lapiz(PAGINA_DERECHA, { cerrado: true, g: 0.6 }),
    plano([[276, 372], [290, 372], [292, 412], [284, 402], [278, 414]], 'rojo'),
    tinta([[70, 112], [140, 100], [220, 98], [280, 106]]),
    tinta([[72, 372], [150, 364], [230, 364], [280, 370]]),
    tinta([[70, 112], [66, 240], [72, 372]]),
    tinta([[284, 106], [350, 96], [420, 98], [476, 110]]),
    tinta([[284, 370], [350, 364], [420, 364], [472, 372]]),
    tinta([[476, 110], [478, 160], [477, 212]]),
    tinta([[476, 254], [475, 310], [472, 372]]),
    tinta([[282, 104], [281, 240], [282, 370]], { g: 1.6, pasadas: 2 }),
    tinta([[76, 378], [180, 374], [282, 378]], { g: 1 }),
    tinta([[282, 378], [380, 374], [470, 378]], { g: 1 }),
    tinta([[80, 385], [282, 387], [466, 385]], { g: 0.7 }),
    sombra([[240, 100], [280, 104], [280, 370], [244, 370]], 70, 5, { cobertura: 0.55, g: 0.7 }),
    sombra([[284, 104], [318, 100], [320, 370], [284, 370]], 112, 5, { cobertura: 0.45, g: 0.6 }),
    plano([[90, 128], [115, 127], [116, 154], [91, 155]], 'azul'),
    ...renglones,
    plano([[304, 220], [448, 218], [449, 238], [305, 239]], 'amarillo', { encima: true, aguada: true, opacidad: 0.75 }),
    nota(394, 346, '145', { tam: 15, tinta: 'tinta', ancla: 'middle' }),
    rojo(circulo([393, 341], 19, 14, -100, 255, 15), { g: 1.5 }),
    ...manoEn(452, 197, 0.66),
    nota(66, 56, ['léelo una vez;\ncítalo siempre', 'read it once;\ncite it forever'], { tam: 23, giro: -3 }),
    lapiz([[150, 96], [170, 108], [196, 112]], { g: 0.8, recto: false }),
  ],
};
