// The reader's error drawing: an ink blot beside a fallen quill.
import { disco, lapiz, nota, plano, sombra, tinta, type Dibujo, type Punto } from './boceto';

const FACTORES = [1, 0.92, 1.1, 0.86, 0.95, 1.32, 1.05, 0.9, 1, 0.84, 0.98, 1.08, 0.9, 1.25, 1.02, 0.88, 0.96, 1.12, 0.94,
  0.9, 1.04, 0.86, 1, 0.95];

// The blot around (52, 198), radius 28: 24 points and, after every odd one, a bulge between them.
const BORRON: Punto[] = [];
FACTORES.forEach((f, a) => {
  const punto = (angulo: number, rx: number, ry: number): Punto => [
    52 + rx * Math.cos(angulo * 2 * Math.PI),
    198 + ry * Math.sin(angulo * 2 * Math.PI),
  ];
  BORRON.push(punto(a / 24, 1.15 * 28 * f, 0.78 * 28 * f));
  if (a % 2 === 1) BORRON.push(punto((a + 0.5) / 24, (f + 0.06) * 1.12 * 28, (f + 0.06) * 0.76 * 28));
});

const BARBAS: Punto[] = [
  [120, 140],
  [170, 88],
  [230, 50],
  [292, 26],
  [260, 70],
  [200, 116],
  [140, 156],
];

export const borron: Dibujo = {
  id: 'tolm-borron',
  ancho: 340,
  alto: 240,
  duracion: 2.4,
  titulo: { es: 'Un borrón de tinta', en: 'An ink blot' },
  descripcion: {
    es: 'Una pluma de ave caída sobre una página con renglones a lápiz; de su punta se ha extendido un borrón de tinta con tres gotas. Una nota a mano dice: «se ha corrido la tinta».',
    en: 'A quill pen lying on a page ruled in pencil; an ink blot with three drops has spread from its nib. A handwritten note says: “the ink ran”.',
  },
  elementos: [
    lapiz([[10, 110], [330, 108]], { g: 0.6 }),
    lapiz([[10, 150], [330, 148]], { g: 0.6 }),
    lapiz([[10, 190], [330, 188]], { g: 0.6 }),
    lapiz([[30, 10], [30, 230]], { g: 0.5 }),
    plano(BORRON, 'tinta', { opacidad: 0.92 }),
    disco([96, 214], 4.5, 'tinta'),
    disco([104, 198], 3, 'tinta'),
    disco([20, 222], 2.2, 'tinta'),
    tinta([[70, 186], [180, 108], [292, 26]], { g: 2 }),
    tinta([[58, 200], [64, 188], [80, 178]], { g: 2.6 }),
    tinta([[63, 194], [72, 184]], { g: 1 }),
    tinta([[120, 140], [170, 88], [230, 50], [292, 26]], { g: 2.2 }),
    tinta([[140, 156], [200, 116], [260, 70], [292, 26]], { g: 1.6 }),
    tinta([[140, 128], [156, 138]], { g: 0.9 }),
    tinta([[166, 102], [182, 116]], { g: 0.9 }),
    tinta([[192, 80], [206, 96]], { g: 0.9 }),
    tinta([[220, 60], [232, 76]], { g: 0.9 }),
    tinta([[248, 44], [258, 58]], { g: 0.9 }),
    tinta([[292, 26], [300, 18], [306, 24], [300, 30]], { g: 0.8, temblor: 1.2 }),
    sombra(BARBAS, 20, 5, { cobertura: 0.5, g: 0.7 }),
    plano([[78, 172], [96, 158], [104, 168], [86, 182]], 'rojo', { encima: true, aguada: true, opacidad: 0.8 }),
    nota(176, 168, ['se ha corrido\nla tinta', 'the ink\nran'], { tam: 20, giro: -4 }),
  ],
};
