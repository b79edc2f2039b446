// The application's icon: a pointing hand in dark ink with a blue cuff, before a red disc, a small yellow
// square at its fingertip, on paper. Drawn by the drawing engine with its own copy of the palette.
import { aSvg, disco, plano, type Dibujo, type Elemento } from './boceto';
import { manoEn, siluetaMano } from './manicula';

const mano: Elemento[] = manoEn(40, 130, 1.8).map((e) =>
  e.tipo === 'plano' ? { ...e, color: 'azul', opacidad: 0.9 } : e,
);

export const icono: Dibujo = {
  id: 'tolm-icono',
  ancho: 512,
  alto: 512,
  duracion: 2.4,
  titulo: { es: 'Nerith TOLM', en: 'TOLM Reader' },
  descripcion: { es: 'Una manícula ante un disco rojo.', en: 'A manicule before a red disc.' },
  elementos: [
    plano([[0, 0], [512, 0], [512, 512], [0, 512]], 'papel'),
    disco([300, 250], 170, 'rojo'),
    plano([[14, 208], [40, 206], [42, 232], [16, 234]], 'amarillo'),
    plano(siluetaMano(40, 130, 1.8), 'papel'),
    ...mano,
  ],
};

// The drawing palette (light), carried inside the icon so that it draws the same anywhere.
export const PALETA_ICONO: Record<string, string> = {
  '--d-papel': '#f5f0e8',
  '--d-tinta': '#2c1810',
  '--d-lapiz': '#9a8e80',
  '--d-rojo': '#c1453b',
  '--d-azul': '#2b4c7e',
  '--d-amarillo': '#e8a838',
  '--d-oro': '#d6a03a',
  '--d-negro': '#1a120d',
};

/** The icon as a file of its own: the engine's SVG with the palette in a style element. */
export function iconoSvg(): string {
  const svg = aSvg(icono, { decorativo: true });
  const paleta = Object.entries(PALETA_ICONO).map(([k, v]) => `${k}:${v}`).join(';');
  const estilo = `<style>.dibujo{${paleta};--ease-tinta:cubic-bezier(.55,.1,.45,.95)}</style>`;
  return svg.replace('<defs>', `${estilo}<defs>`);
}

/** The same SVG with every palette variable written out, for rasterisers that do not know CSS variables. */
export function iconoPlano(svg: string): string {
  return svg.replace(/var\((--d-[a-z]+)\)/g, (_, nombre: string) => PALETA_ICONO[nombre] ?? '#000');
}
