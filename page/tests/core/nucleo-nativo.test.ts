import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CODIGO_ANOTACIONES_ILEGIBLES, codigoDeFallo, FalloNucleo, parametrosDeFallo } from '../../src/core/fallo';
import { BYTES_POR_PARTE, filtroDeNombre, NucleoNativo } from '../../src/core/nucleo-nativo';
import { type Progreso, type ResultadoImportacion } from '../../src/core/tipos';
import { entradaDePrueba } from '../falsos/nucleo-falso';
import { PuenteFalso } from '../falsos/puente-falso';

let falso: PuenteFalso;
let nucleo: NucleoNativo;

beforeEach(() => {
  falso = new PuenteFalso();
  nucleo = new NucleoNativo({ pruebas: true }, falso.puente);
});

const progreso = (hecho: number, total: number, detalle?: string): Progreso =>
  detalle === undefined ? { fase: 'importar', hecho, total } : { fase: 'importar', hecho, total, detalle };

describe('NucleoNativo commands', () => {
  // Each method sends one command with exactly these arguments and answers its result unchanged.
  const ancla = { kind: 'text', unit: 'u1', chars: [0, 4] };
  const c = { id: 'c1', nombre: 'Tesis', items: ['s1'] };
  const p = { ambito: 'biblioteca', consulta: 'rey', modo: 'lexica' as const, limite: null, lengua: 'es' };
  it.each<[string, (n: NucleoNativo) => Promise<unknown>, string, Record<string, unknown>]>([
    ['biblioteca', (n) => n.biblioteca(), 'biblioteca', {}],
    ['quitar', (n) => n.quitar('d1'), 'quitar', { id: 'd1' }],
    ['recordarPosicion', (n) => n.recordarPosicion('d1', 7), 'recordar_posicion', { id: 'd1', ord: 7 }],
    ['colecciones', (n) => n.colecciones(), 'colecciones', {}],
    ['guardarColeccion', (n) => n.guardarColeccion(c), 'guardar_coleccion', { c }],
    ['borrarColeccion', (n) => n.borrarColeccion('c1'), 'borrar_coleccion', { id: 'c1' }],
    ['abrir', (n) => n.abrir('d1'), 'abrir', { id: 'd1' }],
    ['unidades', (n) => n.unidades('d1', 3, 5), 'unidades', { id: 'd1', desde: 3, hasta: 5 }],
    ['fragmentos of a unit', (n) => n.fragmentos('d1', 'u2'), 'fragmentos', { id: 'd1', unidad: 'u2' }],
    ['fragmentos of all', (n) => n.fragmentos('d1'), 'fragmentos', { id: 'd1', unidad: null }],
    ['figuras', (n) => n.figuras('d1'), 'figuras', { id: 'd1' }],
    ['procedencia', (n) => n.procedencia('d1'), 'procedencia', { id: 'd1' }],
    ['validar', (n) => n.validar('d1'), 'validar', { id: 'd1' }],
    ['volcado', (n) => n.volcado('d1'), 'volcado', { id: 'd1' }],
    ['unidadesPorFolio', (n) => n.unidadesPorFolio('d1', 'xii'), 'unidades_por_folio', { id: 'd1', folio: 'xii' }],
    ['buscar', (n) => n.buscar(p), 'buscar', { p }],
    ['citar', (n) => n.citar('d1', ancla, 'es'), 'citar', { id: 'd1', ancla, lengua: 'es', fin: null }],
    ['citar a range', (n) => n.citar('d1', ancla, 'en', ancla), 'citar', { id: 'd1', ancla, lengua: 'en', fin: ancla }],
    ['uriAncla', (n) => n.uriAncla('d1', ancla), 'uri_ancla', { id: 'd1', ancla, fin: null }],
    ['referencia', (n) => n.referencia('d1', 'bibtex'), 'referencia', { id: 'd1', formato: 'bibtex' }],
    ['leerAnotaciones', (n) => n.leerAnotaciones('d1'), 'leer_anotaciones', { id: 'd1' }],
    ['guardarAnotaciones', (n) => n.guardarAnotaciones('d1', '{}'), 'guardar_anotaciones', { id: 'd1', json: '{}' }],
    ['guardarAnotaciones apartando', (n) => n.guardarAnotaciones('d1', '{}', true), 'guardar_anotaciones', { id: 'd1', json: '{}', apartar: true }],
    ['modelos', (n) => n.modelos(), 'modelos', {}],
    ['borrarModelo', (n) => n.borrarModelo('m1'), 'borrar_modelo', { id: 'm1' }],
    ['estadoClave', (n) => n.estadoClave(), 'estado_clave', {}],
    ['guardarClave', (n) => n.guardarClave('k', true), 'guardar_clave', { clave: 'k', persistir: true }],
    ['borrarClave', (n) => n.borrarClave(), 'borrar_clave', {}],
    ['espacioDe', (n) => n.espacioDe('local', 768), 'espacio_de', { motor: 'local', dims: 768, modelo: null }],
    ['juzgar', (n) => n.juzgar('a', 'b', 'prueba'), 'juzgar', { afirmacion: 'a', pasaje: 'b', motor: 'prueba' }],
  ])('%s sends %s', async (_, llamar, comando, argumentos) => {
    const respuesta = { de: comando };
    falso.manejadores[comando] = () => respuesta;
    const valor = await llamar(nucleo);
    expect(falso.llamadas).toHaveLength(1);
    expect(falso.llamadas[0]).toMatchObject({ nombre: comando, argumentos });
    expect(Object.keys(falso.llamadas[0]!.argumentos).sort()).toEqual(Object.keys(argumentos).sort());
    // Commands that answer nothing resolve with nothing; the others with the answer unchanged.
    if (valor !== undefined) expect(valor).toEqual(respuesta);
  });

  it('rejects with the program message unchanged', async () => {
    falso.manejadores.abrir = () => {
      throw 'No encuentro el fichero: /a/b.tolm';
    };
    await expect(nucleo.abrir('d1')).rejects.toBe('No encuentro el fichero: /a/b.tolm');
    await expect(nucleo.modelos()).rejects.toBe('Command modelos not found');
  });

  it('rejects a failure with a code with its message and its code', async () => {
    const mensaje = 'El fichero de anotaciones que ya existe no es JSON válido y no se sobrescribe: /a/b.tolma.json';
    falso.manejadores.guardar_anotaciones = () => {
      throw { mensaje, codigo: CODIGO_ANOTACIONES_ILEGIBLES };
    };
    const fallo = await nucleo.guardarAnotaciones('d1', '[]', false).catch((e: unknown) => e);
    expect(fallo).toBeInstanceOf(FalloNucleo);
    expect([codigoDeFallo(fallo), (fallo as Error).message, String(fallo)]).toEqual([CODIGO_ANOTACIONES_ILEGIBLES, mensaje, mensaje]);
    // A plain failure, or an object that is no coded failure, has no code.
    falso.manejadores.guardar_anotaciones = () => {
      throw { mensaje };
    };
    expect(codigoDeFallo(await nucleo.guardarAnotaciones('d1', '[]', false).catch((e: unknown) => e))).toBeNull();
    expect(codigoDeFallo('No cabe')).toBeNull();
  });

  it('keeps the parameters of a coded failure, text values only', async () => {
    falso.manejadores.guardar_anotaciones = () => {
      throw { mensaje: 'Read-only file system (os error 30)', codigo: 'solo_lectura', parametros: { accion: 'guardar', ruta: '/ro/a.md', n: 3 } };
    };
    const fallo = await nucleo.guardarAnotaciones('d1', '[]', false).catch((e: unknown) => e);
    expect(parametrosDeFallo(fallo)).toEqual({ accion: 'guardar', ruta: '/ro/a.md' });
    expect(parametrosDeFallo('No cabe')).toEqual({});
  });

  it('starts with the test flag and takes the start-up record', async () => {
    falso.manejadores.iniciar = () => ({
      plataforma: 'linux',
      capacidades: { iaLocal: true, webgpu: false, llavero: true, escribirEnFichero: true, pruebas: true },
      consultas: ['x'],
      guion: [{ esperar: 10 }],
      ilegibles: [{ fichero: '/d/biblioteca.json', apartado: '/d/biblioteca.json.ilegible-1' }],
      recuperados: ['Obra.tolm'],
    });
    await nucleo.iniciar();
    expect(nucleo.recuperados).toEqual(['Obra.tolm']);
    expect(nucleo.ilegibles).toEqual([{ fichero: '/d/biblioteca.json', apartado: '/d/biblioteca.json.ilegible-1' }]);
    expect(falso.llamadas[0]!.argumentos).toEqual({ pruebas: true });
    expect(nucleo.plataforma).toBe('linux');
    expect(nucleo.capacidades.llavero).toBe(true);
    expect(nucleo.guion).toEqual([{ esperar: 10 }]);
    expect(nucleo.consultasPendientes).toEqual(['x']);
  });

  it('sends measures without waiting and ignores their failure', async () => {
    nucleo.apuntar('x', 1.5, null); // no handler: the call is rejected and the rejection swallowed
    await vi.waitFor(() => expect(falso.nombres).toEqual(['medida']));
    expect(falso.llamadas[0]!.argumentos).toEqual({ nombre: 'x', ms: 1.5, detalle: null });
  });
});

describe('recurso', () => {
  it.each([
    ['blob:img/p 1.png', 'ab12%2Fimg%252Fp%25201.png', 'img/p 1.png'],
    ['blob:a%b', 'ab12%2Fa%2525b', 'a%b'],
    ['fig/1.png', 'ab12%2Ffig%252F1.png', 'fig/1.png'],
  ])('serves %s from the program', (referencia, camino, clave) => {
    const url = nucleo.recurso('ab12', referencia);
    expect(url).toBe(`tolm://localhost/${camino}`);
    // What the program does: decode the path once, split at the first "/", decode the key again.
    const ruta = decodeURIComponent(url.slice('tolm://localhost/'.length));
    const corte = ruta.indexOf('/');
    expect(ruta.slice(0, corte)).toBe('ab12');
    expect(decodeURIComponent(ruta.slice(corte + 1))).toBe(clave);
  });

  it.each(['https://ejemplo.org/a.png', 'HTTPS://EJEMPLO.ORG/A.PNG', 'https:ejemplo.org/a.png', 'http://x/y', 'data:image/png;base64,AAAA'])(
    'leaves %s unchanged',
    (referencia) => {
      expect(nucleo.recurso('ab12', referencia)).toBe(referencia);
    },
  );
});

describe('importar', () => {
  const resultadoDe = (nombre: string) => ({ nombre, ok: true, entrada: entradaDePrueba(nombre.length, { nombre }) });

  beforeEach(() => {
    falso.manejadores.importar = ({ argumentos, canales }) => {
      const rutas = argumentos.rutas as string[];
      rutas.forEach((r, i) => canales.canal!.enviar(progreso(i, rutas.length, r.split('/').pop())));
      return rutas.map((r) => resultadoDe(r.split('/').pop()!));
    };
    // The program's side of a file handed over in pieces: what each reception received, decoded, one
    // character a byte.
    recibido = new Map();
    let siguiente = 1;
    falso.manejadores.importar_bytes_abrir = () => {
      const id = String(siguiente++);
      recibido.set(id, '');
      return id;
    };
    falso.manejadores.importar_bytes_parte = ({ argumentos }) => {
      const id = argumentos.id as string;
      recibido.set(id, recibido.get(id)! + atob(argumentos.parte as string));
      return null;
    };
    falso.manejadores.importar_bytes_cerrar = ({ argumentos }) => [resultadoDe(argumentos.nombre as string)];
    falso.manejadores.importar_bytes_descartar = ({ argumentos }) => {
      recibido.delete(argumentos.id as string);
      return null;
    };
  });
  let recibido: Map<string, string>;
  const bytesRecibidos = (id: string) => Array.from(recibido.get(id) ?? '', (c) => c.charCodeAt(0));

  it('imports the paths with progress, then each file as bytes, in that order', async () => {
    falso.desordenar = true;
    const registros: Progreso[] = [];
    const fichero = new File([new Uint8Array([0, 1, 255])], 'soltado.tolm');
    const r = await nucleo.importar(['/a/uno.tolm', fichero, '/b/dos.tolm'], (p) => registros.push(p));
    expect(r.map((x) => x.nombre)).toEqual(['uno.tolm', 'dos.tolm', 'soltado.tolm']);
    expect(registros).toEqual([progreso(0, 2, 'uno.tolm'), progreso(1, 2, 'dos.tolm')]);
    expect(falso.nombres).toEqual(['importar', 'importar_bytes_abrir', 'importar_bytes_parte', 'importar_bytes_cerrar']);
    expect(falso.llamadas[0]!.argumentos.rutas).toEqual(['/a/uno.tolm', '/b/dos.tolm']);
    expect(falso.llamadas[2]!.argumentos).toEqual({ id: '1', parte: 'AAH/' });
    expect(falso.llamadas[3]!.argumentos).toEqual({ id: '1', nombre: 'soltado.tolm' });
    expect(bytesRecibidos('1')).toEqual([0, 1, 255]);
  });

  it('sends a file in pieces of a fixed size, in order, whatever its size', async () => {
    const bytes = new Uint8Array(2 * BYTES_POR_PARTE + 5).map((_, i) => (i * 7) % 256);
    const [r] = await nucleo.importar([new File([bytes], 'grande.tolm')]);
    expect(r).toMatchObject({ nombre: 'grande.tolm', ok: true });
    const partes = falso.llamadas.filter((l) => l.nombre === 'importar_bytes_parte');
    expect(partes.map((p) => atob(p.argumentos.parte as string).length)).toEqual([BYTES_POR_PARTE, BYTES_POR_PARTE, 5]);
    // Compared by length and first difference: a deep comparison of two million numbers holds the test's
    // worker for seconds, long enough on a loaded machine to miss the test runner's own deadlines.
    const llegado = recibido.get('1')!;
    const primeraDiferencia = bytes.findIndex((b, i) => llegado.charCodeAt(i) !== b);
    expect({ longitud: llegado.length, primeraDiferencia }).toEqual({ longitud: bytes.length, primeraDiferencia: -1 });
    // An empty file is opened and closed with no piece.
    await nucleo.importar([new File([], 'vacio.tolm')]);
    expect(falso.nombres.slice(-2)).toEqual(['importar_bytes_abrir', 'importar_bytes_cerrar']);
  });

  it('sends nothing for an empty list and no paths call for files only', async () => {
    expect(await nucleo.importar([])).toEqual([]);
    expect(falso.nombres).toEqual([]);
    const ficheros = [new File(['a'], 'a.tolm'), new File(['b'], 'b.tolm')];
    expect((await nucleo.importar(ficheros)).map((x) => x.nombre)).toEqual(['a.tolm', 'b.tolm']);
    const cada = ['importar_bytes_abrir', 'importar_bytes_parte', 'importar_bytes_cerrar'];
    expect(falso.nombres).toEqual([...cada, ...cada]);
  });

  it('reports every file when one call fails: that file fails with its code, the others are imported', async () => {
    falso.manejadores.importar_bytes_parte = ({ argumentos }) => {
      if (argumentos.id === '1') throw { mensaje: 'No space left on device (os error 28)', codigo: 'sin_espacio' };
      return null;
    };
    const r = await nucleo.importar(['/a/uno.tolm', new File(['a'], 'a.tolm'), new File(['b'], 'b.tolm')]);
    expect(r).toEqual([
      resultadoDe('uno.tolm'),
      { nombre: 'a.tolm', ok: false, error: 'No space left on device (os error 28)', codigo: 'sin_espacio' },
      resultadoDe('b.tolm'),
    ]);
    await Promise.resolve();
    // What was sent of the failed file is dropped.
    expect(falso.nombres.filter((n) => n === 'importar_bytes_descartar')).toHaveLength(1);
    expect([...recibido.keys()]).toEqual(['2']);
  });

  // Each row: the command that fails, how it fails, whether each of /a/uno.tolm, /b/dos.tolm and a dropped
  // a.tolm is imported, and what the failed ones carry: the failure's text, code and parameters.
  const sinEspacio = { mensaje: 'No space left on device (os error 28)', codigo: 'sin_espacio' };
  const honda = { mensaje: '/d/ficheros lies too deep', codigo: 'ruta_demasiado_larga', parametros: { ruta: '/d/ficheros', lugar: 'datos' } };
  it.each<[string, string, unknown, boolean[], Partial<ResultadoImportacion>]>([
    [
      'the paths call fails: each path fails with its text, the file is imported',
      'importar',
      'el puente se cayó',
      [false, false, true],
      { error: 'el puente se cayó' },
    ],
    [
      'a file cannot be received: it fails with its code, the paths are imported',
      'importar_bytes_abrir',
      sinEspacio,
      [true, true, false],
      { error: sinEspacio.mensaje, codigo: 'sin_espacio' },
    ],
    [
      'a file refused for a data folder too deep: it fails with its code and the folder the core names',
      'importar_bytes_abrir',
      honda,
      [true, true, false],
      { error: honda.mensaje, codigo: 'ruta_demasiado_larga', parametros: { ruta: '/d/ficheros', lugar: 'datos' } },
    ],
  ])('%s', async (_, comando, fallo, importados, error) => {
    falso.manejadores[comando] = () => {
      throw fallo;
    };
    const r = await nucleo.importar(['/a/uno.tolm', '/b/dos.tolm', new File(['a'], 'a.tolm')]);
    expect(r).toEqual(
      // A path that failed is told the path it concerns.
      ['uno.tolm', 'dos.tolm', 'a.tolm'].map((nombre, i) =>
        importados[i] ? resultadoDe(nombre) : { nombre, ok: false, ...error, ...(i < 2 ? { ruta: ['/a/uno.tolm', '/b/dos.tolm'][i] } : {}) },
      ),
    );
  });
});

describe('channels', () => {
  // The program's mail may come in any order and after the answer; each caller sees the records in the
  // order sent, all of them before its promise settles.
  it.each<[string, (n: NucleoNativo, al: (r: unknown) => void) => Promise<unknown>, string]>([
    ['descargarModelo', (n, al) => n.descargarModelo('m1', al), 'descargar_modelo'],
    ['revectorizar', (n, al) => n.revectorizar('d1', { motor: 'prueba', dims: 8, destino: 'copia' }, al), 'revectorizar'],
    ['generar', (n, al) => n.generar('hola', { motor: 'prueba' }, al), 'generar'],
  ])('%s hands every record in order before it settles', async (_, llamar, comando) => {
    falso.desordenar = true;
    falso.manejadores[comando] = ({ canales }) => {
      for (let i = 0; i < 5; i++) canales.canal!.enviar({ fase: 'x', hecho: i, total: 5 });
      return 'fin';
    };
    const recibidos: unknown[] = [];
    await llamar(nucleo, (r) => recibidos.push(r));
    expect(recibidos).toEqual([0, 1, 2, 3, 4].map((i) => ({ fase: 'x', hecho: i, total: 5 })));
    expect(falso.llamadas[0]!.argumentos.canal).toMatch(/^__CHANNEL__:\d+$/);
  });

  it('gives generar the whole text and its pieces', async () => {
    falso.manejadores.generar = ({ canales, argumentos }) => {
      expect(argumentos.o).toEqual({ motor: 'gemini', max_tokens: 10 });
      for (const t of ['Ho', 'la']) canales.canal!.enviar(t);
      return 'Hola';
    };
    const trozos: string[] = [];
    expect(await nucleo.generar('p', { motor: 'gemini', max_tokens: 10 }, (t) => trozos.push(t))).toBe('Hola');
    expect(trozos).toEqual(['Ho', 'la']);
  });
});

describe('dialogs', () => {
  it.each([
    ['a cancelled dialog', null, []],
    ['one path', '/a/b.tolm', ['/a/b.tolm']],
    ['several paths', ['/a.tolm', '/b.tolm.gz'], ['/a.tolm', '/b.tolm.gz']],
  ])('elegirFicheros with %s', async (_, eleccion, esperado) => {
    falso.manejadores['plugin:dialog|open'] = () => eleccion;
    expect(await nucleo.elegirFicheros()).toEqual(esperado);
    expect(falso.llamadas[0]!.argumentos).toEqual({ options: { multiple: true, filters: [{ name: 'TOLM', extensions: ['tolm', 'gz'] }] } });
  });

  it.each([
    ['notas', null],
    ['a.b.bib', { name: 'b.bib', extensions: ['bib'] }],
    ['Tesis.tolml.json', { name: 'tolml.json', extensions: ['json'] }],
  ])('filtroDeNombre of %s', (nombre, filtro) => {
    expect(filtroDeNombre(nombre)).toEqual(filtro);
  });

  it.each<[string, string | Uint8Array, number[]]>([
    ['text as UTF-8', 'año ✓', [...new TextEncoder().encode('año ✓')]],
    ['bytes unchanged', new Uint8Array([0, 128, 255]), [0, 128, 255]],
  ])('guardarComo writes %s where the user chose', async (_, datos, bytes) => {
    falso.manejadores['plugin:dialog|save'] = () => '/home/u/notas.md';
    falso.manejadores.escribir_fichero = () => null;
    expect(await nucleo.guardarComo('notas.md', datos, 'text/markdown')).toBe(true);
    expect(falso.llamadas[0]!.argumentos).toEqual({ options: { defaultPath: 'notas.md', filters: [{ name: 'md', extensions: ['md'] }] } });
    expect(falso.llamadas[1]).toMatchObject({ nombre: 'escribir_fichero', argumentos: { ruta: '/home/u/notas.md', datos: bytes } });
  });

  it('guardarComo without a dot offers no filter, and a cancelled dialog writes nothing', async () => {
    falso.manejadores['plugin:dialog|save'] = () => null;
    expect(await nucleo.guardarComo('notas', 'x', 'text/plain')).toBe(false);
    expect(falso.nombres).toEqual(['plugin:dialog|save']);
    expect(falso.llamadas[0]!.argumentos).toEqual({ options: { defaultPath: 'notas' } });
  });

  it.each([
    ['a chosen place', '/tmp/copia.tolm'],
    ['a cancelled dialog', null],
  ])('leerFichero to %s', async (_, destino) => {
    const id = entradaDePrueba(1).id;
    falso.manejadores['plugin:dialog|save'] = () => destino;
    falso.manejadores.copiar_fichero = () => null;
    expect(await nucleo.leerFichero(id, 'documento-1 (copia).tolm')).toBeNull();
    expect(falso.llamadas[0]!.argumentos).toEqual({
      options: { defaultPath: 'documento-1 (copia).tolm', filters: [{ name: 'TOLM', extensions: ['tolm'] }] },
    });
    expect(falso.nombres.slice(1)).toEqual(destino ? ['copiar_fichero'] : []);
    if (destino) expect(falso.llamadas[1]!.argumentos).toEqual({ id, destino });
  });
});

describe('alAbrirFicheros', () => {
  beforeEach(() => {
    falso.manejadores['plugin:event|listen'] = () => 7;
    falso.manejadores['plugin:event|unlisten'] = () => null;
  });

  it.each([
    ['pending paths', ['/a.tolm', '/b.tolm'], [['/a.tolm', '/b.tolm']]],
    ['no pending paths', [], []],
  ])('hands over %s once', async (_, pendientes, llamadas) => {
    falso.manejadores.ficheros_pendientes = () => pendientes;
    const recibidas: string[][] = [];
    const terminar = nucleo.alAbrirFicheros((r) => recibidas.push(r));
    await vi.waitFor(() => expect(falso.nombres).toContain('ficheros_pendientes'));
    await new Promise((r) => setTimeout(r, 0));
    expect(recibidas).toEqual(llamadas);
    expect(falso.llamadas.find((l) => l.nombre === 'plugin:event|listen')!.argumentos).toEqual({ event: 'tolm://abrir' });
    terminar(); // no listener of this test hears the events of the next
  });

  it('ends a subscription that completes after its end function was called', async () => {
    falso.manejadores.ficheros_pendientes = () => ['/a.tolm'];
    const recibidas: string[][] = [];
    const terminar = nucleo.alAbrirFicheros((r) => recibidas.push(r));
    terminar();
    await vi.waitFor(() => expect(falso.nombres).toContain('plugin:event|unlisten'));
    expect(falso.llamadas.find((l) => l.nombre === 'plugin:event|unlisten')!.argumentos).toEqual({ event: 'tolm://abrir', id: 7 });
    // The launch files were taken from the program's queue: they are still handed over, not lost.
    await vi.waitFor(() => expect(recibidas).toEqual([['/a.tolm']]));
  });

  it('takes the queue again each time the program says a later launch handed files over', async () => {
    const colas = [[], ['/c.tolm', '/d.tolm'], ['/e.tolm']];
    falso.manejadores.ficheros_pendientes = () => colas.shift() ?? [];
    const recibidas: string[][] = [];
    const terminar = nucleo.alAbrirFicheros((r) => recibidas.push(r));
    // An event sent before the program answered the subscription is not missed.
    falso.emitir('tolm://abrir');
    const espera = { timeout: 5000 };
    await vi.waitFor(() => expect(recibidas).toEqual([['/c.tolm', '/d.tolm']]), espera);
    falso.emitir('otro://evento');
    falso.emitir('tolm://abrir');
    await vi.waitFor(() => expect(recibidas).toEqual([['/c.tolm', '/d.tolm'], ['/e.tolm']]), espera);
    expect(falso.nombres.filter((n) => n === 'ficheros_pendientes')).toHaveLength(3);
    // Once ended, an event takes nothing.
    await vi.waitFor(() => expect(falso.nombres).toContain('plugin:event|listen'), espera);
    await new Promise((r) => setTimeout(r, 0));
    terminar();
    falso.emitir('tolm://abrir');
    await new Promise((r) => setTimeout(r, 0));
    expect(falso.nombres.filter((n) => n === 'ficheros_pendientes')).toHaveLength(3);
  });

  it.each<[string, string]>([
    ['the queue cannot be taken', 'ficheros_pendientes'],
    ['later launches cannot be listened for', 'plugin:event|listen'],
  ])('tells the caller when %s', async (_, comando) => {
    falso.manejadores.ficheros_pendientes = () => [];
    falso.manejadores[comando] = () => {
      throw { mensaje: 'Broken pipe', codigo: 'entrada_salida' };
    };
    const fallos: unknown[] = [];
    const terminar = nucleo.alAbrirFicheros(() => {}, (e) => fallos.push(e));
    await vi.waitFor(() => expect(fallos).toHaveLength(1));
    expect(fallos[0]).toMatchObject({ message: 'Broken pipe', codigo: 'entrada_salida' });
    terminar();
  });

  it('ends a live subscription once', async () => {
    falso.manejadores.ficheros_pendientes = () => [];
    const terminar = nucleo.alAbrirFicheros(() => {});
    await vi.waitFor(() => expect(falso.nombres).toContain('plugin:event|listen'));
    await new Promise((r) => setTimeout(r, 0));
    terminar();
    terminar();
    await vi.waitFor(() => expect(falso.nombres.filter((n) => n === 'plugin:event|unlisten')).toHaveLength(1));
  });
});

describe('the timed queries', () => {
  it('run once, after the first abrir: the document, then the library, each query in order', async () => {
    falso.manejadores.iniciar = () => ({ plataforma: 'linux', capacidades: {}, consultas: ['x', 'y'], guion: null });
    falso.manejadores.abrir = ({ argumentos }) => ({ entrada: argumentos.id });
    falso.manejadores.buscar = () => ({ aciertos: [{}, {}], modo: 'lexica', avisos: [], ms: 1 });
    falso.manejadores.medida = () => false;
    await nucleo.iniciar();
    await nucleo.abrir('d1');
    await vi.waitFor(() => expect(falso.nombres.filter((n) => n === 'medida')).toHaveLength(4));
    await nucleo.abrir('d1');
    const busquedas = falso.llamadas.filter((l) => l.nombre === 'buscar').map((l) => l.argumentos.p);
    expect(busquedas).toEqual(
      [['d1', 'x'], ['d1', 'y'], ['biblioteca', 'x'], ['biblioteca', 'y']].map(([ambito, consulta]) => ({
        ambito,
        consulta,
        modo: 'lexica',
        limite: 60,
        lengua: 'es',
      })),
    );
    const medidas = falso.llamadas.filter((l) => l.nombre === 'medida').map((l) => [l.argumentos.nombre, l.argumentos.detalle]);
    expect(medidas).toEqual([
      ['buscar_documento_ida_y_vuelta', 'x · 2'],
      ['buscar_documento_ida_y_vuelta', 'y · 2'],
      ['buscar_biblioteca_ida_y_vuelta', 'x · 2'],
      ['buscar_biblioteca_ida_y_vuelta', 'y · 2'],
    ]);
    expect(falso.nombres.filter((n) => n === 'abrir')).toHaveLength(2);
  });

  it('stop at the first failed search', async () => {
    falso.manejadores.iniciar = () => ({ plataforma: 'linux', capacidades: {}, consultas: ['x', 'y'], guion: null });
    falso.manejadores.abrir = () => ({});
    falso.manejadores.buscar = () => {
      throw 'falló';
    };
    await nucleo.iniciar();
    await nucleo.abrir('d1');
    await vi.waitFor(() => expect(falso.nombres).toContain('buscar'));
    await new Promise((r) => setTimeout(r, 10));
    expect(falso.nombres.filter((n) => n === 'buscar')).toHaveLength(1);
    expect(falso.nombres).not.toContain('medida');
  });
});
