import { afterEach, describe, expect, it, vi } from 'vitest';
import { ESPERA_SIN_CUADRO, TurnosDePagina, trasDibujar } from '../../src/reader/turnos';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/**
 * Turns on a clock of the test's: "cuadro" says that what was drawn has reached the screen, the web view's
 * timers run on the fake clock too.
 */
function conMano() {
  vi.useFakeTimers();
  let ahora = 0;
  const dibujadas: number[] = [];
  const esperan: (() => void)[] = [];
  const turnos = new TurnosDePagina(
    (n) => dibujadas.push(n),
    (hecho) => {
      esperan.push(hecho);
      return () => esperan.splice(esperan.indexOf(hecho), 1);
    },
    () => ahora,
  );
  return {
    turnos,
    dibujadas,
    esperan,
    /** Moves the clock on by `ms`, running the timers due. */
    pasa: (ms: number) => {
      ahora += ms;
      vi.advanceTimersByTime(ms);
    },
    cuadro: () => esperan.shift()?.(),
  };
}

type Paso = ['pedir', number, number?] | ['cuadro'] | ['pasa', number];

describe('TurnosDePagina', () => {
  // Each step: a turn asked (to a position, by a press made at a time; now when not given), the screen
  // reached by what was drawn, or time passing; then what was drawn and what waits.
  it.each<[string, Paso[], number[], number | null]>([
    ['a turn alone is drawn at once', [['pedir', 5]], [5], null],
    ['a turn asked while one is on its way waits for it', [['pedir', 5], ['pasa', 10], ['pedir', 6]], [5], 6],
    [
      'the latest of those asked meanwhile is drawn once no press has come for as long as the last turn took',
      [['pedir', 5], ['pedir', 6], ['pedir', 7], ['pasa', 100], ['cuadro'], ['pasa', 99]],
      [5],
      7,
    ],
    ['… and then it is', [['pedir', 5], ['pedir', 6], ['pedir', 7], ['pasa', 100], ['cuadro'], ['pasa', 100]], [5, 7], null],
    [
      'one pressed after the turn on its way was drawn into the page is drawn as soon as that one reaches the screen',
      [['pedir', 5], ['pasa', 10], ['pedir', 6, 12], ['cuadro']],
      [5, 6],
      null,
    ],
    [
      'presses made while the last turn was drawn, coming after it, take each other’s place',
      [['pedir', 5], ['pasa', 100], ['cuadro'], ['pedir', 6, 50], ['pedir', 7, 60], ['pasa', 100]],
      [5, 7],
      null,
    ],
    [
      'each press in line keeps the wait going',
      [['pedir', 5], ['pasa', 100], ['cuadro'], ['pedir', 6, 50], ['pasa', 80], ['pedir', 7, 60], ['pasa', 80]],
      [5],
      7,
    ],
    [
      'a press made after the last turn reached the screen is drawn at once, past those in line',
      [['pedir', 5], ['pasa', 100], ['cuadro'], ['pedir', 6, 50], ['pasa', 10], ['pedir', 7, 105]],
      [5, 7],
      null,
    ],
    ['the wait is never shorter than a few frames', [['pedir', 5], ['pasa', 5], ['cuadro'], ['pedir', 6, 1], ['pasa', 39]], [5], 6],
    [
      'a long time between presses in line (a busy machine) lengthens the wait to twice that time',
      [['pedir', 5], ['pasa', 100], ['cuadro'], ['pedir', 6, 50], ['pasa', 90], ['pedir', 7, 60], ['pasa', 170]],
      [5],
      7,
    ],
    [
      '… in the next line too',
      [['pedir', 5], ['pasa', 100], ['cuadro'], ['pedir', 6, 50], ['pasa', 90], ['pedir', 7, 60], ['pasa', 180], ['cuadro'], ['pedir', 8, 300], ['pasa', 170]],
      [5, 7],
      8,
    ],
    ['nor longer than a second', [['pedir', 5], ['pasa', 2000], ['cuadro'], ['pedir', 6, 1], ['pasa', 1000]], [5, 6], null],
    ['a turn back to where the one on its way goes is drawn again', [['pedir', 5], ['pedir', 6], ['pedir', 5], ['cuadro'], ['pasa', 40]], [5, 5], null],
  ])('%s', (_, pasos, dibujadas, pendiente) => {
    const m = conMano();
    for (const p of pasos) {
      if (p[0] === 'pedir') m.turnos.pedir(p[1], p[2]);
      else if (p[0] === 'cuadro') m.cuadro();
      else m.pasa(p[1]);
    }
    expect([m.dibujadas, m.turnos.pendiente]).toEqual([dibujadas, pendiente]);
  });

  it('drops the turn waiting and stops waiting when the reader goes', () => {
    const m = conMano();
    m.turnos.pedir(5);
    m.turnos.pedir(9);
    m.turnos.parar();
    expect([m.esperan.length, m.turnos.pendiente]).toEqual([0, null]);
    m.pasa(1000);
    m.turnos.pedir(3);
    expect(m.dibujadas).toEqual([5, 3]);
  });
});

describe('trasDibujar', () => {
  it('answers once, a task after the next frame', async () => {
    vi.useFakeTimers();
    let cuadro: FrameRequestCallback | null = null;
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => ((cuadro = f), 1));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const hecho = vi.fn();
    trasDibujar(hecho);
    await vi.advanceTimersByTimeAsync(10);
    expect(hecho).not.toHaveBeenCalled();
    cuadro!(0);
    expect(hecho).not.toHaveBeenCalled(); // not inside the frame: after the drawing
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(ESPERA_SIN_CUADRO);
    expect(hecho).toHaveBeenCalledTimes(1);
  });

  it('answers after a while when no frame comes (a window not shown), and never once called off', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 1);
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const hecho = vi.fn();
    const otro = vi.fn();
    trasDibujar(hecho);
    trasDibujar(otro)();
    await vi.advanceTimersByTimeAsync(ESPERA_SIN_CUADRO - 1);
    expect(hecho).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(ESPERA_SIN_CUADRO);
    expect([hecho.mock.calls.length, otro.mock.calls.length]).toEqual([1, 0]);
  });
});
