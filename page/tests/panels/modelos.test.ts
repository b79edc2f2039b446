// The choice of the local model a screen uses or offers.
import { describe, expect, it } from 'vitest';
import { elegirModelo } from '../../src/panels/modelos';
import { fila } from './sondas';

describe('elegirModelo', () => {
  const casos: [string, Parameters<typeof elegirModelo>[0], string, string | undefined][] = [
    [
      'a downloaded recommended row before a downloaded one',
      [fila('a', { descargado: true }), fila('b', { descargado: true, recomendado: true }), fila('c', { recomendado: true })],
      'embed',
      'b',
    ],
    ['the first downloaded row', [fila('a'), fila('b', { descargado: true }), fila('c', { descargado: true })], 'embed', 'b'],
    [
      'for embed, the smallest text-only row that is not q4',
      [
        fila('gemma-mm-q8', { bytes: 100 }),
        fila('gemma-text-q4', { bytes: 200 }),
        fila('gemma-text-q8', { bytes: 500 }),
        fila('gemma-text-f16', { bytes: 400 }),
      ],
      'embed',
      'gemma-text-f16',
    ],
    ['for embed without text rows, the smallest of the kind', [fila('x-q4', { bytes: 9 }), fila('y', { bytes: 10 })], 'embed', 'x-q4'],
    [
      'for another kind, the smallest of the kind, the first of equals',
      [fila('g1', { tipo: 'generate', bytes: 7 }), fila('text', { bytes: 1 }), fila('g2', { tipo: 'generate', bytes: 7 })],
      'generate',
      'g1',
    ],
    ['nothing when the kind has no row', [fila('a', { descargado: true })], 'judge', undefined],
    ['nothing from no rows', [], 'embed', undefined],
  ];
  it.each(casos)('%s', (_, filas, tipo, esperado) => {
    expect(elegirModelo(filas, tipo)?.id).toBe(esperado);
  });
});
