// The ask panel's drawing: a two-pan balance weighing a rolled paper against an open book.
import { circulo, disco, lapiz, nota, plano, tinta, type Dibujo, type Elemento, type Punto } from './boceto';

// A pan: a half ellipse under its centre and its rim.
function platillo(c: Punto): Elemento[] {
  return [
    tinta(circulo(c, 26, 10, 0, 180, 8), { g: 2.2 }),
    tinta([[c[0] - 26, c[1]], [c[0] + 26, c[1]]], { g: 1.2 }),
  ];
}

export const balanza: Dibujo = {
  id: 'tolm-balanza',
  ancho: 300,
  alto: 240,
  duracion: 2.6,
  titulo: { es: 'Una balanza de dos platos', en: 'A two-pan balance' },
  descripcion: {
    es: 'Una balanza: en el plato izquierdo, un papel enrollado; en el derecho, un libro abierto. En el centro, un triángulo rojo. Una nota a mano dice: «pesa cada afirmación».',
    en: 'A balance: on the left pan, a rolled paper; on the right, an open book. In the middle, a red triangle. A handwritten note says: “weighs every claim”.',
  },
  elementos: [
    lapiz([[150, 30], [150, 226]], { g: 0.6 }),
    lapiz([[20, 222], [280, 222]]),
    tinta([[120, 222], [150, 206], [180, 222]], { cerrado: true }),
    tinta([[100, 222], [200, 222]], { g: 2.6, pasadas: 2 }),
    tinta([[146, 60], [145, 140], [146, 208]], { g: 2.2 }),
    tinta([[154, 60], [155, 140], [154, 208]], { g: 1.4 }),
    plano([[140, 66], [160, 66], [150, 48]], 'rojo'),
    disco([150, 56], 3.5, 'tinta'),
    tinta([[49, 62], [150, 56], [254, 50]], { g: 2.6 }),
    tinta([[49, 62], [23, 142]], { g: 0.9 }),
    tinta([[49, 62], [75, 142]], { g: 0.9 }),
    tinta([[254, 50], [228, 130]], { g: 0.9 }),
    tinta([[254, 50], [280, 130]], { g: 0.9 }),
    ...platillo([49, 142]),
    ...platillo([254, 130]),
    tinta([[34, 139], [60, 129]], { g: 1.4 }),
    tinta(circulo([62, 132], 5, 10), { g: 1.2, cerrado: true }),
    tinta([[36, 135], [58, 126]], { g: 0.8 }),
    tinta([[232, 128], [242, 120], [254, 124]], { g: 1.4 }),
    tinta([[254, 124], [266, 120], [276, 128]], { g: 1.4 }),
    tinta([[238, 125], [250, 122]], { g: 0.7 }),
    tinta([[258, 122], [270, 125]], { g: 0.7 }),
    plano([[228, 130], [280, 130], [270, 138], [238, 138]], 'azul', { encima: true, aguada: true, opacidad: 0.7 }),
    plano([[23, 142], [75, 142], [65, 150], [33, 150]], 'amarillo', { encima: true, aguada: true, opacidad: 0.8 }),
    nota(168, 168, ['pesa cada\nafirmación', 'weighs\nevery claim'], { tam: 18, giro: -4 }),
  ],
};
