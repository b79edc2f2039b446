// Which rows of the shelf are drawn for a band in view, and the space the others keep.
import { describe, expect, it } from 'vitest';
import { tramoVisible } from '../../src/library/ventanaFilas';

const iguales = (h: number) => () => h;
// Rows 0–9 of 100 pixels, except row 3 of 250.
const una = (f: number) => (f === 3 ? 250 : 100);

describe('tramoVisible', () => {
  it.each([
    // filas, alto, desde, hasta → primera, ultima, antes, despues
    ['no rows', 0, iguales(100), 0, 500, 0, 0, 0, 0],
    ['every row in the band', 4, iguales(100), -300, 900, 0, 4, 0, 0],
    ['the band at the top', 10, iguales(100), -300, 250, 0, 3, 0, 700],
    ['the band in the middle', 10, iguales(100), 450, 720, 4, 8, 400, 200],
    ['a band ending on a row edge leaves that row out', 10, iguales(100), 450, 700, 4, 7, 400, 300],
    ['a band starting on a row edge leaves the row above out', 10, iguales(100), 400, 450, 4, 5, 400, 500],
    ['the band at the bottom', 10, iguales(100), 850, 1400, 8, 10, 800, 0],
    ['a band below every row draws the last', 10, iguales(100), 2000, 2500, 9, 10, 900, 0],
    ['a band with no height draws the row it falls in', 10, iguales(100), 510, 510, 5, 6, 500, 400],
    ['rows of their own heights', 10, una, 340, 600, 3, 5, 300, 500],
    ['a tall row reaching into the band', 10, una, 500, 560, 3, 5, 300, 500],
  ])('%s', (_, filas, alto, desde, hasta, primera, ultima, antes, despues) => {
    expect(tramoVisible(filas, alto, desde, hasta)).toEqual({ primera, ultima, antes, despues });
  });

  it('leaves the drawn rows and the space around them the height of the whole', () => {
    const altos = [120, 95, 180, 100, 133, 170, 90, 210];
    const total = altos.reduce((a, b) => a + b, 0);
    for (let desde = -200; desde < total + 200; desde += 37) {
      const t = tramoVisible(altos.length, (f) => altos[f]!, desde, desde + 150);
      const dibujadas = altos.slice(t.primera, t.ultima).reduce((a, b) => a + b, 0);
      expect(t.antes + dibujadas + t.despues).toBe(total);
      expect(t.ultima).toBeGreaterThan(t.primera);
    }
  });
});
