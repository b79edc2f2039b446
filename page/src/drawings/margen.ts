// The document panel's empty drawing: the edge of a page and its empty margin.
import { lapiz, nota, plano, tinta, type Dibujo, type Punto } from './boceto';

const CUERPO_LAPIZ: Punto[] = [
  [180, 140],
  [280, 128],
  [282, 138],
  [182, 150],
];

export const margen: Dibujo = {
  id: 'tolm-margen',
  ancho: 300,
  alto: 200,
  duracion: 2,
  titulo: { es: 'Un margen en blanco', en: 'An empty margin' },
  descripcion: {
    es: 'El borde de una página con renglones; en el margen, un corchete vacío a lápiz y un lápiz tumbado. Una nota a mano dice: «el margen espera».',
    en: 'The edge of a page with lines of text; in the margin, an empty pencil bracket and a pencil lying down. A handwritten note says: “the margin is waiting”.',
  },
  elementos: [
    lapiz([[150, 14], [152, 186]], { g: 0.6 }),
    ...[30, 52, 74, 96, 118, 140, 162].map((y, k) =>
      tinta(
        [
          [10, y],
          [60, y + (k % 2)],
          [110, y - 1],
          [k === 3 ? 96 : 140, y],
        ],
        { g: 0.8, temblor: 0.9 },
      ),
    ),
    lapiz([[178, 30], [170, 36], [170, 98], [178, 104]], { g: 1.1, recto: false }),
    tinta([[180, 140], [280, 128]], { g: 1.8 }),
    tinta([[182, 150], [282, 138]], { g: 1.8 }),
    tinta([[280, 128], [282, 138]], { g: 1.6 }),
    tinta([[180, 140], [160, 147], [182, 150]], { g: 1.6 }),
    tinta([[166, 146], [160, 147]], { g: 2.4 }),
    tinta([[268, 130], [270, 140]], { g: 1 }),
    plano(CUERPO_LAPIZ, 'amarillo', { encima: true, aguada: true, opacidad: 0.85 }),
    nota(196, 92, ['el margen\nespera', 'the margin\nis waiting'], { tam: 19, giro: -5 }),
  ],
};
