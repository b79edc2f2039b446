import { afterEach, describe, expect, it } from 'vitest';
import {
  direccionDeTrozo,
  FalloCarga,
  importarTrozo,
  instalarCargadorDeTrozos,
  type MediosDeCarga,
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
  const FALLO = () => new TypeError('Importing a module script failed.');

  /**
   * An engine that holds the files in `rotos` as failed until they are read anew, and fails an import of a
   * chunk whose address holds one of `propios` (its own file failing) or that imports a file still held
   * failed; reading fails for the files in `ilegibles`. Notes every import and read.
   */
  function motor({ rotos = [] as string[], propios = [] as string[], ilegibles = [] as string[] } = {}) {
    const fallidos = new Set(rotos);
    const hechos: string[] = [];
    const medios: MediosDeCarga = {
      importar: (direccion) => {
        hechos.push(`importar ${direccion.replace('nerith://main/assets/', '')}`);
        const propio = propios.findIndex((p) => direccion.includes(p));
        if (propio >= 0) propios.splice(propio, 1); // its own file fails once
        return propio >= 0 || fallidos.size > 0 ? Promise.reject(FALLO()) : Promise.resolve({ hecho: true });
      },
      leer: (direccion) => {
        const nombre = direccion.replace('nerith://main/assets/', '');
        hechos.push(`leer ${nombre}`);
        if (ilegibles.includes(nombre)) return Promise.reject(new Error('no se pudo leer'));
        fallidos.delete(nombre);
        return Promise.resolve();
      },
    };
    return { medios, hechos };
  }
  const intentar = (m: ReturnType<typeof motor>, dependencias: string[] = []) =>
    importarTrozo('./PanelPreguntar-x.js', BASE, dependencias, m.medios).then(
      () => 'cargado',
      (e: unknown) => (e instanceof FalloCarga && e.causa instanceof Error ? `fallo${trozoSinArreglo() ? ' sin arreglo' : ''}` : 'otro'),
    );

  it('asks for a chunk that failed under a fresh address each time, and words the failure as its own', async () => {
    const m = motor({ propios: ['PanelPreguntar-x.js', 'PanelPreguntar-x.js'] });
    // Failed at a fresh address too, with nothing else to read anew: only a reload of the page can help.
    expect([await intentar(m), await intentar(m), await intentar(m)]).toEqual(['fallo', 'fallo sin arreglo', 'cargado']);
    expect(m.hechos).toEqual([
      'importar PanelPreguntar-x.js',
      'importar PanelPreguntar-x.js?reintento=1',
      'importar PanelPreguntar-x.js?reintento=2',
    ]);
  });

  it('reads anew the chunks a chunk imports before asking for it again: one of them failing is mended by one retry', async () => {
    const m = motor({ rotos: ['MarcoPanel-y.js'] });
    const compartidas = ['./MarcoPanel-y.js', './BarraProgreso-z.js'];
    expect([await intentar(m, compartidas), await intentar(m, compartidas)]).toEqual(['fallo', 'cargado']);
    expect(m.hechos).toEqual([
      'importar PanelPreguntar-x.js',
      'leer MarcoPanel-y.js',
      'leer BarraProgreso-z.js',
      'importar PanelPreguntar-x.js?reintento=1',
    ]);
  });

  it('asks for nothing while a chunk it imports cannot be read, and then is not held failed for good', async () => {
    const m = motor({ rotos: ['MarcoPanel-y.js'], ilegibles: ['MarcoPanel-y.js'] });
    expect([await intentar(m, ['./MarcoPanel-y.js']), await intentar(m, ['./MarcoPanel-y.js'])]).toEqual(['fallo', 'fallo']);
    expect(m.hechos).toEqual(['importar PanelPreguntar-x.js', 'leer MarcoPanel-y.js']);
  });

  it('leaves a chunk that never failed at its own address, whatever failed beside it', async () => {
    const pedidas: string[] = [];
    const medios: MediosDeCarga = {
      importar: (direccion) => {
        pedidas.push(direccion);
        return direccion.includes('malo') ? Promise.reject(new Error('no')) : Promise.resolve({});
      },
      leer: () => Promise.resolve(),
    };
    await importarTrozo('./malo.js', BASE, [], medios).catch(() => {});
    await importarTrozo('./bueno.js', BASE, ['./malo.js'], medios);
    await importarTrozo('./bueno.js', BASE, ['./malo.js'], medios);
    expect(pedidas).toEqual(['nerith://main/assets/malo.js', 'nerith://main/assets/bueno.js', 'nerith://main/assets/bueno.js']);
  });

  it('is installed under the name the build calls', () => {
    const destino: Record<string, unknown> = {};
    instalarCargadorDeTrozos(destino);
    expect(destino[NOMBRE_CARGADOR]).toBe(importarTrozo);
  });
});
