import { afterEach, describe, expect, it } from 'vitest';
import {
  direccionDeTrozo,
  FalloCarga,
  importarTrozo,
  instalarCargadorDeTrozos,
  NOMBRE_CARGADOR,
  olvidarFallosDeTrozos,
  trozoSinArreglo,
} from '../../src/core/trozos';

afterEach(olvidarFallosDeTrozos);

describe('direccionDeTrozo', () => {
  it.each<[string, number, string]>([
    ['nerith://main/assets/a.js', 0, 'nerith://main/assets/a.js'],
    ['nerith://main/assets/a.js', 1, 'nerith://main/assets/a.js?reintento=1'],
    ['nerith://main/assets/a.js?x', 2, 'nerith://main/assets/a.js?x&reintento=2'],
  ])('%s after %i failures', (url, fallos, esperada) => {
    expect(direccionDeTrozo(url, fallos)).toBe(esperada);
  });
});

describe('importarTrozo', () => {
  const BASE = 'nerith://main/assets/index-1.js';

  it('asks for a chunk that failed under a fresh address each time, and words the failure as its own', async () => {
    const pedidas: string[] = [];
    const respuestas = [new TypeError('Importing a module script failed.'), new TypeError('Importing a module script failed.'), { hecho: true }];
    const importar = (direccion: string) => {
      pedidas.push(direccion);
      const r = respuestas.shift();
      return r instanceof Error ? Promise.reject(r) : Promise.resolve(r);
    };
    const fallo = await importarTrozo('./PanelPreguntar-x.js', BASE, importar).catch((e: unknown) => e);
    expect(fallo).toBeInstanceOf(FalloCarga);
    expect((fallo as FalloCarga).causa).toBeInstanceOf(TypeError);
    expect(trozoSinArreglo()).toBe(false);
    await expect(importarTrozo('./PanelPreguntar-x.js', BASE, importar)).rejects.toBeInstanceOf(FalloCarga);
    // Failed at a fresh address too: only a reload of the page can help.
    expect(trozoSinArreglo()).toBe(true);
    await expect(importarTrozo('./PanelPreguntar-x.js', BASE, importar)).resolves.toEqual({ hecho: true });
    expect(pedidas).toEqual([
      'nerith://main/assets/PanelPreguntar-x.js',
      'nerith://main/assets/PanelPreguntar-x.js?reintento=1',
      'nerith://main/assets/PanelPreguntar-x.js?reintento=2',
    ]);
  });

  it('leaves a chunk that never failed at its own address, whatever failed beside it', async () => {
    const pedidas: string[] = [];
    const importar = (direccion: string) => {
      pedidas.push(direccion);
      return direccion.includes('malo') ? Promise.reject(new Error('no')) : Promise.resolve({});
    };
    await importarTrozo('./malo.js', BASE, importar).catch(() => {});
    await importarTrozo('./bueno.js', BASE, importar);
    await importarTrozo('./bueno.js', BASE, importar);
    expect(pedidas).toEqual(['nerith://main/assets/malo.js', 'nerith://main/assets/bueno.js', 'nerith://main/assets/bueno.js']);
  });

  it('is installed under the name the build calls', () => {
    const destino: Record<string, unknown> = {};
    instalarCargadorDeTrozos(destino);
    expect(destino[NOMBRE_CARGADOR]).toBe(importarTrozo);
  });
});
