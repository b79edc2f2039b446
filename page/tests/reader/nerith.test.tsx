import { act, useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FalloNucleo } from '../../src/core/fallo';
import type { Acierto, Figure, Unit } from '../../src/core/tipos';
import type { EstadoBusqueda } from '../../src/contexto/busqueda';
import { ProveedorApp, useApp } from '../../src/contexto/ProveedorApp';
import { Nerith } from '../../src/reader/Nerith';
import { ESPERA_FICHERO_LIBRE } from '../../src/reader/nerithUnidades';
import { ESPERA_FILA_MAX } from '../../src/reader/turnos';
import { asentar, Avisos, avisosDe, detallesDe, dibujo, falloEn, llega, quitarDibujos } from '../falsos/dibujo';
import { aciertoDePrueba, entradaDePrueba, NucleoFalso, unidadDePrueba } from '../falsos/nucleo-falso';

beforeEach(() => {
  performance.clearMarks();
  performance.clearMeasures();
});

afterEach(() => {
  quitarDibujos();
  vi.useRealTimers();
  history.replaceState(null, '', '#/');
});

/** Puts a search result into the shared search state, as the search panel does. */
function Sembrar({ busqueda }: { busqueda: Partial<EstadoBusqueda> }) {
  const { setBusqueda } = useApp();
  useEffect(() => setBusqueda(busqueda), [setBusqueda, busqueda]);
  return null;
}

async function montar(nucleo: NucleoFalso, direccion: string, busqueda?: Partial<EstadoBusqueda>) {
  history.replaceState(null, '', direccion);
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
  const d = dibujo();
  d.pintar(
    <ProveedorApp nucleo={nucleo}>
      {busqueda && <Sembrar busqueda={busqueda} />}
      <Nerith />
      <Avisos />
    </ProveedorApp>,
  );
  await asentar();
  return d.raiz;
}

/** A fake core holding one entry whose document has `n` units (or the units given). */
function nucleoCon(n: number, unidades?: Unit[], cambios: Parameters<typeof entradaDePrueba>[1] = {}) {
  const nucleo = new NucleoFalso();
  const e = entradaDePrueba(1, { unidades: n, ...cambios });
  nucleo.entradas = [e];
  if (unidades) nucleo.unidadesDe.set(e.id, unidades);
  return { nucleo, e };
}

const pedidosDeUnidades = (n: NucleoFalso) => n.llamadas.filter((l) => l.metodo === 'unidades').map((l) => l.argumentos.slice(1));
const hojaMostrada = (c: HTMLElement) => c.querySelector('.hoja')?.getAttribute('data-unidad');
const tecla = (key: string, opciones: KeyboardEventInit = {}, destino: EventTarget = window) =>
  act(() => {
    destino.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opciones }));
  });
const campoFolio = (c: HTMLElement) => c.querySelector<HTMLInputElement>('#folio')!;
/**
 * A frame and the longest a turn waits for presses in line after it: a turn asked meanwhile has had its time to
 * be drawn (for a check that nothing more is drawn; what must be drawn is waited for by `llega`).
 */
const trasCuadro = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 2 * ESPERA_FILA_MAX))));

async function escribirFolio(c: HTMLElement, texto: string) {
  const campo = campoFolio(c);
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(campo, texto);
    campo.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => campo.form!.requestSubmit());
  await asentar();
}

describe('the unit window', () => {
  it('asks for the five units around the position, then only for windows not yet held', async () => {
    const { nucleo, e } = nucleoCon(20);
    const c = await montar(nucleo, `#/leer/${e.id}/10`);
    expect(nucleo.metodos.filter((m) => m === 'abrir' || m === 'unidades')).toEqual(['abrir', 'unidades']);
    expect(pedidosDeUnidades(nucleo)).toEqual([[8, 12]]);
    expect(hojaMostrada(c)).toBe('u10');
    expect(c.querySelector('.titulo-doc')?.textContent).toBe('Documento 1');

    tecla('ArrowRight');
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/11`);
    expect(hojaMostrada(c)).toBe('u11');
    expect(pedidosDeUnidades(nucleo)).toEqual([
      [8, 12],
      [9, 13],
    ]);

    tecla('ArrowLeft');
    await asentar();
    expect(hojaMostrada(c)).toBe('u10');
    expect(pedidosDeUnidades(nucleo)).toHaveLength(2);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'fragmentos').map((l) => l.argumentos[1])).toEqual(['u10', 'u11', 'u10']);
  });

  it('shows a held unit in the same drawing as the key, and follows the address the user goes to', async () => {
    const { nucleo, e } = nucleoCon(20);
    const c = await montar(nucleo, `#/leer/${e.id}/10`);
    tecla('j');
    expect(hojaMostrada(c)).toBe('u11'); // before the address has changed
    tecla('j'); // asked while the first turn is on its way to the screen: drawn once it is there
    expect(hojaMostrada(c)).toBe('u11');
    await llega(() => hojaMostrada(c) === 'u12');
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/12`);
    history.back();
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/11`);
    expect(hojaMostrada(c)).toBe('u11');
    location.hash = `#/leer/${e.id}/3`;
    await asentar();
    expect(hojaMostrada(c)).toBe('u3');
  });

  // A held key: presses come faster than units are drawn. The first turn is drawn at once; the presses
  // that come while it is on its way move the turn waiting on, which is drawn once, after it; the units
  // between are never drawn, nor written into the history.
  it.each<[string, string[], string, number]>([
    ['nine presses forward', Array(9).fill('ArrowRight'), 'u19', 2],
    ['past the end, where it stops', Array(14).fill('j'), 'u20', 2],
    ['forward and back', ['j', 'j', 'j', 'k', 'k', 'k', 'k'], 'u9', 2],
    ['back to where the first turn went', ['j', 'j', 'k'], 'u11', 1],
  ])('draws the last of the turns asked while one is drawn: %s', async (_, teclas, final, entradas) => {
    const { nucleo, e } = nucleoCon(20);
    const c = await montar(nucleo, `#/leer/${e.id}/10`);
    const historia = history.length;
    const dibujadas: (string | null | undefined)[] = [];
    const observador = new MutationObserver(() => {
      const u = hojaMostrada(c);
      if (u !== dibujadas.at(-1)) dibujadas.push(u);
    });
    observador.observe(c, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-unidad'] });
    act(() => {
      for (const k of teclas) window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    });
    await llega(() => hojaMostrada(c) === final && location.hash.endsWith(`/${final.slice(1)}`));
    await trasCuadro();
    await asentar();
    observador.disconnect();
    const primera = teclas[0] === 'k' ? 'u9' : 'u11';
    expect(dibujadas).toEqual(final === primera ? [primera] : [primera, final]);
    expect([hojaMostrada(c), location.hash]).toEqual([final, `#/leer/${e.id}/${final.slice(1)}`]);
    expect(history.length - historia).toBe(entradas);
  });

  it('reaches every unit of a document whose ords skip and repeat', async () => {
    const ords = [0, 1, 1, 7, 8, 40, 41, 1000];
    const unidades = ords.map((ord, i) => unidadDePrueba('doc', ord, { id: `v${i + 1}` }));
    const { nucleo, e } = nucleoCon(ords.length, unidades);
    const c = await montar(nucleo, `#/leer/${e.id}/1`);
    const vistas = [hojaMostrada(c)];
    for (let i = 1; i < ords.length; i++) {
      tecla('j');
      await asentar();
      vistas.push(hojaMostrada(c));
    }
    expect(vistas).toEqual(unidades.map((u) => u.id));
    expect(c.querySelector('.folio-nav .total')?.textContent).toBe('8/8');
  });

  it('shows only the answer for the current position when answers come late and out of order', async () => {
    const { nucleo, e } = nucleoCon(40);
    const pendientes: (() => void)[] = [];
    const propio = nucleo.unidades.bind(nucleo);
    nucleo.unidades = (id, desde, hasta) => new Promise((r) => pendientes.push(() => r(propio(id, desde, hasta))));
    const c = await montar(nucleo, `#/leer/${e.id}/10`);
    tecla('PageDown');
    await asentar();
    tecla('PageDown');
    tecla('PageDown'); // the latest position moves on before the route catches up
    await llega(() => location.hash.endsWith('/13'));
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/13`);
    expect(pendientes.length).toBeGreaterThanOrEqual(3);
    await act(async () => {
      for (const p of pendientes.slice(1).reverse()) p();
    });
    await asentar();
    expect(hojaMostrada(c)).toBe('u13');
    await act(async () => pendientes[0]!());
    await asentar();
    expect(hojaMostrada(c)).toBe('u13');
  });

  it('sends nothing for a document without units and disables both page buttons', async () => {
    const { nucleo, e } = nucleoCon(0, []);
    const c = await montar(nucleo, `#/leer/${e.id}`);
    expect(pedidosDeUnidades(nucleo)).toEqual([]);
    expect(c.querySelector('.folio-nav .total')?.textContent).toBe('1/0');
    const [antes, despues] = c.querySelectorAll<HTMLButtonElement>('.folio-nav > button');
    expect([antes!.disabled, despues!.disabled]).toEqual([true, true]);
    expect(c.querySelector('.facsimil .vacio-img')?.textContent).toBe('Esta página no tiene imagen.');
    expect(c.querySelector('.capa-texto')?.childElementCount).toBe(0);
  });

  it.each<[string, string, number | undefined, string]>([
    ['route 0 falls back to the last read', '/0', 7, 'u7'],
    ['a negative route falls back to the last read', '/-3', 7, 'u7'],
    ['a route that is not a number gives the first', '/x', undefined, 'u1'],
    ['a route past the end shows the last', '/99', undefined, 'u12'],
  ])('%s', async (_, resto, ultimaUnidad, esperada) => {
    const { nucleo, e } = nucleoCon(12, undefined, ultimaUnidad ? { ultimaUnidad } : {});
    const c = await montar(nucleo, `#/leer/${e.id}${resto}`);
    expect(hojaMostrada(c)).toBe(esperada);
  });

  it('shows the error state when a unit request fails', async () => {
    const { nucleo, e } = nucleoCon(5);
    nucleo.fallos.unidades = new FalloNucleo('No encuentro el fichero: /tmp/x.tolm', 'no_encontrado', { ruta: '/tmp/x.tolm' });
    const c = await montar(nucleo, `#/leer/${e.id}`);
    expect(falloEn(c.querySelector('main.vacio p'))).toEqual(['El fichero o la carpeta no existe.', null]);
  });
});

describe('opening', () => {
  it('shows the drawing, the heading and the worded error, with the way back', async () => {
    const { nucleo, e } = nucleoCon(3);
    nucleo.fallos.abrir = new FalloNucleo('unsafe schema: trigger t_ai', 'E020');
    const c = await montar(nucleo, `#/leer/${e.id}`);
    const main = c.querySelector('main#contenido.vacio')!;
    expect(main.querySelector('.boceto')).not.toBeNull();
    expect(main.querySelector('h3')?.textContent).toBe('Algo ha fallado');
    expect(falloEn(main.querySelector('p'))).toEqual(['El fichero contiene disparadores o vistas: no se abre por seguridad.', null]);
    expect(c.querySelectorAll('header.barra button')).toHaveLength(1);
    // A refused file is not asked for again: the way back is the one button.
    expect(main.querySelectorAll('button')).toHaveLength(1);
    act(() => main.querySelector<HTMLButtonElement>('button')!.click());
    await asentar();
    expect(location.hash).toBe('#/');
  });

  it.each([
    ['documento_en_uso', 'SQLite error: database is locked', 'Otro programa está escribiendo en el documento; vuelve a intentarlo cuando acabe.'],
    [
      'escritura_interrumpida',
      'not an SQLite database: attempt to write a readonly database',
      'Otro programa dejó a medias una escritura en el documento; ábrelo con ese programa o deja que termine, y vuelve a intentarlo.',
    ],
    [
      'diario_no_es_fichero',
      "I/O error: /d/Obra.tolm-journal is a directory where the file's journal goes",
      'Junto al documento, donde SQLite guarda su diario (un nombre que acaba en «-journal», «-wal» o «-shm»), hay una carpeta u otra cosa que no es un fichero; quítala de ahí y vuelve a intentarlo.',
    ],
  ])('offers to open again a document kept from being read from outside (%s), and shows it once that is done', async (codigo, texto, frase) => {
    const { nucleo, e } = nucleoCon(3);
    nucleo.fallos.abrir = new FalloNucleo(texto, codigo);
    const c = await montar(nucleo, `#/leer/${e.id}`);
    const main = c.querySelector('main#contenido.vacio')!;
    // The words say it all, in the window's language: the program's text is not said again under them.
    expect(falloEn(main.querySelector('p'))).toEqual([frase, null]);
    expect(texto).not.toBe(frase);
    expect([...main.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Reintentar', 'Volver a la biblioteca']);
    // Still being written: the same page again.
    act(() => main.querySelector<HTMLButtonElement>('button')!.click());
    await asentar();
    expect(c.querySelector('main#contenido.vacio h3')?.textContent).toBe('Algo ha fallado');
    delete nucleo.fallos.abrir;
    act(() => c.querySelector<HTMLButtonElement>('main#contenido.vacio button')!.click());
    await asentar();
    expect(c.querySelector('main#contenido.vacio')).toBeNull();
    expect(hojaMostrada(c)).toBe('u1');
    expect(nucleo.llamadas.filter((l) => l.metodo === 'abrir')).toHaveLength(3);
  });

  // The program answers "en_uso_por_otro" at once for a document under another program's lease, and has told
  // that program to let go. The page asks again at once, waiting in the program for that program to let go, and
  // again and again, each ask no sooner than ESPERA_FICHERO_LIBRE after the one before began.
  it('says that another program holds the document, asks again by itself and shows it once that program lets go', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { nucleo, e } = nucleoCon(3);
    nucleo.fallos.abrir = new FalloNucleo('SQLite error: unable to open database file', 'en_uso_por_otro', { id: e.id });
    const c = await montar(nucleo, `#/leer/${e.id}`);
    const main = c.querySelector('main#contenido.vacio')!;
    expect(falloEn(main.querySelector('p'))).toEqual([
      'Otro programa tiene en uso el fichero del documento (un servidor de ficheros, un cliente de sincronización); se podrá leer en cuanto lo suelte.',
      null,
    ]);
    expect(main.querySelector('p[role="status"]')?.textContent).toBe('El documento se abrirá solo en cuanto quede libre.');
    expect([...main.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Reintentar', 'Volver a la biblioteca']);
    const aperturas = () => nucleo.llamadas.filter((l) => l.metodo === 'abrir');
    // Asked at once, then again at once waiting in the program.
    expect(aperturas().map((l) => l.argumentos)).toEqual([[e.id], [e.id, { esperar: true }]]);
    // Still held: asked again, quietly, no sooner than the pause after the last ask began; the page stays as it is.
    await vi.advanceTimersByTimeAsync(ESPERA_FICHERO_LIBRE - 10);
    expect(aperturas()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10);
    expect(aperturas()).toHaveLength(3);
    expect(c.querySelector('main#contenido.vacio p[role="status"]')).not.toBeNull();
    delete nucleo.fallos.abrir;
    await vi.advanceTimersByTimeAsync(ESPERA_FICHERO_LIBRE);
    await asentar();
    expect(c.querySelector('main#contenido.vacio')).toBeNull();
    expect(hojaMostrada(c)).toBe('u1');
    // Shown: nothing is asked for any more.
    const hechas = aperturas().length;
    await vi.advanceTimersByTimeAsync(5 * ESPERA_FICHERO_LIBRE);
    expect(aperturas()).toHaveLength(hechas);
  });

  // An ask that waited in the program as long as the pause, or longer, is followed by the next at once: the page
  // is always waiting for the moment that program lets go.
  it('asks again at once after an ask that waited in the program for the document another program holds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { nucleo, e } = nucleoCon(3);
    nucleo.fallos.abrir = new FalloNucleo('SQLite error: unable to open database file', 'en_uso_por_otro', { id: e.id });
    nucleo.demoras.abrir = 5000;
    const c = await montar(nucleo, `#/leer/${e.id}`);
    await vi.advanceTimersByTimeAsync(5000);  // the first answer
    await asentar();
    expect(c.querySelector('main#contenido.vacio p[role="status"]')).not.toBeNull();
    const aperturas = () => nucleo.llamadas.filter((l) => l.metodo === 'abrir').length;
    expect(aperturas()).toBe(2);
    await vi.advanceTimersByTimeAsync(5000);  // the waited ask answers: asked again at once
    expect(aperturas()).toBe(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(aperturas()).toBe(4);
  });

  it('stops asking for a document another program holds once the reader goes back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { nucleo, e } = nucleoCon(3);
    nucleo.fallos.abrir = new FalloNucleo('SQLite error: unable to open database file', 'en_uso_por_otro', { id: e.id });
    const c = await montar(nucleo, `#/leer/${e.id}`);
    const volver = [...c.querySelectorAll<HTMLButtonElement>('main#contenido.vacio button')].find((b) => b.textContent === 'Volver a la biblioteca')!;
    act(() => volver.click());
    await asentar();
    expect(location.hash).toBe('#/');
    await vi.advanceTimersByTimeAsync(5 * ESPERA_FICHERO_LIBRE);
    // The first ask and the one that waited at once; none after.
    expect(nucleo.llamadas.filter((l) => l.metodo === 'abrir' && l.argumentos[0] === e.id)).toHaveLength(2);
  });

  // The program answers "fichero_cambiado" on every road once the document's file holds another version.
  it.each([
    ['imported again, it opens under its new entry', '/docs/obra.tolm', null],
    ['an import that fails says why, and stays', '/docs/falta.tolm', ['El fichero o la carpeta no existe.', null]],
  ] as const)('stops on a file changed under the document and offers to import it again: %s', async (_, ruta, fallo) => {
    const { nucleo, e } = nucleoCon(3, undefined, { ruta });
    const c = await montar(nucleo, `#/leer/${e.id}`);
    expect(hojaMostrada(c)).toBe('u1');
    nucleo.fallos.fragmentos = new FalloNucleo('El fichero cambió en el disco desde que se abrió.', 'fichero_cambiado', { ruta, id: e.id });
    // The next unit is held already: only its passages are asked for, and their failure stops the screen.
    tecla('ArrowRight');
    await asentar();
    const main = c.querySelector('main#contenido.vacio')!;
    expect(falloEn(main.querySelector('p'))).toEqual([
      'El fichero del documento cambió en el disco desde que se abrió; vuelve a importarlo para leer la versión nueva.',
      null,
    ]);
    expect([...main.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Volver a importar', 'Volver a la biblioteca']);
    delete nucleo.fallos.fragmentos;
    act(() => main.querySelector<HTMLButtonElement>('button')!.click());
    await asentar();
    expect(nucleo.llamadas.filter((l) => l.metodo === 'importar').map((l) => l.argumentos)).toEqual([[[ruta]]]);
    if (fallo) {
      expect(falloEn(c.querySelector('main#contenido.vacio p'))).toEqual(fallo);
      expect(location.hash).toBe(`#/leer/${e.id}/2`);
      return;
    }
    const nueva = nucleo.entradas[0]!;
    expect(nueva.id).not.toBe(e.id);
    expect(location.hash).toBe(`#/leer/${nueva.id}`);
    expect(c.querySelector('main#contenido.vacio')).toBeNull();
    expect(nucleo.llamadas.filter((l) => l.metodo === 'abrir').map((l) => l.argumentos[0])).toEqual([e.id, nueva.id]);
  });

  it('measures the time to the first text once per opening', async () => {
    const { nucleo, e } = nucleoCon(10);
    await montar(nucleo, `#/leer/${e.id}/3`);
    tecla('j');
    await asentar();
    expect(performance.getEntriesByName('tolm:abrir')).toHaveLength(1);
    expect(performance.getEntriesByName('tolm:abierto')).toHaveLength(1);
    expect(performance.getEntriesByName('tolm:apertura', 'measure')).toHaveLength(1);
  });
});

describe('remembering the position', () => {
  it('records a unit kept 600 ms once, and not one left after 500 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { nucleo, e } = nucleoCon(10);
    await montar(nucleo, `#/leer/${e.id}/2`);
    const recordadas = () => nucleo.llamadas.filter((l) => l.metodo === 'recordarPosicion').map((l) => l.argumentos[1]);
    await vi.advanceTimersByTimeAsync(490);
    tecla('j');
    await asentar();
    expect(hojaMostrada(dibujo().raiz)).toBe('u3');
    expect(recordadas()).toEqual([]);
    await vi.advanceTimersByTimeAsync(600);
    expect(recordadas()).toEqual([3]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(recordadas()).toEqual([3]);
  });
});

describe('the folio field', () => {
  it.each<[string, string, string]>([
    ['#0 goes to the first position', '#0', '/1'],
    ['#9999 goes to the last of 300', ' #9999 ', '/300'],
  ])('%s', async (_, texto, esperado) => {
    const { nucleo, e } = nucleoCon(300);
    const c = await montar(nucleo, `#/leer/${e.id}/5`);
    await escribirFolio(c, texto);
    expect(location.hash).toBe(`#/leer/${e.id}${esperado}`);
  });

  it('does nothing for a field of blanks', async () => {
    const { nucleo, e } = nucleoCon(30);
    const c = await montar(nucleo, `#/leer/${e.id}/5`);
    await escribirFolio(c, '   ');
    expect(location.hash).toBe(`#/leer/${e.id}/5`);
    expect(nucleo.metodos).not.toContain('unidadesPorFolio');
  });

  it('goes to the first unit printed with a label, saying when there are several', async () => {
    const unidades = Array.from({ length: 12 }, (_, i) => unidadDePrueba('doc', i + 1, { printed: i === 3 || i === 8 ? 'xii' : String(i + 1) }));
    const { nucleo, e } = nucleoCon(12, unidades);
    const c = await montar(nucleo, `#/leer/${e.id}/1`);
    await escribirFolio(c, 'XII');
    expect(location.hash).toBe(`#/leer/${e.id}/4`);
    expect(avisosDe(c)).toEqual([['', 'El folio «XII» aparece 2 veces; voy a la primera.']]);
  });

  it('goes to the position of the unit the core found, on a document whose ords are gapped and repeated', async () => {
    const ords = [0, 1, 1, 7, 8, 40, 41, 1000];
    const unidades = ords.map((ord, i) => ({ ...unidadDePrueba('doc', i + 1, { printed: i === 1 ? 'b' : i === 5 ? 'xl' : null }), ord }));
    const { nucleo, e } = nucleoCon(8, unidades);
    const c = await montar(nucleo, `#/leer/${e.id}/1`);
    await escribirFolio(c, 'XL');
    expect(location.hash).toBe(`#/leer/${e.id}/6`);
    await escribirFolio(c, 'b');
    expect(location.hash).toBe(`#/leer/${e.id}/2`);
  });

  it('gives the shown folio back when no unit carries the label', async () => {
    const { nucleo, e } = nucleoCon(12);
    const c = await montar(nucleo, `#/leer/${e.id}/6`);
    await escribirFolio(c, 'cxx');
    expect(avisosDe(c)).toEqual([['error', 'No hay ninguna página con el folio «cxx».']]);
    expect(campoFolio(c).value).toBe('6');
    expect(location.hash).toBe(`#/leer/${e.id}/6`);
  });
});

describe('keys and swipes', () => {
  it('takes "j" typed in the folio field as text and never takes Control+C as "c"', async () => {
    const { nucleo, e } = nucleoCon(10);
    const c = await montar(nucleo, `#/leer/${e.id}/4`);
    tecla('j', {}, campoFolio(c));
    tecla('c', { ctrlKey: true });
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/4`);
  });

  it('focuses the folio field, cycles the view, opens and closes panels', async () => {
    const { nucleo, e } = nucleoCon(10);
    const c = await montar(nucleo, `#/leer/${e.id}/4`);
    tecla('g');
    expect(document.activeElement).toBe(campoFolio(c));
    campoFolio(c).blur();
    tecla('v');
    await asentar();
    expect(c.querySelector('.mesa')?.className).toBe('mesa solo-texto');
    expect(c.querySelector('.facsimil')).toBeNull();
    expect(JSON.parse(localStorage.getItem('tolm-nerith:prefs')!).vista).toBe('texto');
    tecla('v');
    await asentar();
    expect(c.querySelector('.mesa')?.className).toBe('mesa solo-facsimil');
    expect(c.querySelector('.capa-texto')).toBeNull();
    const buscar = c.querySelector<HTMLButtonElement>('button[aria-label="Buscar"]')!;
    tecla('/');
    expect(buscar.getAttribute('aria-pressed')).toBe('true');
    tecla('Escape');
    expect(buscar.getAttribute('aria-pressed')).toBe('false');
    const ficha = c.querySelector<HTMLButtonElement>('button[aria-label="Ficha"]')!;
    tecla('i');
    expect(ficha.getAttribute('aria-pressed')).toBe('true');
    tecla('i');
    expect(ficha.getAttribute('aria-pressed')).toBe('false');
    tecla('?');
    // Every shortcut, the text pane's selection keys and the bubble's last.
    const teclas = [...c.querySelectorAll('dialog .atajos kbd')].map((k) => k.textContent);
    expect(teclas[0]).toBe('←');
    expect(teclas.slice(-8)).toEqual(['⇧←', '⇧→', '⇧↑', '⇧↓', 'Ctrl ⇧←', 'Ctrl ⇧→', 'Tab', 'Esc']);
  });

  // The reader scrolls away from the passage of a hit it opened; the hit clicked again (the panel open all
  // along, or closed and opened again) brings the passage back into view, each time.
  it('shows the passage of a hit at every click on it, the hit already open too', async () => {
    const { nucleo, e } = nucleoCon(30);
    const resultado = { aciertos: [aciertoDePrueba(e.id, 1, { unidad_ord: 9, fragment_id: 'f9', anchor: {} })], modo: 'lexica', avisos: [], ms: 1 };
    const busqueda: Partial<EstadoBusqueda> = {
      consulta: 'texto',
      ambito: e.id,
      resultado,
      respondida: { consulta: 'texto', modo: 'lexica', ambito: e.id },
      actual: -1,
    };
    const vistos: string[] = [];
    const espia = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      const f = (this as HTMLElement).dataset.fragmento;
      if (f) vistos.push(f);
    });
    const c = await montar(nucleo, `#/leer/${e.id}/1`, busqueda);
    const botonBuscar = () => c.querySelector<HTMLButtonElement>('.barra button[aria-label="Buscar"]')!;
    const clicAcierto = async () => {
      const acierto = await llega(() => c.querySelector<HTMLButtonElement>('aside.panel .resultado'));
      act(() => acierto.click());
      await asentar();
    };
    act(() => botonBuscar().click());
    const pasos: [string, string | null | undefined, number][] = [];
    for (const paso of ['first click', 'again', 'after the panel closed and opened']) {
      if (paso.startsWith('after')) {
        act(() => c.querySelector<HTMLButtonElement>('aside.panel button[aria-label="Cerrar"]')!.click());
        act(() => botonBuscar().click());
      }
      await clicAcierto();
      pasos.push([paso, c.querySelector('.pasaje.destacado')?.getAttribute('data-fragmento'), vistos.length]);
    }
    expect(location.hash).toBe(`#/leer/${e.id}/9?f=f9`);
    expect(pasos).toEqual([
      ['first click', 'f9', 1],
      ['again', 'f9', 2],
      ['after the panel closed and opened', 'f9', 3],
    ]);
    expect(vistos).toEqual(['f9', 'f9', 'f9']);
    espia.mockRestore();
  });

  it('steps through the search hits with "n" and "N"', async () => {
    const { nucleo, e } = nucleoCon(30);
    const acierto = (unidad_ord: number, fragment_id: string): Acierto => ({
      fragment_id,
      n: unidad_ord,
      score: 1,
      via: ['lexica'],
      anchor: {},
      anchor_uri: '',
      documento: e.id,
      texto: '',
      contexto: '',
      unidad_ord,
      folio: null,
      cita: '',
    });
    const resultado = { aciertos: [acierto(3, 'f3'), acierto(9, 'f9'), acierto(12, 'f12')], modo: 'lexica', avisos: [], ms: 1 };
    const c = await montar(nucleo, `#/leer/${e.id}/1`, { consulta: 'texto', resultado, actual: 0 });
    expect(c.querySelector('.navegador-resultados')?.getAttribute('aria-label')).toBe('Resultado 1 de 3');
    tecla('n');
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/9?f=f9`);
    expect(c.querySelector('.navegador-resultados .mono')?.textContent).toBe('2/3');
    expect(c.querySelector('.pasaje.destacado')?.getAttribute('data-fragmento')).toBe('f9');
    expect(c.querySelector('mark')?.textContent).toBe('Texto');
    tecla('N');
    tecla('N');
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/3?f=f3`);
  });

  describe('after a library search', () => {
    /** The reader of `e` drawn after the search state holds a library result with hits of it and of another document. */
    async function trasBuscarBiblioteca(actual: number, direccion: (id: string) => string, estrecha = false) {
      const { nucleo, e } = nucleoCon(30);
      const otra = entradaDePrueba(2, { unidades: 30 });
      nucleo.entradas.push(otra);
      const de = (doc: string, n: number) => aciertoDePrueba(doc, n, { anchor: {} });
      const aciertos = [de(otra.id, 5), de(e.id, 3), de(otra.id, 7), de(e.id, 9)];
      const busqueda: Partial<EstadoBusqueda> = {
        consulta: 'texto',
        ambito: 'biblioteca',
        resultado: { aciertos, modo: 'lexica', avisos: [], ms: 1 },
        respondida: { consulta: 'texto', modo: 'lexica', ambito: 'biblioteca' },
        actual,
      };
      if (estrecha) (globalThis as { __medios?: Map<string, boolean> }).__medios!.set('(max-width: 860px)', true);
      history.replaceState(null, '', direccion(e.id));
      localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
      const d = dibujo();
      // The search state is there before the reader opens, as after a hit clicked on the library screen.
      const arbol = (lector: boolean) => (
        <ProveedorApp nucleo={nucleo}>
          <Sembrar busqueda={busqueda} />
          {lector && <Nerith />}
        </ProveedorApp>
      );
      d.pintar(arbol(false));
      await asentar();
      d.pintar(arbol(true));
      await asentar();
      return { c: d.raiz, e, otra };
    }
    const navegador = (c: HTMLElement) => c.querySelector('.navegador-resultados .mono')?.textContent ?? null;
    // Whether the search panel is open: its toggle in the bar is pressed (the panel's chunk may still load).
    const conPanel = (c: HTMLElement) => c.querySelector('.barra button[aria-label="Buscar"]')?.getAttribute('aria-pressed') === 'true';

    it('walks only the hits of the document shown', async () => {
      const { c, e } = await trasBuscarBiblioteca(1, (id) => `#/leer/${id}/3?f=f3`);
      expect(conPanel(c)).toBe(true);
      expect(navegador(c)).toBe('1/2');
      expect(c.querySelector('.navegador-resultados')?.getAttribute('aria-label')).toBe('Resultado 1 de 2');
      tecla('n');
      await asentar();
      expect([location.hash, navegador(c)]).toEqual([`#/leer/${e.id}/9?f=f9`, '2/2']);
      expect(c.querySelector<HTMLButtonElement>('.navegador-resultados [aria-label="Siguiente"]')?.disabled).toBe(true);
      tecla('n');
      await asentar();
      expect(location.hash).toBe(`#/leer/${e.id}/9?f=f9`);
      act(() => c.querySelector<HTMLButtonElement>('.navegador-resultados [aria-label="Anterior"]')!.click());
      await asentar();
      expect([location.hash, navegador(c)]).toEqual([`#/leer/${e.id}/3?f=f3`, '1/2']);
    });

    it('opened from its card while the hit held is of another document: no panel and no navigator', async () => {
      const { c, e } = await trasBuscarBiblioteca(0, (id) => `#/leer/${id}`);
      expect(c.querySelector('.hoja')).not.toBeNull();
      expect(conPanel(c)).toBe(false);
      expect(c.querySelector('.navegador-resultados')).toBeNull();
      // "n" goes to this document's first hit.
      tecla('n');
      await asentar();
      expect([location.hash, navegador(c)]).toEqual([`#/leer/${e.id}/3?f=f3`, '1/2']);
    });

    it('in a narrow window, a hit followed opens without the panel, which would cover its passage', async () => {
      const { c } = await trasBuscarBiblioteca(1, (id) => `#/leer/${id}/3?f=f3`, true);
      expect(c.querySelector('.pasaje.destacado')?.getAttribute('data-fragmento')).toBe('f3');
      expect(conPanel(c)).toBe(false);
    });
  });

  it('opens each hit of a document whose ords skip and repeat at its unit, the repeated ord at the passage', async () => {
    const ords = [0, 1, 1, 7, 8, 40, 41, 1000];
    const unidades = ords.map((ord, i) => unidadDePrueba('doc', ord, { id: `v${i + 1}` }));
    const { nucleo, e } = nucleoCon(ords.length, unidades);
    // The fake's fragment of the unit at position p is "f<p>".
    const acierto = (unidad_ord: number, fragment_id: string) => aciertoDePrueba(e.id, 1, { unidad_ord, fragment_id, anchor: {} });
    const aciertos = [acierto(0, 'f1'), acierto(40, 'f6'), acierto(1, 'f3'), acierto(1000, 'f8'), acierto(1, 'f2')];
    const resultado = { aciertos, modo: 'lexica', avisos: [], ms: 1 };
    const c = await montar(nucleo, `#/leer/${e.id}/1`, { consulta: 'texto', resultado, actual: 0 });
    const vistos: [string, string | null | undefined][] = [];
    for (let i = 1; i < aciertos.length; i++) {
      tecla('n');
      await asentar();
      vistos.push([location.hash, hojaMostrada(c)]);
    }
    expect(vistos).toEqual([
      [`#/leer/${e.id}/6?f=f6`, 'v6'],
      [`#/leer/${e.id}/3?f=f3`, 'v3'],
      [`#/leer/${e.id}/8?f=f8`, 'v8'],
      [`#/leer/${e.id}/2?f=f2`, 'v2'],
    ]);
  });

  // At once where the web view scrolls the pane smoothly (its scrollTo), or by its offset where it has no such call.
  it.each([true, false])('opens the next unit at its top (scrollTo: %s)', async (conScrollTo) => {
    const { nucleo, e } = nucleoCon(10);
    const c = await montar(nucleo, `#/leer/${e.id}/4`);
    const capa = c.querySelector<HTMLElement>('.capa-texto')!;
    let arriba = 0;
    const pedidos: ScrollToOptions[] = [];
    Object.defineProperty(capa, 'scrollTop', { configurable: true, get: () => arriba, set: (v: number) => void (arriba = v) });
    if (conScrollTo) {
      capa.scrollTo = ((o: ScrollToOptions) => {
        pedidos.push(o);
        arriba = o.top ?? arriba;
      }) as typeof capa.scrollTo;
    }
    arriba = 700;
    tecla('j');
    await asentar();
    expect(hojaMostrada(c)).toBe('u5');
    expect(arriba).toBe(0);
    expect(pedidos).toEqual(conScrollTo ? [{ top: 0, behavior: 'instant' }] : []);
  });

  it('turns the page with a swipe of 80 pixels left and 30 down, not with 50 down', async () => {
    const { nucleo, e } = nucleoCon(10);
    const c = await montar(nucleo, `#/leer/${e.id}/4`);
    const capa = c.querySelector('.capa-texto')!;
    const deslizar = (dx: number, dy: number) =>
      act(() => {
        const punto = (x: number, y: number) => ({ clientX: x, clientY: y, identifier: 0, target: capa }) as unknown as Touch;
        capa.dispatchEvent(new TouchEvent('touchstart', { bubbles: true, touches: [punto(200, 100)] }));
        capa.dispatchEvent(new TouchEvent('touchend', { bubbles: true, changedTouches: [punto(200 + dx, 100 + dy)] }));
      });
    deslizar(-80, 50);
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/4`);
    deslizar(-80, 30);
    await asentar();
    expect(location.hash).toBe(`#/leer/${e.id}/5`);
  });
});

describe('the document panel', () => {
  it('outlines the region of a figure seen on its page, until the next move', async () => {
    const { nucleo, e } = nucleoCon(5);
    const region = { x: 0.1, y: 0.2, w: 0.5, h: 0.25 };
    const figura: Figure = { id: 'fig1', document: 'd', unit: 'u3', image: 'blob:fig1.png', caption: null, description: null, anchor: { unit: 'u3', region } };
    nucleo.figuras = async () => [figura];
    const c = await montar(nucleo, `#/leer/${e.id}/1`);
    tecla('f');
    const pestana = await llega(() => c.querySelector<HTMLButtonElement>('#pestana-figuras'));
    act(() => pestana.click());
    const ver = await llega(() => [...c.querySelectorAll<HTMLButtonElement>('[role=tabpanel] button')].find((b) => b.textContent === 'Ver en la página'));
    act(() => ver.click());
    await asentar();
    expect(hojaMostrada(c)).toBe('u3');
    const marco = c.querySelector<HTMLElement>('.facsimil .region')!.style;
    expect([marco.left, marco.top, marco.width, marco.height]).toEqual(['10%', '20%', '50%', '25%']);
    tecla('j');
    await asentar();
    expect(hojaMostrada(c)).toBe('u4');
    expect(c.querySelector('.facsimil .region')).toBeNull();
  });
});

describe('exports', () => {
  it('saves the CSL-JSON and BibTeX references under the entry name and a copy of the file', async () => {
    const { nucleo, e } = nucleoCon(3, undefined, { nombre: 'Actas del Cabildo.TOLM' });
    nucleo.eleccionGuardar = '/tmp/salida';
    const c = await montar(nucleo, `#/leer/${e.id}`);
    const menu = c.querySelector<HTMLButtonElement>('button[aria-label="Exportar"]')!;
    const elegir = async (texto: string) => {
      act(() => menu.click());
      expect(menu.getAttribute('aria-expanded')).toBe('true');
      const item = [...c.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent === texto)!;
      act(() => item.click());
      await asentar();
      expect(c.querySelector('[role="menu"]')).toBeNull();
    };
    await elegir('CSL-JSON');
    await elegir('BibTeX');
    await elegir('Guardar una copia del TOLM');
    const guardados = nucleo.llamadas.filter((l) => l.metodo === 'guardarComo').map((l) => [l.argumentos[0], l.argumentos[2]]);
    expect(guardados).toEqual([
      ['Actas del Cabildo.csl.json', 'application/json'],
      ['Actas del Cabildo.bib', 'application/x-bibtex'],
    ]);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'leerFichero').map((l) => l.argumentos)).toEqual([[e.id, 'Actas del Cabildo (copia).TOLM']]);
  });

  it.each<[string, string, FalloNucleo, string]>([
    [
      'a failed save',
      'guardarComo',
      new FalloNucleo('No space left on device (os error 28)', 'sin_espacio', { accion: 'guardar', ruta: '/tmp/salida.bib' }),
      'No se pudo guardar «salida.bib»: no queda espacio en el disco',
    ],
    [
      'a failed reference',
      'referencia',
      new FalloNucleo('El documento ya no está en la biblioteca.', 'no_en_biblioteca'),
      'El documento ya no está en la biblioteca.',
    ],
  ])('says so in a notice in words, said once: %s', async (_, metodo, fallo, texto) => {
    const { nucleo, e } = nucleoCon(3);
    nucleo.eleccionGuardar = '/tmp/salida';
    nucleo.fallos[metodo] = fallo;
    const c = await montar(nucleo, `#/leer/${e.id}`);
    act(() => c.querySelector<HTMLButtonElement>('button[aria-label="Exportar"]')!.click());
    act(() => [...c.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent === 'BibTeX')!.click());
    await asentar();
    expect(avisosDe(c)).toEqual([['error', texto]]);
    expect(detallesDe(c)).toEqual([null]);
  });

  it('names the files "documento" without a library entry', async () => {
    const { nucleo, e } = nucleoCon(3);
    nucleo.eleccionGuardar = '/tmp/salida';
    nucleo.biblioteca = async () => [];
    const c = await montar(nucleo, `#/leer/${e.id}`);
    act(() => c.querySelector<HTMLButtonElement>('button[aria-label="Exportar"]')!.click());
    act(() => [...c.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent === 'BibTeX')!.click());
    await asentar();
    expect(nucleo.llamadas.find((l) => l.metodo === 'guardarComo')?.argumentos[0]).toBe('documento.bib');
  });
});

describe('citing the page', () => {
  afterEach(() => vi.restoreAllMocks());

  it('copies the citation and offers the reference; a failed citation or copy says so', async () => {
    const { nucleo, e } = nucleoCon(3);
    const c = await montar(nucleo, `#/leer/${e.id}/2`);
    tecla('c');
    await asentar();
    const cita = `${e.autores}, ${e.titulo}`;
    expect(navigator.clipboard.writeText).toHaveBeenLastCalledWith(cita);
    expect(avisosDe(c).at(-1)).toEqual(['', `Cita copiada: ${cita}`]);

    nucleo.fallos.citar = 'La unidad no tiene ancla.';
    tecla('c');
    await asentar();
    expect(avisosDe(c).at(-1)).toEqual(['error', 'No se pudo hacer la cita: ocurrió un error inesperado']);
    expect(detallesDe(c).at(-1)).toBe('La unidad no tiene ancla.');

    delete nucleo.fallos.citar;
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('sin gesto'));
    document.execCommand = () => false;
    tecla('c');
    await asentar();
    expect(avisosDe(c).at(-1)).toEqual(['error', 'No se pudo copiar al portapapeles.']);
  });
});
