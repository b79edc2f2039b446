import { describe, expect, it, vi } from 'vitest';
import { esImportable, importarConAvisos, type OpcionesImportar } from '../../src/library/importar';
import type { Ruta } from '../../src/core/rutas';
import type { ResultadoImportacion } from '../../src/core/tipos';
import type { OpcionesAviso } from '../../src/contexto/avisos';
import { TABLA_ES } from '../../src/contexto/textos-tabla';
import { acortarRuta, textosDe } from '../../src/contexto/textos';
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

  // A path too long for the database layer: the document's own (the adapter names the path imported), or the
  // data folder's, too deep for the image of a gzip document (the core names the folder, "lugar" "datos"). The
  // words say which is to move, and the detail under them is the path that is too long.
  const datos = `/home/ana/${'muy-honda/'.repeat(45)}datos/inflados`;
  const documento = `/home/ana/${'lejos/'.repeat(80)}Obra.tolm.gz`;
  it.each<[string, 'es' | 'en', ResultadoImportacion, string, string]>([
    [
      'the data folder, in Spanish',
      'es',
      { nombre: 'Obra.tolm.gz', ok: false, error: `${datos} lies too deep`, codigo: 'ruta_demasiado_larga', parametros: { ruta: datos, lugar: 'datos' }, ruta: documento },
      'No se pudo abrir «Obra.tolm.gz»: la carpeta de datos del programa está tan honda que su base de datos (SQLite) no puede abrir lo que guarda en ella; usa una carpeta de datos de ruta más corta',
      acortarRuta(datos),
    ],
    [
      'the data folder, in English',
      'en',
      { nombre: 'Obra.tolm.gz', ok: false, error: `${datos} lies too deep`, codigo: 'ruta_demasiado_larga', parametros: { ruta: datos, lugar: 'datos' }, ruta: documento },
      'Could not open “Obra.tolm.gz”: the program’s data folder lies so deep that its database layer (SQLite) cannot open what it keeps there; use a data folder with a shorter path',
      acortarRuta(datos),
    ],
    [
      // A dropped file has no path of its own: the data folder is named all the same.
      'the data folder, for a dropped file',
      'en',
      { nombre: 'Obra.tolm', ok: false, error: `${datos} lies too deep`, codigo: 'ruta_demasiado_larga', parametros: { ruta: datos, lugar: 'datos' } },
      'Could not open “Obra.tolm”: the program’s data folder lies so deep that its database layer (SQLite) cannot open what it keeps there; use a data folder with a shorter path',
      acortarRuta(datos),
    ],
    [
      'the document',
      'en',
      { nombre: 'Obra.tolm.gz', ok: false, error: `${documento} is too long a path`, codigo: 'ruta_demasiado_larga', ruta: documento },
      'Could not open “Obra.tolm.gz”: the document’s path, with its links resolved, is longer than its database layer (SQLite) can open; move the document to a shorter path',
      acortarRuta(documento),
    ],
  ])('says which path is too long: %s', async (_, lengua, resultado, texto, detalle) => {
    const nucleo = new NucleoFalso();
    nucleo.resultadoDe = () => resultado;
    const avisos: [string, OpcionesAviso | undefined][] = [];
    const deps = { nucleo, refrescar: vi.fn(async () => {}), avisar: (x: string, o?: OpcionesAviso) => avisos.push([x, o]), ir: vi.fn(), t: textosDe(lengua), lengua };
    await importarConAvisos([documento], {}, deps);
    expect(avisos).toEqual([[texto, { tipo: 'error', detalle }]]);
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
