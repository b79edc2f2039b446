// Every road the user starts that fails ends in an error notice that says what failed and why, in the
// window's language: one probe per road, through the real shell and screens over a fake core.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FalloNucleo } from '../../src/core/fallo';
import { CLAVE_PREFS } from '../../src/contexto/preferencias';
import { Aplicacion } from '../../src/frame/Aplicacion';
import { serializarAnotaciones } from '../../src/reader/anotaciones';
import { CLAVE_FORMATO } from '../../src/reader/DialogoCitar';
import { falloEn } from '../falsos/dibujo';
import { montar, type Montado } from '../falsos/montar';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';

// The welcome's drawing cannot be made: the one road of a drawing that fails.
vi.mock('../../src/drawings/bienvenida', () => ({
  get bienvenida(): never {
    throw new Error('el dibujo no se pudo cargar');
  },
}));

// Screens and panels load as chunks of their own: slow when many test files run at once.
const ESPERA = { timeout: 10_000 };

let m: Montado | null = null;
afterEach(() => {
  m?.desmontar();
  m = null;
  localStorage.clear();
  history.replaceState(null, '', '#/');
});

const ENTRADA = entradaDePrueba(1, { unidades: 3 });
const LECTOR = `#/leer/${ENTRADA.id}/2`;
const sinPermiso = () => new FalloNucleo('Permission denied (os error 13)', 'sin_permiso', { ruta: '/d/x' });
const sinEspacio = () => new FalloNucleo('No space left on device (os error 28)', 'sin_espacio');
const fueraDeBiblioteca = () => new FalloNucleo('No está en la biblioteca.', 'no_en_biblioteca', { id: ENTRADA.id });
// A file that is no document, held by another program: the core names it, and says so apart from the document.
const enUsoPorOtro = (ruta: string, accion?: 'guardar') =>
  new FalloNucleo(`Otro programa tiene en uso el fichero, y se le ha pedido que lo suelte: ${ruta}`, 'en_uso_por_otro', {
    ruta,
    lugar: 'fichero',
    ...(accion ? { accion } : {}),
  });
// A file of the user's whose path goes through links that form a loop; one that is a pipe without a reader.
const enBucle = (ruta: string, accion?: 'guardar') =>
  new FalloNucleo(`La ruta pasa por enlaces simbólicos que forman un bucle y no llevan a ningún fichero: ${ruta}`, 'enlace_simbolico', {
    ruta,
    lugar: 'fichero',
    ...(accion ? { accion } : {}),
  });
const tuberia = (ruta: string) => new FalloNucleo('No such device or address (os error 6)', 'no_es_fichero', { ruta, accion: 'guardar' });
const RETENIDO_ES = 'otro programa tiene en uso «{f}» (un servidor de ficheros, un cliente de sincronización) y ya se le ha pedido que lo suelte; vuelve a intentarlo en unos segundos';
const RETENIDO_EN = 'another program is using “{f}” (a file server, a sync client) and has been asked to let go of it; try again in a few seconds';

// The error notices: their wording, and the detail under it.
const errores = () => [...m!.raiz.querySelectorAll('.aviso.error > span')].map((s) => falloEn(s)[0]);
const detalles = () => [...m!.raiz.querySelectorAll('.aviso.error > span')].map((s) => falloEn(s)[1]);

async function pulsar(el: Element | null | undefined) {
  expect(el).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
}

/** The first element of `selector` whose text holds `texto`, once it shows. */
async function elemento(selector: string, texto = ''): Promise<HTMLElement> {
  let hallado: HTMLElement | undefined;
  await vi.waitFor(() => {
    hallado = [...document.querySelectorAll<HTMLElement>(selector)].find((e) => (e.textContent ?? '').includes(texto));
    expect(hallado, `${selector} «${texto}»`).toBeTruthy();
  }, ESPERA);
  return hallado!;
}

const abrirFicha = async (pestana?: string) => {
  await pulsar(await elemento('button[aria-label="Ficha"], button[aria-label="Record"]'));
  if (pestana) await pulsar(await elemento('[role=tab]', pestana));
};

const abrirCitar = async () => {
  await pulsar(await elemento('button[aria-label="Exportar"]'));
  await pulsar(await elemento('[role=menuitem]', 'Referencia'));
};

const anotacionGuardada = () =>
  serializarAnotaciones(
    [
      {
        id: 'a1',
        creada: '2020-01-01T00:00:00.000Z',
        tipo: 'subrayado',
        unidad: 'u1',
        ord: 1,
        desde: 0,
        hasta: 5,
        exacto: 'Texto',
        prefijo: '',
        sufijo: '',
        uri: 'tolm:x#u1',
        cita: 'Autora, p. 1',
      },
    ],
    { titulo: 'x', sha256: 's', lengua: 'es' },
  );

interface Camino {
  /** The language of the window. */
  lengua?: 'es' | 'en';
  /** The address the window opens at; the reader of a three-unit document unless given. */
  direccion?: string;
  preparar(n: NucleoFalso): void;
  /** What the user does once the screen is drawn. */
  hacer?(n: NucleoFalso): Promise<void>;
}

// Each road: what the notice says, and what is shown under it: the text the failure came with where the words
// cannot say it (no code, or a service's reason), none where they say it all (a condition worded from its
// code, whose text would only say it again, maybe in another language) or where the page found the failure.
const CAMINOS: [string, Camino, string, string | null][] = [
  [
    'the citation dialog whose reference fails',
    {
      preparar: (n) => {
        n.fallos.referencia = fueraDeBiblioteca();
        localStorage.setItem(CLAVE_FORMATO, 'bibtex');
      },
      hacer: abrirCitar,
    },
    'No se pudo hacer la referencia: el documento ya no está en la biblioteca',
    null,
  ],
  [
    'the citation dialog whose short citation fails',
    {
      preparar: (n) => {
        n.fallos.citar = 'La unidad no tiene ancla.';
        localStorage.setItem(CLAVE_FORMATO, 'bibtex');
      },
      hacer: abrirCitar,
    },
    'No se pudo hacer la cita: ocurrió un error inesperado',
    'La unidad no tiene ancla.',
  ],
  [
    'notes that cannot be read',
    { preparar: (n) => (n.fallos.leerAnotaciones = sinPermiso()) },
    'No se pudieron leer las anotaciones: no hay permiso para hacerlo',
    null,
  ],
  [
    'notes that cannot be read, in English',
    { lengua: 'en', preparar: (n) => (n.fallos.leerAnotaciones = sinPermiso()) },
    'The annotations could not be read: permission was denied',
    null,
  ],
  [
    'notes another program holds',
    { preparar: (n) => (n.fallos.leerAnotaciones = enUsoPorOtro('/d/Obra.tolma.json')) },
    `No se pudieron leer las anotaciones: ${RETENIDO_ES.replace('{f}', 'Obra.tolma.json')}`,
    null,
  ],
  [
    'notes another program holds, in English',
    { lengua: 'en', preparar: (n) => (n.fallos.leerAnotaciones = enUsoPorOtro('/d/Obra.tolma.json')) },
    `The annotations could not be read: ${RETENIDO_EN.replace('{f}', 'Obra.tolma.json')}`,
    null,
  ],
  [
    'a note deleted whose notes file another program holds',
    {
      preparar: (n) => n.anotaciones.set(ENTRADA.id, anotacionGuardada()),
      hacer: async (n) => {
        await abrirFicha('Anotaciones');
        n.fallos.guardarAnotaciones = enUsoPorOtro('/d/Obra.tolma.json');
        await pulsar(await elemento('button[aria-label="Borrar la anotación"]'));
      },
    },
    `No se pudo borrar la anotación: ${RETENIDO_ES.replace('{f}', 'Obra.tolma.json')}`,
    null,
  ],
  [
    'the notes exported onto a file another program holds',
    {
      preparar: (n) => (n.fallos.guardarComo = enUsoPorOtro('/d/Obra.md', 'guardar')),
      hacer: async () => {
        await pulsar(await elemento('button[aria-label="Exportar"]'));
        await pulsar(await elemento('[role=menuitem]', 'Exportar las notas (.md)'));
      },
    },
    `No se pudo guardar «Obra.md»: ${RETENIDO_ES.replace('{f}', 'Obra.md')}`,
    null,
  ],
  [
    'the notes exported onto a file another program holds, in English',
    {
      lengua: 'en',
      preparar: (n) => (n.fallos.guardarComo = enUsoPorOtro('/d/Obra.md', 'guardar')),
      hacer: async () => {
        await pulsar(await elemento('button[aria-label="Export"]'));
        await pulsar(await elemento('[role=menuitem]', 'Export the notes (.md)'));
      },
    },
    `Could not save “Obra.md”: ${RETENIDO_EN.replace('{f}', 'Obra.md')}`,
    null,
  ],
  [
    'the notes exported onto a loop of links',
    {
      preparar: (n) => (n.fallos.guardarComo = enBucle('/d/Obra.md', 'guardar')),
      hacer: async () => {
        await pulsar(await elemento('button[aria-label="Exportar"]'));
        await pulsar(await elemento('[role=menuitem]', 'Exportar las notas (.md)'));
      },
    },
    'No se pudo guardar «Obra.md»: la ruta de «Obra.md» pasa por enlaces simbólicos que forman un bucle y no llevan a ningún fichero',
    null,
  ],
  [
    'notes whose file is a loop of links, in English',
    { lengua: 'en', preparar: (n) => (n.fallos.leerAnotaciones = enBucle('/d/Obra.tolma.json')) },
    'The annotations could not be read: the path to “Obra.tolma.json” goes through symbolic links that form a loop and lead to no file',
    null,
  ],
  [
    'a copy saved onto a named pipe without a reader, in English',
    {
      lengua: 'en',
      preparar: (n) => (n.fallos.leerFichero = tuberia('/d/Copia.tolm')),
      hacer: async () => {
        await pulsar(await elemento('button[aria-label="Export"]'));
        await pulsar(await elemento('[role=menuitem]', 'Save a copy of the TOLM'));
      },
    },
    'Could not save “Copia.tolm”: it is not a file but a pipe, a device or a socket',
    null,
  ],
  [
    'a note deleted that cannot be saved',
    {
      preparar: (n) => n.anotaciones.set(ENTRADA.id, anotacionGuardada()),
      hacer: async (n) => {
        await abrirFicha('Anotaciones');
        n.fallos.guardarAnotaciones = sinEspacio();
        await pulsar(await elemento('button[aria-label="Borrar la anotación"]'));
      },
    },
    'No se pudo borrar la anotación: no queda espacio en el disco',
    null,
  ],
  [
    'annotations imported from a file that holds none',
    {
      preparar: () => {},
      hacer: async () => {
        await abrirFicha('Anotaciones');
        const entrada = await elemento('[role=tabpanel] input[type=file]');
        const f = new File(['no'], 'notas.json');
        Object.assign(f, { text: async () => 'no' });
        Object.defineProperty(entrada, 'files', { value: [f], configurable: true });
        await act(async () => entrada.dispatchEvent(new Event('change', { bubbles: true })));
      },
    },
    'No se pudieron importar las anotaciones de «notas.json»: no es un fichero de anotaciones',
    null,
  ],
  [
    'the figure list',
    { preparar: (n) => (n.fallos.figuras = fueraDeBiblioteca()), hacer: () => abrirFicha('Figuras') },
    'No se pudieron cargar las figuras: el documento ya no está en la biblioteca',
    null,
  ],
  [
    'the processing stages',
    { preparar: (n) => (n.fallos.procedencia = 'database disk image is malformed'), hacer: () => abrirFicha() },
    'No se pudieron cargar las fases del proceso: ocurrió un error inesperado',
    'database disk image is malformed',
  ],
  [
    'the dump button',
    {
      preparar: (n) => (n.fallos.volcado = 'database disk image is malformed'),
      hacer: async () => {
        await abrirFicha();
        await pulsar(await elemento('button', 'Ver el volcado completo'));
      },
    },
    'No se pudo hacer el volcado: ocurrió un error inesperado',
    'database disk image is malformed',
  ],
  [
    'the passages of the page shown',
    { preparar: (n) => (n.fallos.fragmentos = 'database is locked') },
    'No se pudieron cargar los pasajes: ocurrió un error inesperado',
    'database is locked',
  ],
  [
    'the launch files that cannot be taken from the program',
    { direccion: '#/', preparar: (n) => (n.fallos.alAbrirFicheros = 'Broken pipe') },
    'No se pudieron recibir los ficheros abiertos desde fuera: ocurrió un error inesperado',
    'Broken pipe',
  ],
  [
    'the library reloaded when its screen shows again',
    {
      direccion: '#/',
      preparar: () => {},
      hacer: async (n) => {
        await elemento('.ficha-libro');
        n.fallos.biblioteca = 'Broken pipe';
        await act(async () => {
          location.hash = '#/ajustes';
          dispatchEvent(new HashChangeEvent('hashchange'));
        });
        await elemento('h1, h2', 'Ajustes');
        await act(async () => {
          location.hash = '#/';
          dispatchEvent(new HashChangeEvent('hashchange'));
        });
      },
    },
    'No se pudo recargar la biblioteca: ocurrió un error inesperado',
    'Broken pipe',
  ],
  [
    'a step of the start-up script',
    {
      direccion: '#/',
      preparar: (n) => {
        n.guion = [{ descargar: 'modelo-x' }];
        n.fallos.descargarModelo = new FalloNucleo('error sending request: dns error', 'red');
      },
    },
    'El guion de arranque no pudo dar el paso «descargar»: no se pudo contactar con el servicio',
    'error sending request: dns error',
  ],
  [
    'an illustration that cannot be drawn',
    { direccion: '#/', preparar: (n) => (n.entradas = []) },
    'No se pudo dibujar una ilustración: ocurrió un error inesperado',
    'el dibujo no se pudo cargar',
  ],
];

describe('a road the user started that fails', () => {
  it.each(CAMINOS)('%s ends in an error notice saying what failed and why', async (_, camino, aviso, detalle) => {
    const nucleo = new NucleoFalso();
    nucleo.entradas = [structuredClone(ENTRADA)];
    camino.preparar(nucleo);
    localStorage.setItem(CLAVE_PREFS, JSON.stringify({ idioma: camino.lengua ?? 'es' }));
    history.replaceState(null, '', camino.direccion ?? LECTOR);
    m = await montar(nucleo, <Aplicacion />);
    await camino.hacer?.(nucleo);
    await vi.waitFor(() => expect(errores()).toContain(aviso), ESPERA);
    // Said once, not once per copy or per answer.
    expect(errores().filter((e) => e === aviso)).toHaveLength(1);
    // What the words cannot say only under them, never instead of them.
    expect(detalles()[errores().indexOf(aviso)]).toBe(detalle);
  });
});

describe('where the failure also shows in place', () => {
  it('the citation dialog shows each failed section, with no copy of a failure', async () => {
    const nucleo = new NucleoFalso();
    nucleo.entradas = [structuredClone(ENTRADA)];
    nucleo.fallos.referencia = fueraDeBiblioteca();
    nucleo.fallos.uriAncla = fueraDeBiblioteca();
    localStorage.setItem(CLAVE_FORMATO, 'csl');
    localStorage.setItem(CLAVE_PREFS, '{"idioma":"es"}');
    history.replaceState(null, '', LECTOR);
    m = await montar(nucleo, <Aplicacion />);
    await abrirCitar();
    const secciones = () => [...document.querySelectorAll('dialog section')];
    const alerta = (s: Element) => s.querySelector('[role=alert]');
    await vi.waitFor(() => expect(secciones().map((s) => (alerta(s) ? falloEn(alerta(s)) : null))).toEqual([
      null,
      ['No se pudo hacer la referencia: el documento ya no está en la biblioteca', null],
      ['No se pudo hacer la URI del ancla: el documento ya no está en la biblioteca', null],
    ]), ESPERA);
    expect(secciones().map((s) => s.querySelectorAll('button.copiar').length)).toEqual([1, 0, 0]);
  });

  it('notes that cannot be read show the failure, not "no notes", refuse changes, and are read again', async () => {
    const nucleo = new NucleoFalso();
    nucleo.entradas = [structuredClone(ENTRADA)];
    nucleo.anotaciones.set(ENTRADA.id, anotacionGuardada());
    nucleo.fallos.leerAnotaciones = sinPermiso();
    localStorage.setItem(CLAVE_PREFS, '{"idioma":"es"}');
    history.replaceState(null, '', LECTOR);
    m = await montar(nucleo, <Aplicacion />);
    await abrirFicha('Anotaciones');
    const vista = await elemento('[role=tabpanel] [role=alert]');
    expect([...vista.querySelectorAll('p')].map(falloEn)).toEqual([
      ['No se pudieron leer las anotaciones', null],
      ['No hay permiso para hacerlo.', null],
    ]);
    expect(document.querySelector('[role=tabpanel]')!.textContent).not.toContain('No hay anotaciones');
    // The file on disk is not replaced while it cannot be read.
    expect(nucleo.metodos).not.toContain('guardarAnotaciones');
    delete nucleo.fallos.leerAnotaciones;
    await pulsar(vista.querySelector('button'));
    await elemento('[role=tabpanel] .afirmacion', 'Texto');
  });
});
