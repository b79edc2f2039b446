// A drawing's description: the elements (strokes, planes, hatchings and notes) that the drawing engine
// renders, and the constructors the drawings are written with.

export type Punto = readonly [number, number];
export type Tinta = 'tinta' | 'lapiz' | 'papel' | 'rojo' | 'azul' | 'amarillo' | 'oro';
export type TextoLengua = string | { es: string; en: string };

export interface Trazo {
  tipo: 'trazo';
  p: readonly Punto[];
  tinta: Tinta;
  g: number;
  pasadas: number;
  cerrado: boolean;
  recto: boolean;
  temblor: number;
}

export interface Plano {
  tipo: 'plano';
  p?: readonly Punto[];
  circulo?: { c: Punto; r: number };
  color: Tinta;
  opacidad: number;
  encima: boolean;
  aguada: boolean;
}

export interface Sombra {
  tipo: 'sombra';
  zona: readonly Punto[];
  angulo: number;
  paso: number;
  cobertura: number;
  tinta: Tinta;
  g: number;
}

export interface Nota {
  tipo: 'nota';
  x: number;
  y: number;
  texto: TextoLengua;
  tam: number;
  giro: number;
  tinta: Tinta;
  ancla: 'start' | 'middle' | 'end';
}

export type Elemento = Trazo | Plano | Sombra | Nota;

export interface Dibujo {
  id: string;
  ancho: number;
  alto: number;
  caja?: readonly [number, number, number, number];
  duracion?: number;
  desregistro?: readonly [number, number];
  titulo: TextoLengua;
  descripcion: TextoLengua;
  elementos: readonly Elemento[];
}

export interface OpcionesSvg {
  lengua?: string;
  decorativo?: boolean;
  espera?: number;
  sufijo?: string;
}

export type Cambios<T> = Partial<Omit<T, 'tipo'>>;

export const tinta = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => ({
  tipo: 'trazo',
  p,
  tinta: 'tinta',
  g: 2.4,
  pasadas: 1,
  cerrado: false,
  recto: false,
  temblor: 0.7,
  ...cambios,
});

export const lapiz = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo =>
  tinta(p, { tinta: 'lapiz', g: 0.9, recto: true, temblor: 0.5, ...cambios });

export const rojo = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => tinta(p, { tinta: 'rojo', ...cambios });
export const azul = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => tinta(p, { tinta: 'azul', ...cambios });
export const oro = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => tinta(p, { tinta: 'oro', ...cambios });
export const blanco = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo =>
  tinta(p, { tinta: 'papel', ...cambios });

export const plano = (p: readonly Punto[], color: Tinta, cambios: Cambios<Plano> = {}): Plano => ({
  tipo: 'plano',
  p,
  color,
  opacidad: 1,
  encima: false,
  aguada: false,
  ...cambios,
});

export const disco = (c: Punto, r: number, color: Tinta, cambios: Cambios<Plano> = {}): Plano => ({
  tipo: 'plano',
  circulo: { c, r },
  color,
  opacidad: 1,
  encima: false,
  aguada: false,
  ...cambios,
});

export const sombra = (zona: readonly Punto[], angulo: number, paso: number, cambios: Cambios<Sombra> = {}): Sombra => ({
  tipo: 'sombra',
  zona,
  angulo,
  paso,
  cobertura: 1,
  tinta: 'tinta',
  g: 1,
  ...cambios,
});

export const nota = (
  x: number,
  y: number,
  texto: string | readonly [string, string],
  cambios: Cambios<Nota> = {},
): Nota => ({
  tipo: 'nota',
  x,
  y,
  texto: typeof texto === 'string' ? texto : { es: texto[0], en: texto[1] },
  tam: 16,
  giro: 0,
  tinta: 'lapiz',
  ancla: 'start',
  ...cambios,
});

/** n + 1 points on an ellipse from angle `a0` to `a1` (degrees, clockwise on screen). */
export function circulo(c: Punto, rx: number, n = 12, a0 = 0, a1 = 360, ry = rx): Punto[] {
  const puntos: Punto[] = [];
  for (let k = 0; k <= n; k++) {
    const a = ((a0 + ((a1 - a0) * k) / n) * Math.PI) / 180;
    puntos.push([c[0] + rx * Math.cos(a), c[1] + ry * Math.sin(a)]);
  }
  return puntos;
}

export const mover = (p: readonly Punto[], dx: number, dy: number, escala = 1): Punto[] =>
  p.map(([x, y]) => [x * escala + dx, y * escala + dy]);

export const enLengua = (texto: TextoLengua, lengua: string): string =>
  typeof texto === 'string' ? texto : lengua === 'en' ? texto.en : texto.es;
