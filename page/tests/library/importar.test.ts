import { describe, expect, it, vi } from 'vitest';
import { esImportable, importarConAvisos, type OpcionesImportar } from '../../src/library/importar';
import type { Ruta } from '../../src/core/rutas';
import { TABLA_ES } from '../../src/contexto/textos-tabla';
import { textosDe } from '../../src/contexto/textos';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';

describe('esImportable', () => {
  it.each([
    ['/a/b.tolm', true],
    ['/a/B.TOLM', true],
    ['/a/b.tolm.gz', true],
    ['/a/b.Tolm.GZ', true],
    ['/a/b.db', true],
    ['content://docs/1', true],
    ['/a/b.pdf', false],
    ['/a/b.gz', false],
    ['/a/b.tolm.bak', false],
    ['/a/tolm', false],
    [42, false],
    [null, false],
  ])('%s: %s', (item, esperado) => {
    expect(esImportable(item)).toBe(esperado);
  });

  it('takes any file object, whatever its name', () => {
    expect(esImportable(new File(['x'], 'b.pdf'))).toBe(true);
  });
});

const t = textosDe('es');

/** Runs the import of `items` with a library that already holds the file "ya.tolm". */
async function importar(items: unknown[], opciones: OpcionesImportar = {}) {
  const nucleo = new NucleoFalso();
  nucleo.entradas = [entradaDePrueba(1, { nombre: 'ya.tolm', ultimaUnidad: 5 })];
  const avisos: [string, unknown][] = [];
  const rutas: Ruta[] = [];
  const refrescar = vi.fn(async () => {
    expect(nucleo.metodos).toContain('importar'); // after the import, never before
  });
  const resultados = await importarConAvisos(items, opciones, {
    nucleo,
    refrescar,
    avisar: (texto, o) => avisos.push([texto, o?.tipo ?? null]),
    ir: (r) => rutas.push(r),
    t,
    lengua: 'es',
  });
  return { nucleo, resultados, avisos, rutas, refrescar };
}

describe('the import hook', () => {
  // Each row: items, options, the notices posted (text, type), the file whose document opens.
  it.each<[string, string[], OpcionesImportar, [string, string | null][], string | null]>([
    ['one new file opens it', ['/d/nuevo.tolm'], {}, [], 'nuevo.tolm'],
    ['one file already there says so and opens it', ['/d/ya.tolm'], {}, [['«ya.tolm» ya estaba en la biblioteca', null]], 'ya.tolm'],
    [
      'two new files import without opening',
      ['/d/uno.tolm', '/d/dos.tolm'],
      {},
      [
        ['Importando 0 de 2…', null],
        ['2 importados', null],
      ],
      null,
    ],
    [
      'launch files: no repeated notice, the first opens',
      ['/d/ya.tolm', '/d/uno.tolm', '/d/dos.tolm'],
      { abrir: true },
      [
        ['Importando 0 de 3…', null],
        ['3 importados', null],
      ],
      'ya.tolm',
    ],
    [
      'a broken file is an error notice in the table wording; the one imported opens',
      ['/d/roto.tolm', '/d/uno.tolm'],
      {},
      [
        ['Importando 0 de 2…', null],
        [`No se pudo abrir «roto.tolm»: ${TABLA_ES.E001}`, 'error'],
      ],
      'uno.tolm',
    ],
    [
      'each file that fails is one notice worded by its code, naming it; the imported ones are counted',
      ['/d/falta.tolm', '/d/uno.tolm', '/d/roto.tolm', '/d/dos.tolm'],
      {},
      [
        ['Importando 0 de 4…', null],
        ['No se pudo abrir «falta.tolm»: el fichero o la carpeta no existe', 'error'],
        [`No se pudo abrir «roto.tolm»: ${TABLA_ES.E001}`, 'error'],
        ['2 importados', null],
      ],
      null,
    ],
    [
      'launch files where one fails: its notice, and the first imported one opens',
      ['/d/falta.tolm', '/d/uno.tolm', '/d/dos.tolm'],
      { abrir: true },
      [
        ['Importando 0 de 3…', null],
        ['No se pudo abrir «falta.tolm»: el fichero o la carpeta no existe', 'error'],
        ['2 importados', null],
      ],
      'uno.tolm',
    ],
    ['paths of other files are dropped before the core sees them', ['/d/a.pdf', '/d/b.txt'], {}, [], null],
  ])('%s', async (_, items, opciones, avisos, abre) => {
    const r = await importar(items, opciones);
    expect(r.avisos).toEqual(avisos);
    const entrada = r.resultados.find((x) => x.nombre === abre)?.entrada;
    expect(r.rutas).toEqual(entrada ? [{ vista: 'leer', id: entrada.id, ...(entrada.ultimaUnidad ? { u: entrada.ultimaUnidad } : {}) }] : []);
    const kept = items.filter(esImportable);
    expect(r.resultados).toHaveLength(kept.length);
    expect(r.refrescar).toHaveBeenCalledTimes(kept.length ? 1 : 0);
  });

  it('words a failed file in the interface language', async () => {
    const nucleo = new NucleoFalso();
    const avisos: string[] = [];
    const deps = { nucleo, refrescar: vi.fn(async () => {}), avisar: (x: string) => avisos.push(x), ir: vi.fn(), t: textosDe('en'), lengua: 'en' as const };
    await importarConAvisos(['/d/falta.tolm'], {}, deps);
    expect(avisos).toEqual(['Could not open “falta.tolm”: the file or folder does not exist']);
  });

  it('passes a ".db" path on and drops a ".pdf" one', async () => {
    const r = await importar(['/d/x.pdf', '/d/base.db']);
    expect(r.nucleo.llamadas.find((l) => l.metodo === 'importar')!.argumentos).toEqual([['/d/base.db']]);
  });

  it('hands a dropped file of any size to the core', async () => {
    const grande = new File(['x'], 'enorme.tolm');
    Object.defineProperty(grande, 'size', { value: 2_500_000_000 });
    const pequeno = new File(['x'], 'pequeno.tolm');
    const r = await importar([grande, pequeno]);
    expect(r.avisos.filter(([, tipo]) => tipo === 'error')).toEqual([]);
    expect(r.nucleo.llamadas.find((l) => l.metodo === 'importar')!.argumentos).toEqual([[grande, pequeno]]);
  });

  it('lets a failure of the whole call reach the caller', async () => {
    const nucleo = new NucleoFalso();
    nucleo.fallos.importar = 'el puente se cayó';
    const deps = { nucleo, refrescar: vi.fn(async () => {}), avisar: vi.fn(), ir: vi.fn(), t, lengua: 'es' as const };
    await expect(importarConAvisos(['/a.tolm', '/b.tolm'], {}, deps)).rejects.toBe('el puente se cayó');
    expect(deps.refrescar).not.toHaveBeenCalled();
  });
});
