// @vitest-environment node
// Ords and positions: the one conversion from a unit's ord to its place in the document, and where a hit
// opens the reader.
import { describe, expect, it } from 'vitest';
import { direccionDeAcierto, posicionDeOrden, posicionEnDocumento, rutaDeAcierto } from '../../src/core/posiciones';
import type { Acierto, Fragment, ResumenDocumento, Unit } from '../../src/core/tipos';

// Eight units whose ords skip and repeat, in the core's order (ord, then id).
const ORDS = [0, 1, 1, 7, 8, 40, 41, 1000];
const IDS = ORDS.map((_, i) => `v${i + 1}`);
const UNIDADES = ORDS.map((ord, i) => ({ id: IDS[i]!, ord }));

describe('posicionDeOrden', () => {
  // [case, ord, the unit chosen among those sharing it, expected position]
  const casos: [string, number, string | null, number | null][] = [
    ['ord 0 is the first unit', 0, null, 1],
    ['a repeated ord without a choice: its first unit', 1, null, 2],
    ['a repeated ord: the unit chosen', 1, 'v3', 3],
    ['a choice that is not among the candidates is ignored', 1, 'v9', 2],
    ['an ord past a gap', 40, null, 6],
    ['the next ord', 41, null, 7],
    ['the last, far ord', 1000, null, 8],
    ['an ord no unit has', 2, null, null],
  ];
  it.each(casos)('%s', (_, ord, elegida, esperado) => {
    const candidatas = UNIDADES.filter((u) => u.ord === ord);
    expect(posicionDeOrden(IDS, candidatas, ord, elegida)).toBe(esperado);
  });

  it('never takes the ord for a position, and ignores units not in the document', () => {
    expect(posicionDeOrden(IDS, [{ id: 'otra', ord: 40 }], 40)).toBeNull();
    expect(posicionDeOrden(IDS, [{ id: 'v6', ord: 40 }, { id: 'v7', ord: 41 }], 40)).toBe(6);
  });
});

// A core that answers units by ord range and fragments by unit, counting its calls.
function nucleoDe(fragmentosDe: Record<string, string[]>) {
  const llamadas: string[] = [];
  const nucleo = {
    abrir: async (id: string) => {
      llamadas.push(`abrir ${id}`);
      return { ids: IDS } as ResumenDocumento;
    },
    unidades: async (id: string, desde: number, hasta: number) => {
      llamadas.push(`unidades ${id} ${desde} ${hasta}`);
      return UNIDADES.filter((u) => u.ord >= desde && u.ord <= hasta) as Unit[];
    },
    fragmentos: async (id: string, unidad?: string | null) => {
      llamadas.push(`fragmentos ${id} ${unidad}`);
      return (fragmentosDe[unidad ?? ''] ?? []).map((f) => ({ id: f })) as Fragment[];
    },
  };
  return { nucleo, llamadas };
}

describe('posicionEnDocumento', () => {
  it('finds the position of an ord past gaps without the summary, asking for it', async () => {
    const { nucleo, llamadas } = nucleoDe({});
    expect(await posicionEnDocumento(nucleo, 'd', 40)).toBe(6);
    expect(llamadas).toEqual(['unidades d 40 40', 'abrir d']);
  });

  it('uses the ids it is given, and asks for fragments only when an ord repeats', async () => {
    const { nucleo, llamadas } = nucleoDe({ v2: ['a-1'], v3: ['b-1', 'b-2'] });
    expect(await posicionEnDocumento(nucleo, 'd', 1, 'b-2', IDS)).toBe(3);
    expect(await posicionEnDocumento(nucleo, 'd', 1, 'a-1', IDS)).toBe(2);
    expect(await posicionEnDocumento(nucleo, 'd', 41, 'x', IDS)).toBe(7);
    expect(llamadas.filter((l) => l.startsWith('abrir'))).toEqual([]);
    expect(llamadas.filter((l) => l.includes('41'))).toEqual(['unidades d 41 41']);
  });

  it('gives the first position for a unit the core does not know', async () => {
    const { nucleo } = nucleoDe({});
    expect(await posicionEnDocumento(nucleo, 'd', 5, null, IDS)).toBe(1);
  });
});

describe('rutaDeAcierto and direccionDeAcierto', () => {
  const acierto = (anchor: Record<string, unknown>, unidad_ord = 40): Acierto => ({
    fragment_id: 'f7',
    n: 7,
    score: 1,
    via: ['lexical'],
    anchor,
    anchor_uri: '',
    documento: 'd1',
    texto: '',
    contexto: '',
    unidad_ord,
    folio: null,
    cita: '',
  });

  it('opens the position, the fragment, and the start of a time anchor', () => {
    expect(rutaDeAcierto(acierto({ kind: 'text', unit: 'u4' }), 4)).toEqual({ vista: 'leer', id: 'd1', u: 4, f: 'f7' });
    expect(rutaDeAcierto(acierto({ type: 'time', t0: 12.5, t1: 20 }), 4)).toEqual({ vista: 'leer', id: 'd1', u: 4, f: 'f7', t: 12.5 });
  });

  it('turns the hit’s ord into its unit’s position', async () => {
    const { nucleo } = nucleoDe({});
    // Ord 40 is the sixth unit, never the ord itself (clamped to the last) nor a guess from nearby units.
    expect(await direccionDeAcierto(nucleo, acierto({}))).toEqual({ vista: 'leer', id: 'd1', u: 6, f: 'f7' });
    expect(await direccionDeAcierto(nucleo, acierto({}, 1000), IDS)).toEqual({ vista: 'leer', id: 'd1', u: 8, f: 'f7' });
  });
});
