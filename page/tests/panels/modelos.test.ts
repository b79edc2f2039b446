// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FilaModelo } from '../../src/core/tipos';
import { elegirModelo } from '../../src/panels/modelos';

const fila = (id: string, tipo: FilaModelo['tipo'], bytes: number, cambios: Partial<FilaModelo> = {}): FilaModelo => ({
  id,
  nombre: id,
  tipo,
  bytes,
  licencia: 'gemma',
  descargado: false,
  recomendado: false,
  motor: 'llama',
  ...cambios,
});

describe('elegirModelo', () => {
  // [case, rows, kind, expected id or undefined]
  const casos: [string, FilaModelo[], FilaModelo['tipo'], string | undefined][] = [
    ['no row of the kind', [fila('j', 'judge', 1)], 'generate', undefined],
    [
      'downloaded and recommended before downloaded',
      [fila('a', 'generate', 5, { descargado: true }), fila('b', 'generate', 9, { descargado: true, recomendado: true })],
      'generate',
      'b',
    ],
    [
      'a downloaded row before a smaller one to download',
      [fila('a', 'generate', 1), fila('b', 'generate', 9, { descargado: true })],
      'generate',
      'b',
    ],
    ['the fewest bytes, the first of equals', [fila('a', 'generate', 7), fila('b', 'generate', 3), fila('c', 'generate', 3)], 'generate', 'b'],
    [
      'embed: the smallest text model that is not q4',
      [fila('emb-text-q4', 'embed', 1), fila('emb-vision', 'embed', 2), fila('emb-text-f16', 'embed', 9), fila('emb-text-q8', 'embed', 5)],
      'embed',
      'emb-text-q8',
    ],
    ['embed: every row when no text model qualifies', [fila('emb-text-q4', 'embed', 4), fila('emb-vision', 'embed', 2)], 'embed', 'emb-vision'],
    ['generate does not filter by "text"', [fila('gen-text', 'generate', 9), fila('gen-q4', 'generate', 2)], 'generate', 'gen-q4'],
  ];
  it.each(casos)('%s', (_, filas, tipo, esperado) => {
    expect(elegirModelo(filas, tipo)?.id).toBe(esperado);
  });
});
