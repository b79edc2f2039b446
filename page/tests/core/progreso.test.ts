import { describe, expect, it } from 'vitest';
import { partePorCiento, porcentaje, type Avance } from '../../src/core/progreso';

// One rule for a bar's length and the percentage beside it: [case, progress, share, whole percentage].
describe('the progress share and its percentage', () => {
  it.each<[string, Avance, number | null, number]>([
    ['a quarter', { hecho: 1, total: 4 }, 25, 25],
    ['a third rounds down', { hecho: 1, total: 3 }, 100 / 3, 33],
    ['two thirds round up', { hecho: 2, total: 3 }, 200 / 3, 67],
    ['a half rounds up', { hecho: 1, total: 200 }, 0.5, 1],
    ['nearly done reads 100', { hecho: 1998, total: 2000 }, 99.9, 100],
    ['done', { hecho: 7, total: 7 }, 100, 100],
    ['past the total stays at 100', { hecho: 5, total: 4 }, 100, 100],
    ['below nothing stays at 0', { hecho: -1, total: 4 }, 0, 0],
    ['nothing done yet', { total: 4 }, 0, 0],
    ['no done count that is a number', { hecho: Number.NaN, total: 4 }, 0, 0],
    ['a total of 0 is unknown', { hecho: 3, total: 0 }, null, 0],
    ['a negative total is unknown', { hecho: 3, total: -4 }, null, 0],
    ['a total that is no number is unknown', { hecho: 3, total: Number.NaN }, null, 0],
    ['no total', { hecho: 3 }, null, 0],
  ])('%s', (_caso, avance, parte, entero) => {
    const hecha = partePorCiento(avance);
    if (parte === null) expect(hecha).toBeNull();
    else expect(hecha).toBeCloseTo(parte, 10);
    expect(porcentaje(avance)).toBe(entero);
  });
});
