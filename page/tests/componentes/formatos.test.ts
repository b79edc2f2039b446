import { describe, expect, it } from 'vitest';
import { formatoTamano, formatoTiempo } from '../../src/componentes/formatos';

describe('formatoTamano', () => {
  it.each([
    [0, 'en', '0 B'],
    [999, 'en', '999 B'],
    [1000, 'en', '1 KB'],
    [1500, 'en', '2 KB'],
    [999_499, 'en', '999 KB'],
    [1_500_000, 'en', '1.5 MB'],
    [1_500_000, 'es', '1,5 MB'],
    [9_960_000, 'en', '10 MB'],
    [12_300_000, 'en', '12 MB'],
    [2_345_000_000, 'en', '2.3 GB'],
    [5_000_000_000_000, 'en', '5,000 GB'],
    [864_676_480, 'es', '865 MB'],
  ])('%i bytes in %s gives %s', (n, lengua, texto) => {
    expect(formatoTamano(n, lengua)).toBe(texto);
  });
});

describe('formatoTiempo', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [75, '1:15'],
    [600, '10:00'],
    [3599.99, '59:59'],
    [3600, '1:00:00'],
    [3661, '1:01:01'],
    [36_000, '10:00:00'],
    [-5, '0:00'],
    [Number.NaN, '0:00'],
  ])('%f seconds gives %s', (s, texto) => {
    expect(formatoTiempo(s)).toBe(texto);
  });
});
