// A panel whose chunk cannot be loaded does not break the others: the search panel opens over the record
// panel's failure, and the record panel, opened again, asks for its chunk again.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { quitarDibujos } from '../falsos/dibujo';
import { dibujarLector } from '../falsos/lector';

const cargas = vi.hoisted(() => ({ n: 0 }));
vi.mock('../../src/panels/PanelDocumento', async (original) => {
  cargas.n += 1;
  if (cargas.n === 1) throw new TypeError('Importing a module script failed.');
  return original();
});

afterEach(() => {
  quitarDibujos();
  history.replaceState(null, '', '#/');
  vi.restoreAllMocks();
});

const tecla = (key: string) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });

describe('a panel whose chunk failed', () => {
  it('leaves the other panels alone', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const d = await dibujarLector();
    tecla('f');
    await vi.waitFor(() => expect(d.todos('[role=alert]')).toHaveLength(1), 10_000);
    tecla('/');
    await vi.waitFor(() => expect(d.uno('aside.panel #q')).not.toBeNull(), 10_000);
    expect(d.todos('[role=alert]')).toHaveLength(0);
    tecla('f');
    await vi.waitFor(() => expect(d.todos('aside.panel [role=tab]')).toHaveLength(4), 10_000);
    expect(d.todos('[role=alert]')).toHaveLength(0);
    expect(cargas.n).toBe(2);
  });
});
