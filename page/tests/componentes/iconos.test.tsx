import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import * as iconos from '../../src/componentes/iconos';

type Figura = [string, Record<string, string>];
const p = (d: string, mas: Record<string, string> = {}): Figura => ['path', { d, ...mas }];
const c = (cx: string, cy: string, r: string): Figura => ['circle', { cx, cy, r }];
const rect = (x: string, y: string, width: string, height: string, rx: string): Figura => ['rect', { x, y, width, height, rx }];

// Every icon with the elements it draws, in order.
const FORMAS: [string, Figura[]][] = [
  ['IconoVolver', [p('M19 12H5.5M11 6l-6 6 6 6')]],
  ['IconoAnterior', [p('M14.5 6l-6 6 6 6')]],
  ['IconoSiguiente', [p('M9.5 6l6 6-6 6')]],
  ['IconoBuscar', [c('10.5', '10.5', '6'), p('M15 15l5.5 5.5')]],
  ['IconoCerrar', [p('M6 6l12 12M18 6L6 18')]],
  ['IconoMas', [p('M12 5v14M5 12h14')]],
  ['IconoMenos', [p('M5 12h14')]],
  ['IconoMenu', [p('M5.5 12h.01M12 12h.01M18.5 12h.01', { 'stroke-width': '2.6' })]],
  ['IconoAjustes', [p('M4 7h10M18 7h2M4 17h4M12 17h8'), c('16', '7', '2'), c('10', '17', '2')]],
  ['IconoCita', [p('M10 7l-4 5 4 5M17 7l-4 5 4 5')]],
  ['IconoFicha', [rect('4', '5', '16', '14', '1'), p('M8 9h8M8 12.5h8M8 16h5'), c('12', '5', '1')]],
  [
    'IconoPreguntar',
    [p('M5 5h14v10h-7l-4 4v-4H5z'), p('M10.2 8.6a1.9 1.9 0 113 1.6c-.7.4-1.2.8-1.2 1.6'), p('M12 13.4v.1')],
  ],
  [
    'IconoVectores',
    [c('6', '17', '1.6'), c('17', '6', '1.6'), c('18', '16', '1.6'), p('M7.4 16l9-9M7.6 17h8.8', { 'stroke-dasharray': '1.5 2.5' })],
  ],
  ['IconoExportar', [p('M12 4v11M7.5 8.5L12 4l4.5 4.5'), p('M5 14v5h14v-5')]],
  ['IconoImportar', [p('M12 4v11M7.5 10.5L12 15l4.5-4.5'), p('M5 14v5h14v-5')]],
  ['IconoBorrar', [p('M5 7h14M9 7V5h6v2M7 7l1 12h8l1-12')]],
  ['IconoFacsimil', [rect('5', '3.5', '14', '17', '0.5'), p('M8 8h8M8 11h8M8 14h5', { 'stroke-dasharray': '2 1.5' })]],
  ['IconoTexto', [p('M5 6h14M5 10h14M5 14h14M5 18h9')]],
  ['IconoAmbos', [rect('3', '4', '8', '16', '0.5'), p('M14 7h7M14 11h7M14 15h7M14 19h4')]],
  ['IconoReproducir', [p('M8 5.5v13l10-6.5z')]],
  ['IconoPausar', [p('M8.5 5.5v13M15.5 5.5v13')]],
  ['IconoCopiar', [rect('8', '8', '11', '12', '0.5'), p('M5 16V4h11')]],
  ['IconoHecho', [p('M5 12.5l4.5 4.5L19 7.5')]],
  [
    'IconoManicula',
    [
      p('M2 7.5h4.5M2 17h5'),
      p('M7 5.5c3-1 6-1 8.5.6h17.2c1.6 0 2.4 1.1 2.4 2.2s-.8 2.3-2.4 2.3H20'),
      p('M20 10.6h-2.6c1.4 0 2.3.9 2.3 1.9s-.9 1.9-2.3 1.9h-1.7c1.2 0 2 .8 2 1.8s-.8 1.8-2 1.8H9.8c-1.2 0-2-.3-2.8-.9V5.5'),
    ],
  ],
];

function svgDe(marcado: string): Element {
  const caja = document.createElement('div');
  caja.innerHTML = marcado;
  return caja.firstElementChild!;
}
const atributos = (e: Element) => Object.fromEntries([...e.attributes].map((a) => [a.name, a.value]));

describe('the icons', () => {
  it('are the 24 icons, each exported', () => {
    expect(Object.keys(iconos).filter((k) => k.startsWith('Icono')).sort()).toEqual(FORMAS.map(([n]) => n).sort());
  });

  it.each(FORMAS)('%s draws its shape with the common stroke', (nombre, figuras) => {
    const Icono = iconos[nombre as keyof typeof iconos] as (p: object) => React.JSX.Element;
    const svg = svgDe(renderToStaticMarkup(<Icono />));
    expect(atributos(svg)).toEqual({
      viewBox: nombre === 'IconoManicula' ? '0 0 40 24' : '0 0 24 24',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '1.6',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
      focusable: 'false',
    });
    expect([...svg.children].map((e) => [e.tagName, atributos(e)])).toEqual(figuras);
  });

  it('lets the caller override the defaults and add properties', () => {
    const svg = svgDe(renderToStaticMarkup(<iconos.IconoCerrar strokeWidth={2} className="grande" width={18} />));
    expect(svg.getAttribute('stroke-width')).toBe('2');
    expect(svg.getAttribute('class')).toBe('grande');
    expect(svg.getAttribute('width')).toBe('18');
  });
});
