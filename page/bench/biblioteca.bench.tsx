// The library screen with 1,000 entries in jsdom: the first draw, and one keystroke in the filter that
// narrows the shelf to a tenth or widens it back to all. The shelf draws a batch of cards at a time, so both
// should cost about what a small library costs. Each keystroke is wrapped in the performance marks
// "biblioteca:tecla-*"; the longest is printed at the end, since a frame over 50 ms would be felt.
import { afterAll, bench, describe } from 'vitest';
import { PantallaBiblioteca } from '../src/library/PantallaBiblioteca';
import { nucleoGrande } from './biblioteca-grande';
import { escribir, montar, type Montado } from '../tests/library/montar';

const teclas: number[] = [];

async function tecla(m: Montado, valor: string): Promise<void> {
  const k = teclas.length;
  performance.mark(`biblioteca:tecla-${k}:antes`);
  await escribir(m.uno('#filtro'), valor);
  const medida = performance.measure(`biblioteca:tecla-${k}`, `biblioteca:tecla-${k}:antes`);
  teclas.push(medida.duration);
}

describe('the library screen with 1,000 entries', () => {
  let m: Montado;

  bench(
    'first draw',
    async () => {
      const p = await montar(nucleoGrande(), <PantallaBiblioteca />);
      if (p.todos('.ficha-libro').length !== 24) throw new Error('the first batch was not drawn');
      p.desmontar();
    },
    { iterations: 10, warmupIterations: 2 },
  );

  let estrecho = false;
  bench(
    'one keystroke: "borges" ↔ "" (100 ↔ 1,000 cards)',
    async () => {
      // Narrowing from all to a tenth, then widening back: both directions count.
      estrecho = !estrecho;
      await tecla(m, estrecho ? 'borges' : '');
    },
    {
      iterations: 40,
      warmupIterations: 4,
      setup: async () => {
        m = await montar(nucleoGrande(), <PantallaBiblioteca />);
      },
      teardown: () => m.desmontar(),
    },
  );

  bench(
    'one keystroke inside a word: "borge" ↔ "borges" (100 ↔ 100 cards)',
    async () => {
      estrecho = !estrecho;
      await tecla(m, estrecho ? 'borge' : 'borges');
    },
    {
      iterations: 40,
      warmupIterations: 4,
      setup: async () => {
        m = await montar(nucleoGrande(), <PantallaBiblioteca />);
        await escribir(m.uno('#filtro'), 'borges');
      },
      teardown: () => m.desmontar(),
    },
  );

  afterAll(() => {
    if (teclas.length) console.log(`longest keystroke: ${Math.max(...teclas).toFixed(1)} ms over ${teclas.length}`);
  });
});
