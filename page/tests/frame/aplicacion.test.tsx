import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Aplicacion, ESPERA_GUION, saltarAlContenido, sinMarcaReinicio } from '../../src/frame/Aplicacion';
import { CLAVE_PREFS } from '../../src/contexto/preferencias';
import { esArrastreDeFicheros, pasoSoltar, type EventoSoltar } from '../../src/frame/soltar';
import { FalloNucleo } from '../../src/core/fallo';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';
import { falloEn } from '../falsos/dibujo';
import { montar, type Montado } from '../falsos/montar';

let m: Montado | null = null;
afterEach(() => {
  m?.desmontar();
  m = null;
  vi.useRealTimers();
  history.replaceState(null, '', '#/');
});

describe('the drop filter', () => {
  it.each([
    [['Files'], true],
    [['text/uri-list', 'Files'], true],
    [['text/plain', 'text/html'], false],
    [[], false],
    [null, false],
  ])('types %j: a file drag %s', (tipos, esperado) => {
    expect(esArrastreDeFicheros(tipos)).toBe(esperado);
  });

  // A run of events from counter 0: the counter and whether the zone shows after each, what is prevented.
  it.each<[string, [EventoSoltar, boolean][], number[], boolean[], boolean]>([
    ['enter and leave', [['dragenter', true], ['dragleave', true]], [1, 0], [true, false], false],
    ['nested enters', [['dragenter', true], ['dragenter', true], ['dragleave', true]], [1, 2, 1], [true, true, false], false],
    ['a leave never goes below 0', [['dragleave', true], ['dragleave', false]], [0, 0], [false, false], false],
    ['a text drag changes nothing', [['dragenter', false], ['dragover', false], ['drop', false]], [0, 0, 0], [false, false, false], false],
    ['a file drop', [['dragenter', true], ['dragenter', true], ['dragover', true], ['drop', true]], [1, 2, 2, 0], [true, true, true, true], true],
  ])('%s', (_, eventos, contadores, prevenidos, importa) => {
    let contador = 0;
    let importado = false;
    eventos.forEach(([evento, ficheros], i) => {
      const paso = pasoSoltar(contador, evento, ficheros);
      contador = paso.contador;
      importado ||= paso.importar;
      expect(paso.contador, `${i}`).toBe(contadores[i]);
      expect(paso.prevenir, `${i}`).toBe(prevenidos[i]);
    });
    expect(importado).toBe(importa);
  });
});

function arrastre(tipo: EventoSoltar, tipos: string[], ficheros: File[] = []): Event {
  const e = new Event(tipo, { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'dataTransfer', { value: { types: tipos, files: ficheros } });
  dispatchEvent(e);
  return e;
}

describe('Aplicacion', () => {
  let nucleo: NucleoFalso;
  beforeEach(() => {
    nucleo = new NucleoFalso();
    nucleo.entradas = [entradaDePrueba(1, { nombre: 'ya.tolm' })];
    localStorage.setItem(CLAVE_PREFS, '{"idioma":"es"}');
  });

  const zona = () => m!.raiz.querySelector('.zona-soltar')!;

  it('draws the skip link, the library, the drop zone and the notices', async () => {
    m = await montar(nucleo, <Aplicacion />);
    const app = m.raiz.querySelector('.app')!;
    expect(app.querySelector('a.saltar')!.getAttribute('href')).toBe('#contenido');
    expect(app.querySelectorAll('.ficha-libro')).toHaveLength(1);
    expect(zona().className).toBe('zona-soltar');
    expect(zona().getAttribute('aria-hidden')).toBe('true');
    expect(zona().textContent).toBe('Suelta aquí tus ficheros .tolm');
    const avisos = app.querySelector('.avisos')!;
    expect(avisos.getAttribute('role')).toBe('status');
    expect(avisos.getAttribute('aria-live')).toBe('polite');
  });

  it('shows the drop zone for a file drag and imports what is dropped as the import button does', async () => {
    m = await montar(nucleo, <Aplicacion />);
    const fichero = new File(['x'], 'ya.tolm');
    await act(async () => {
      expect(arrastre('dragenter', ['Files']).defaultPrevented).toBe(true);
    });
    expect(zona().className).toBe('zona-soltar activa');
    await act(async () => {
      expect(arrastre('dragover', ['Files']).defaultPrevented).toBe(true);
      expect(arrastre('drop', ['Files'], [fichero]).defaultPrevented).toBe(true);
    });
    expect(zona().className).toBe('zona-soltar');
    await vi.waitFor(() => expect(nucleo.metodos).toContain('importar'));
    expect(nucleo.llamadas.find((l) => l.metodo === 'importar')!.argumentos).toEqual([[fichero]]);
    // Without the launch option: a file already in the library is named in a notice (and opened).
    await vi.waitFor(() => expect(m!.raiz.querySelector('.aviso')?.firstElementChild?.textContent).toBe('«ya.tolm» ya estaba en la biblioteca'));
    expect(location.hash).toBe(`#/leer/${nucleo.entradas[0]!.id}`);
  });

  it('ignores a dragged text selection', async () => {
    m = await montar(nucleo, <Aplicacion />);
    await act(async () => {
      expect(arrastre('dragenter', ['text/plain']).defaultPrevented).toBe(false);
      expect(arrastre('drop', ['text/plain']).defaultPrevented).toBe(false);
    });
    expect(zona().className).toBe('zona-soltar');
    expect(nucleo.metodos).not.toContain('importar');
  });

  it('stops listening for drops when it goes away', async () => {
    m = await montar(nucleo, <Aplicacion />);
    m.desmontar();
    m = null;
    arrastre('drop', ['Files'], [new File(['x'], 'tarde.tolm')]);
    await new Promise((r) => setTimeout(r, 0));
    expect(nucleo.metodos).not.toContain('importar');
  });

  it('imports the launch files and opens the first, with no repeated notice', async () => {
    nucleo.pendientes = ['/d/uno.tolm', '/d/ya.tolm', '/d/notas.pdf', '/d/dos.tolm'];
    m = await montar(nucleo, <Aplicacion />);
    await vi.waitFor(() => expect(location.hash).toMatch(/^#\/leer\//));
    expect(nucleo.llamadas.find((l) => l.metodo === 'importar')!.argumentos).toEqual([['/d/uno.tolm', '/d/ya.tolm', '/d/dos.tolm']]);
    const primera = nucleo.entradas.find((e) => e.nombre === 'uno.tolm')!;
    expect(location.hash).toBe(`#/leer/${primera.id}`);
    const textos = [...m.raiz.querySelectorAll('.aviso')].map((a) => a.firstElementChild!.textContent);
    expect(textos).toEqual(['Importando 0 de 3…', '3 importados']);
  });

  // Every failure of something the user asked for ends in words on the screen, in the window's language.
  describe('failing roads', () => {
    const avisos = () => [...m!.raiz.querySelectorAll('.aviso.error')].map((a) => falloEn(a.firstElementChild));

    it.each([
      ['es', 'No se pudo cargar la biblioteca.', 'Ocurrió un error inesperado.', 'Reintentar'],
      ['en', 'The library could not be loaded.', 'An unexpected error occurred.', 'Try again'],
    ])('shows the first library load failing with a way to try again (%s)', async (idioma, titulo, causa, boton) => {
      localStorage.setItem(CLAVE_PREFS, JSON.stringify({ idioma }));
      nucleo.fallos.biblioteca = 'Broken pipe';
      m = await montar(nucleo, <Aplicacion />);
      const vista = () => m!.raiz.querySelector('.estante [role=alert]');
      await vi.waitFor(() => expect(vista()).not.toBeNull());
      expect([...vista()!.querySelectorAll('p')].map(falloEn)).toEqual([
        [titulo, null],
        [causa, 'Broken pipe'],
      ]);
      expect(m.raiz.querySelector('.vacio[role=status]')).toBeNull();
      delete nucleo.fallos.biblioteca;
      await act(async () => {
        vista()!.querySelector('button')!.click();
      });
      expect(vista()?.querySelector('button')?.textContent ?? boton).toBe(boton);
      await vi.waitFor(() => expect(m!.raiz.querySelectorAll('.ficha-libro')).toHaveLength(1));
      expect(vista()).toBeNull();
    });

    it('tells of a dropped file that fails to import, in words of its code', async () => {
      nucleo.fallos.importar = new FalloNucleo('No space left on device (os error 28)', 'sin_espacio');
      m = await montar(nucleo, <Aplicacion />);
      await act(async () => {
        arrastre('dragenter', ['Files']);
        arrastre('drop', ['Files'], [new File(['x'], 'nuevo.tolm')]);
      });
      // Its words say it all: the system's text of the same condition is not said again under them.
      await vi.waitFor(() => expect(avisos()).toEqual([['No queda espacio en el disco.', null]]));
    });

    it('tells of launch files that fail to import', async () => {
      localStorage.setItem(CLAVE_PREFS, '{"idioma":"en"}');
      nucleo.pendientes = ['/d/uno.tolm'];
      nucleo.fallos.importar = new FalloNucleo('Permission denied (os error 13)', 'sin_permiso');
      m = await montar(nucleo, <Aplicacion />);
      await vi.waitFor(() => expect(avisos()).toEqual([['Permission was denied.', null]]));
    });
  });

  it('tells once, on start, of library files that did not read and where they went', async () => {
    nucleo.ilegibles = [
      { fichero: '/d/biblioteca.json', apartado: '/d/biblioteca.json.ilegible-2026-01-01T00:00:00Z' },
      { fichero: '/d/colecciones.json', apartado: null },
    ];
    m = await montar(nucleo, <Aplicacion />);
    const textos = () => [...m!.raiz.querySelectorAll('.aviso')].map((a) => a.firstElementChild!.textContent);
    await vi.waitFor(() => expect(textos()).toHaveLength(2));
    expect(textos()).toEqual([
      'No se pudo leer /d/biblioteca.json: se ha apartado como /d/biblioteca.json.ilegible-2026-01-01T00:00:00Z y se empieza con la lista vacía',
      'No se pudo leer /d/colecciones.json: se deja donde está y la lista empieza vacía',
    ]);
    expect([...m.raiz.querySelectorAll('.aviso')].every((a) => a.classList.contains('error'))).toBe(true);
    expect(nucleo.ilegibles).toEqual([]);
  });

  it('tells once, on start, of the documents put back into the library', async () => {
    nucleo.recuperados = ['Obra.tolm'];
    m = await montar(nucleo, <Aplicacion />);
    const textos = () => [...m!.raiz.querySelectorAll('.aviso')].map((a) => a.firstElementChild!.textContent);
    await vi.waitFor(() => expect(textos()).toHaveLength(1));
    expect(textos()).toEqual(['«Obra.tolm» se estaba guardando cuando el programa se detuvo: vuelve a estar en la biblioteca']);
    expect(nucleo.recuperados).toEqual([]);
  });

  it('says once that the view was restarted, where the program loaded it again, and takes the mark off the address', async () => {
    history.replaceState(null, '', '/index.html?pruebas&vista-reiniciada#/c/x');
    try {
      m = await montar(nucleo, <Aplicacion />);
      const textos = () => [...m!.raiz.querySelectorAll('.aviso')].map((a) => a.firstElementChild!.textContent);
      await vi.waitFor(() => expect(textos()).toHaveLength(1));
      expect(textos()[0]).toMatch(/^La vista se detuvo y se ha vuelto a abrir donde estabas\. .*puede haberse perdido\.$/);
      expect(location.search + location.hash).toBe('?pruebas#/c/x');
    } finally {
      history.replaceState(null, '', '/');
    }
  });

  it('shows the loading state for a screen whose chunk is not there, and the library again after', async () => {
    m = await montar(nucleo, <Aplicacion />);
    await act(async () => m!.app().ir({ vista: 'ajustes' }, true));
    expect(m.raiz.querySelector('.vacio[role="status"]')!.textContent).toBe('Cargando…');
    await act(async () => m!.app().ir({ vista: 'biblioteca' }, true));
    expect(m.raiz.querySelectorAll('.ficha-libro')).toHaveLength(1);
  });

  it('draws a notice with its action and close button', async () => {
    m = await montar(nucleo, <Aplicacion />);
    const hacer = vi.fn();
    act(() => {
      m!.app().avisar('Borrado', { accion: { texto: 'Deshacer', hacer } });
      m!.app().avisar('Falló', { tipo: 'error' });
    });
    const avisos = [...m.raiz.querySelectorAll('.aviso')];
    expect(avisos.map((a) => a.className)).toEqual(['aviso', 'aviso error']);
    const accion = avisos[0]!.querySelector('button.boton.chico') as HTMLButtonElement;
    expect(accion.textContent).toBe('Deshacer');
    act(() => accion.click());
    expect(hacer).toHaveBeenCalledOnce();
    const cerrar = m.raiz.querySelector('.aviso.error button.icono') as HTMLButtonElement;
    expect(cerrar.getAttribute('aria-label')).toBe('Cerrar');
    expect(cerrar.querySelector('svg')).not.toBeNull();
    act(() => cerrar.click());
    expect(m.raiz.querySelectorAll('.aviso')).toHaveLength(0);
  });

  it('takes the start-up script once and cancels its start when it goes away first', async () => {
    nucleo.guion = [{ esperar: 1 }];
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    m = await montar(nucleo, <Aplicacion />);
    expect(nucleo.guion).toBeNull();
    m.desmontar();
    m = null;
    await act(async () => vi.advanceTimersByTime(ESPERA_GUION));
    expect(error).not.toHaveBeenCalled(); // the driver's chunk was never asked for
    error.mockRestore();
  });
});

describe('sinMarcaReinicio', () => {
  it.each<[string, string, string | null]>([
    ['no query', '', null],
    ['another query', '?pruebas', null],
    ['a parameter that only begins alike', '?vista-reiniciadas', null],
    ['the mark alone', '?vista-reiniciada', ''],
    ['after test mode', '?pruebas&vista-reiniciada', '?pruebas'],
    ['before others, with a value', '?vista-reiniciada=1&a=b&pruebas', '?a=b&pruebas'],
  ])('%s', (_caso, busqueda, esperado) => {
    expect(sinMarcaReinicio(busqueda)).toBe(esperado);
  });
});

describe('saltarAlContenido', () => {
  it('moves the focus to the main content and leaves the address alone', () => {
    history.replaceState(null, '', '#/c/tesis');
    const main = document.createElement('main');
    main.id = 'contenido';
    document.body.append(main);
    let cancelado = false;
    saltarAlContenido({ preventDefault: () => void (cancelado = true) });
    expect(cancelado).toBe(true);
    expect(document.activeElement).toBe(main);
    expect(main.getAttribute('tabindex')).toBe('-1');
    expect(location.hash).toBe('#/c/tesis');
    main.remove();
  });
});
