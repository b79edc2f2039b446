// The script driver against markup fixtures shaped like the reader, its panels and the re-vectorise
// dialog, over the fake core adapter, on a fake clock.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PasoGuion, Progreso } from '../../src/core/tipos';
import { textosDe, type Lengua } from '../../src/contexto/textos';
import { codigoDeFallo, parametrosDeFallo } from '../../src/core/fallo';
import { buscarControl, claseDePaso, ejecutarGuion, escribir, type EntornoGuion } from '../../src/script/guion';
import { NucleoFalso } from '../falsos/nucleo-falso';

type Medida = [nombre: string, ms: number, detalle: string | null];

const medidasDe = (nucleo: NucleoFalso): Medida[] =>
  nucleo.llamadas.filter((l) => l.metodo === 'apuntar').map((l) => l.argumentos as Medida);

const nombres = (nucleo: NucleoFalso) => medidasDe(nucleo).map(([n]) => n);

/** The measures without their times. */
const sinTiempos = (medidas: Medida[]) => medidas.map(([n, , d]) => [n, d]);

/** One step's measure followed by the end of the run. */
const yFin = (nombre: string, detalle: string) => [
  [nombre, detalle],
  ['guion:fin', ''],
];

/** What the shell gives the driver: the fake core's measures and the text table of `lengua`. */
const entorno = (nucleo: NucleoFalso, lengua: Lengua = 'es', cambios: Partial<EntornoGuion> = {}): EntornoGuion => ({
  apuntar: nucleo.apuntar.bind(nucleo),
  t: textosDe(lengua),
  refrescar: () => Promise.resolve(),
  ...cambios,
});

/** Runs the script on the fake clock to its end, naming the controls in `lengua`, and answers the measures it sent. */
async function jugar(nucleo: NucleoFalso, pasos: PasoGuion[], lengua: Lengua = 'es'): Promise<Medida[]> {
  let fin = false;
  const corrida = ejecutarGuion(nucleo, pasos, entorno(nucleo, lengua)).then(() => (fin = true));
  while (!fin) await vi.advanceTimersByTimeAsync(50);
  await corrida;
  return medidasDe(nucleo);
}

const despues = (ms: number, hacer: () => void) => setTimeout(hacer, ms);

function elemento<K extends keyof HTMLElementTagNameMap>(
  etiqueta: K,
  atributos: Record<string, string> = {},
  ...hijos: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(etiqueta);
  for (const [k, v] of Object.entries(atributos)) {
    if (k === 'class') el.className = v;
    else el.setAttribute(k, v);
  }
  el.append(...hijos);
  return el;
}

const boton = (etiqueta: string, atributos: Record<string, string> = {}) =>
  elemento('button', { type: 'button', 'aria-label': etiqueta, ...atributos });

const casilla = (nombre: string, valor: string, textoVisible: string) =>
  elemento('label', { class: 'casilla' }, elemento('input', { type: 'radio', name: nombre, value: valor }), textoVisible);

const marcada = (dentro: ParentNode, nombre: string) =>
  dentro.querySelector<HTMLInputElement>(`input[name="${nombre}"]:checked`)?.value ?? null;

const limpiezas: (() => void)[] = [];

/**
 * The reader's head: the search, ask and export buttons in the interface's language. Like the real one, it
 * draws a new page for a new address, `demora` ms after the address changed.
 */
function lector(lengua: 'es' | 'en' = 'es', demora = 0) {
  const t = lengua === 'es' ? { buscar: 'Buscar', preguntar: 'Preguntar', exportar: 'Exportar' } : { buscar: 'Search', preguntar: 'Ask', exportar: 'Export' };
  const cabeza = elemento('header', {}, boton(t.buscar), boton(t.preguntar), elemento('div', {}, boton(t.exportar, { 'aria-haspopup': 'menu' })));
  const cuerpo = elemento('main', { id: 'contenido' }, elemento('div', { class: 'hoja' }));
  document.body.replaceChildren(cabeza, cuerpo);
  const alCambiar = () => despues(demora, () => cuerpo.replaceChildren(elemento('div', { class: 'hoja' })));
  window.addEventListener('hashchange', alCambiar);
  limpiezas.push(() => window.removeEventListener('hashchange', alCambiar));
  const pulsados: string[] = [];
  cabeza.addEventListener('click', (e) => {
    const b = (e.target as Element).closest('button');
    if (b) pulsados.push(b.getAttribute('aria-label') ?? b.textContent ?? '');
  });
  return { cabeza, cuerpo, pulsados };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
  history.replaceState(null, '', '#/');
});

afterEach(() => {
  for (const limpiar of limpiezas.splice(0)) limpiar();
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('the steps of a script', () => {
  it('recognises a step by the first member it has, in the fixed order', () => {
    const casos: [unknown, string | null][] = [
      [{ esperar: 1 }, 'esperar'],
      [{ buscar: {}, abrir: 'x' }, 'abrir'],
      [{ preguntar: {}, revectorizar: {}, descargar: 'm' }, 'descargar'],
      [{ buscar: {}, esperar: 5 }, 'esperar'],
      [{}, null],
      [{ desconocido: 1 }, null],
      [null, null],
      [3, null],
      ['abrir', null],
      [['abrir'], null],
      [Object.create({ abrir: 'heredado' }), null],
    ];
    for (const [paso, clase] of casos) expect(claseDePaso(paso), JSON.stringify(paso)).toBe(clase);
  });

  it('records nothing for steps it does not know, and only "guion:fin" with the page\'s language at the end', async () => {
    const nucleo = new NucleoFalso();
    document.documentElement.lang = 'en';
    limpiezas.push(() => (document.documentElement.lang = ''));
    const medidas = await jugar(nucleo, [{}, { desconocido: 1 }, null as unknown as PasoGuion, { esperar: 'nada' }]);
    expect(medidas).toEqual([['guion:fin', 0, 'en']]);
    expect(nucleo.metodos).toEqual(['apuntar']);
  });

  it('waits, imports and opens the document, and measures from the start of the step', async () => {
    for (const muestra of [() => elemento('div', { class: 'hoja' }), () => elemento('div', { class: 'transcripcion' }, elemento('article'))]) {
      const nucleo = new NucleoFalso();
      document.body.replaceChildren();
      history.replaceState(null, '', '#/');
      const alCambiar = () => despues(300, () => document.body.append(muestra()));
      window.addEventListener('hashchange', alCambiar);
      const inicio = performance.now();
      const medidas = await jugar(nucleo, [{ esperar: 500 }, { abrir: '/docs/libro.tolm' }]);
      window.removeEventListener('hashchange', alCambiar);

      const entrada = nucleo.entradas[0]!;
      expect(location.hash).toBe(`#/leer/${entrada.id}`);
      expect(nucleo.llamadas.find((l) => l.metodo === 'importar')?.argumentos).toEqual([['/docs/libro.tolm']]);
      expect(sinTiempos(medidas)).toEqual(yFin('guion:abrir', `${entrada.titulo} · ${entrada.unidades} unidades`));
      // The wait is not part of the opening; the reader's 300 ms and at most one poll of 150 ms are.
      const [, ms] = medidas[0]!;
      expect(ms).toBeGreaterThanOrEqual(300);
      expect(ms).toBeLessThanOrEqual(450);
      expect(performance.now() - inicio).toBeGreaterThanOrEqual(800);
    }
  });

  it('refreshes the library after the import, before the reader opens, as the user’s own import does', async () => {
    const nucleo = new NucleoFalso();
    lector('es', 200);
    const orden: string[] = [];
    const refrescar = async () => void orden.push(`refrescar tras ${nucleo.metodos.filter((m) => m === 'importar').length} importación`);
    let fin = false;
    const corrida = ejecutarGuion(nucleo, [{ abrir: '/d/uno.tolm' }], entorno(nucleo, 'es', { refrescar })).then(() => (fin = true));
    window.addEventListener('hashchange', () => orden.push('lector'), { once: true });
    while (!fin) await vi.advanceTimersByTimeAsync(50);
    await corrida;
    expect(orden).toEqual(['refrescar tras 1 importación', 'lector']);
    expect(nombres(nucleo)).toEqual(['guion:abrir', 'guion:fin']);
  });

  it('waits for the reader of the new document to replace the one shown, not for a document the same', async () => {
    const nucleo = new NucleoFalso();
    lector('es', 700);
    const medidas = await jugar(nucleo, [{ abrir: '/d/uno.tolm' }, { abrir: '/d/uno.tolm' }]);
    expect(nombres(nucleo)).toEqual(['guion:abrir', 'guion:abrir', 'guion:fin']);
    expect(medidas[0]![1]).toBeGreaterThanOrEqual(700);
    // The same document again: no new reader, the page shown is the one.
    expect(medidas[1]![1]).toBeLessThan(150);
  });

  it('turns a failed opening into "guion:error" with the step and the reason, and goes on', async () => {
    const casos: { ruta: string; preparar?: (n: NucleoFalso) => void; mensaje: string; msMinimo?: number }[] = [
      { ruta: '/d/roto.tolm', mensaje: 'not an SQLite database: roto.tolm does not start with the SQLite header' },
      { ruta: '/d/sin-entrada.tolm', preparar: (n) => vi.spyOn(n, 'resultadoDe').mockReturnValue({ nombre: 'x', ok: true }), mensaje: 'no se pudo importar' },
      { ruta: '/d/mudo.tolm', preparar: (n) => vi.spyOn(n, 'resultadoDe').mockReturnValue({ nombre: 'x', ok: false }), mensaje: 'no se pudo importar' },
      { ruta: '/d/a.tolm', preparar: (n) => (n.fallos.importar = 'sin disco'), mensaje: 'sin disco' },
      // The reader never shows the document: the default limit of ten minutes.
      { ruta: '/d/b.tolm', preparar: () => document.body.replaceChildren(), mensaje: 'tiempo agotado', msMinimo: 600_000 },
    ];
    for (const c of casos) {
      const nucleo = new NucleoFalso();
      lector();
      c.preparar?.(nucleo);
      const medidas = await jugar(nucleo, [{ abrir: c.ruta }, { esperar: 10 }]);
      expect(sinTiempos(medidas), c.ruta).toEqual(yFin('guion:error', `${JSON.stringify({ abrir: c.ruta })}: ${c.mensaje}`));
      expect(medidas[0]![1]).toBeGreaterThanOrEqual(c.msMinimo ?? 0);
      expect(medidas[0]![1]).toBeLessThan((c.msMinimo ?? 0) + 1000);
    }
  });

  it('hands a refused opening to the frame with its code, so that it is worded in the interface language', async () => {
    const nucleo = new NucleoFalso();
    lector();
    const error = 'not an SQLite database: attempt to write a readonly database';
    vi.spyOn(nucleo, 'resultadoDe').mockReturnValue({ nombre: 'x', ok: false, error, codigo: 'escritura_interrumpida' });
    const fallos: unknown[] = [];
    let fin = false;
    const corrida = ejecutarGuion(nucleo, [{ abrir: '/d/x.tolm' }], entorno(nucleo, 'es', { alFallar: (e) => fallos.push(e) }))
      .then(() => (fin = true));
    while (!fin) await vi.advanceTimersByTimeAsync(50);
    await corrida;
    expect(fallos.map((e) => [codigoDeFallo(e), parametrosDeFallo(e), (e as Error).message])).toEqual([
      ['escritura_interrumpida', { ruta: '/d/x.tolm' }, error],
    ]);
    expect(sinTiempos(medidasDe(nucleo))).toEqual(yFin('guion:error', `${JSON.stringify({ abrir: '/d/x.tolm' })}: ${error}`));
  });

  it('runs only the first member of a step that has several', async () => {
    const nucleo = new NucleoFalso();
    const { pulsados } = lector();
    const medidas = await jugar(nucleo, [{ abrir: '/d/uno.tolm', buscar: { modo: 'lexica', consulta: 'río' } }]);
    expect(nombres(nucleo)).toEqual(['guion:abrir', 'guion:fin']);
    expect(medidas[0]![2]).toMatch(/ unidades$/);
    expect(pulsados).toEqual([]);
    expect(nucleo.metodos).not.toContain('buscar');
  });

  it('fails at once where the page names its controls otherwise than the table it was given', async () => {
    const nucleo = new NucleoFalso();
    const { pulsados } = lector('en');
    const revectorizar = { revectorizar: { motor: 'prueba', dims: 256 } };
    const buscar = { buscar: { modo: 'lexica', consulta: 'river' } };
    const medidas = await jugar(nucleo, [revectorizar, buscar]);
    expect(medidas).toEqual([
      ['guion:error', 0, `${JSON.stringify(revectorizar)}: no encuentro «Exportar»`],
      ['guion:error', 0, `${JSON.stringify(buscar)}: no encuentro «Buscar»`],
      ['guion:fin', 0, ''],
    ]);
    expect(pulsados).toEqual([]);
  });
});

describe('finding controls and typing', () => {
  it('finds a control by its role and its whole name: the label, else the trimmed text', () => {
    document.body.append(
      elemento('span', {}, 'Buscar'),
      elemento('button', { role: 'menuitem', id: 'item' }, '  Revectorizar  '),
      elemento('button', { 'aria-label': 'Exportar', id: 'etiquetado' }, 'Otra cosa'),
      elemento('button', {}, ' Buscar más '),
      elemento('div', { role: 'radio', id: 'radio' }, '256'),
      elemento('div', { role: 'button', id: 'div' }, 'Cerrar'),
      elemento('button', { id: 'boton' }, '  Buscar '),
    );
    const casos: [Parameters<typeof buscarControl>, string | null][] = [
      [['menuitem', 'Revectorizar'], 'item'],
      // A menu item or a radio is not a button, whatever its element.
      [['button', 'Revectorizar'], null],
      [['button', '256'], null],
      [['radio', '256'], 'radio'],
      [['button', 'Exportar'], 'etiquetado'],
      [['button', 'Otra cosa'], null],
      [['button', 'Buscar'], 'boton'],
      [['button', 'Buscar m'], null],
      [['button', 'Cerrar'], 'div'],
      [['button', 'Buscar', elemento('div')], null],
    ];
    for (const [argumentos, id] of casos) expect(buscarControl(...argumentos)?.id ?? null, JSON.stringify(argumentos.slice(0, 2))).toBe(id);
  });

  it('types through the element type\'s own setter, which an instance override does not hide', () => {
    for (const campo of [elemento('input'), elemento('textarea')]) {
      const vistos: string[] = [];
      // The interface's change tracking wraps the instance's value property, as React does.
      let seguido = '';
      Object.defineProperty(campo, 'value', { configurable: true, get: () => seguido, set: (v: string) => (seguido = v) });
      campo.addEventListener('input', (e) => vistos.push((e.target as HTMLInputElement).value + '|' + String(e.bubbles)));
      escribir(campo, 'hola');
      expect(seguido).toBe('');
      delete (campo as { value?: unknown }).value;
      expect(campo.value).toBe('hola');
      expect(vistos).toEqual(['|true']);
    }
  });
});

// ----- The search panel -----

interface RespuestaBusqueda {
  /** The status line; none when the search fails. */
  estado: string | null;
  /** The panel's alert of a failed search. */
  alerta?: string;
  aviso?: string;
  aciertos?: { cita: string; sellos: ('lexical' | 'vector')[] }[];
  demora?: number;
  /** The query the answer is of, when not the one submitted; with `enCampo`, it is also written into the field. */
  otra?: { consulta: string; enCampo?: boolean };
}

/** The seal each route of a hit shows. */
const SELLOS = { lexical: 'Léxica', vector: 'Semántica' } as const;

/** The reader with its search panel, which opens on "Buscar" and answers each submit after a delay. */
function lectorConBuscar(respuesta: RespuestaBusqueda, abierto = false) {
  const l = lector();
  const enviados: { consulta: string; modo: string | null }[] = [];
  const entradas: string[] = [];
  const abrir = () => {
    const q = elemento('input', { id: 'q', class: 'campo grande' });
    q.addEventListener('input', () => entradas.push(q.value));
    const modos = elemento('div', { class: 'segmentado', role: 'group' }, ...['Léxica', 'Semántica', 'Híbrida'].map((m) => elemento('button', { type: 'button', 'aria-pressed': 'false' }, m)));
    modos.addEventListener('click', (e) => {
      for (const b of modos.children) b.setAttribute('aria-pressed', String(b === e.target));
    });
    const formulario = elemento('form', { role: 'search' }, q, boton('Buscar', { type: 'submit' }));
    const cuerpo = elemento('div', { class: 'panel-cuerpo' });
    formulario.addEventListener('submit', (e) => {
      e.preventDefault();
      const consulta = q.value;
      enviados.push({ consulta, modo: modos.querySelector('[aria-pressed="true"]')?.textContent ?? null });
      // Like the real panel, the body is marked busy in the next turn, until the answer is drawn.
      despues(0, () => cuerpo.setAttribute('aria-busy', 'true'));
      despues(respuesta.demora ?? 0, () => {
        cuerpo.replaceChildren();
        cuerpo.setAttribute('aria-busy', 'false');
        if (respuesta.otra?.enCampo) q.value = respuesta.otra.consulta;
        if (respuesta.alerta) cuerpo.append(elemento('p', { class: 'aviso-busqueda', role: 'alert' }, respuesta.alerta));
        if (respuesta.aviso) cuerpo.append(elemento('p', { class: 'aviso-busqueda' }, respuesta.aviso));
        if (respuesta.estado !== null) cuerpo.append(elemento('p', { class: 'susurro', 'data-consulta': respuesta.otra?.consulta ?? consulta }, respuesta.estado));
        const lista = elemento('ol', { class: 'resultados' });
        for (const a of respuesta.aciertos ?? []) {
          const via = elemento('span', { class: 'via' }, ...a.sellos.map((s) => elemento('span', { class: 'sello', 'data-via': s }, SELLOS[s])));
          lista.append(elemento('li', {}, elemento('button', { class: 'resultado' }, elemento('span', { class: 'cita' }, a.cita), via, elemento('p', { class: 'fragmento' }, 'texto'))));
        }
        if (respuesta.aciertos?.length) cuerpo.append(lista);
      });
    });
    const panel = elemento('aside', { class: 'panel' }, elemento('div', { class: 'panel-cabeza' }, elemento('h2', {}, 'Buscar'), boton('Cerrar')), elemento('div', {}, formulario, modos), cuerpo);
    // An earlier, stale status line elsewhere on the page is not the panel's.
    l.cuerpo.append(panel);
  };
  l.cabeza.querySelector('[aria-label="Buscar"]')!.addEventListener('click', () => despues(120, abrir));
  document.body.append(elemento('p', { class: 'susurro' }, '99 resultados'));
  if (abierto) abrir();
  return { ...l, enviados, entradas };
}

describe('buscar', () => {
  it('opens the panel, chooses the mode, types, submits and reports the status, first hit and notice', async () => {
    const casos: { nombre: string; paso: { modo: string; consulta: string }; respuesta: RespuestaBusqueda; abierto?: boolean; modo: string | null; detalle: string }[] = [
      {
        nombre: 'no hits',
        paso: { modo: 'lexica', consulta: 'zzz' },
        respuesta: { estado: '0 resultados en 3 ms' },
        modo: 'Léxica',
        detalle: 'lexica «zzz»: 0 resultados en 3 ms ·   ',
      },
      {
        nombre: 'hits with two seals and a fallback notice',
        paso: { modo: 'hibrida', consulta: 'río' },
        respuesta: {
          estado: '2 resultados en 7 ms · Léxica',
          aviso: 'Este documento no tiene vectores.',
          aciertos: [
            { cita: 'Autora 1900, p. 3', sellos: ['lexical', 'vector'] },
            { cita: 'Autora 1900, p. 9', sellos: ['lexical'] },
          ],
          demora: 2000,
        },
        modo: 'Híbrida',
        detalle: 'hibrida «río»: 2 resultados en 7 ms · Léxica · Autora 1900, p. 3 lexical+vector · aviso: Este documento no tiene vectores.',
      },
      {
        // One hit is counted in the singular.
        nombre: 'one hit',
        paso: { modo: 'semantica', consulta: 'luz' },
        respuesta: { estado: '1 resultado en 4 ms', aciertos: [{ cita: 'p. 2', sellos: ['vector'] }] },
        modo: 'Semántica',
        detalle: 'semantica «luz»: 1 resultado en 4 ms · p. 2 vector ',
      },
      {
        nombre: 'panel already open, unknown mode skipped',
        paso: { modo: 'otra', consulta: 'sol' },
        respuesta: { estado: '1 results in 1 ms', aciertos: [{ cita: 'p. 1', sellos: [] }] },
        abierto: true,
        modo: null,
        detalle: 'otra «sol»: 1 results in 1 ms · p. 1  ',
      },
    ];
    for (const c of casos) {
      const nucleo = new NucleoFalso();
      const f = lectorConBuscar(c.respuesta, c.abierto);
      const medidas = await jugar(nucleo, [{ buscar: c.paso }]);
      expect(sinTiempos(medidas), c.nombre).toEqual(yFin('guion:buscar', c.detalle));
      expect(f.pulsados, c.nombre).toEqual(c.abierto ? [] : ['Buscar']);
      expect(f.entradas, c.nombre).toEqual([c.paso.consulta]);
      expect(f.enviados, c.nombre).toEqual([{ consulta: c.paso.consulta, modo: c.modo }]);
      // The answer's delay and the pause of 400 ms after the status line are inside the measure.
      expect(medidas[0]![1], c.nombre).toBeGreaterThanOrEqual((c.respuesta.demora ?? 0) + 400);
      expect(medidas[0]![1], c.nombre).toBeLessThan((c.respuesta.demora ?? 0) + 400 + 300 + 150);
    }
  });

  it('submits the mode it chose in a drawn interface, when the typed query is the one already held', async () => {
    // A panel whose state lives in React: the mode's click is drawn only in a later turn, and typing the
    // same text changes nothing, so a submit in the same turn would search in the old mode.
    const buscados: string[] = [];
    function Panel() {
      const [modo, setModo] = useState('lexica');
      const [consulta, setConsulta] = useState('río');
      const [estado, setEstado] = useState('');
      return (
        <aside className="panel">
          <form
            role="search"
            onSubmit={(e) => {
              e.preventDefault();
              buscados.push(`${modo} ${consulta}`);
              setEstado('1 resultados en 1 ms');
            }}
          >
            <input id="q" value={consulta} onChange={(e) => setConsulta(e.target.value)} />
          </form>
          <button type="button" onClick={() => setModo('hibrida')}>
            Híbrida
          </button>
          {estado && (
            <p className="susurro" data-consulta={consulta}>
              {estado}
            </p>
          )}
        </aside>
      );
    }
    // React schedules its work on the real clock, so this run does too (about half a second).
    vi.useRealTimers();
    const raiz = document.createElement('div');
    document.body.append(raiz);
    const interfaz = createRoot(raiz);
    interfaz.render(<Panel />);
    await vi.waitFor(() => expect(document.getElementById('q')).not.toBeNull());
    const nucleo = new NucleoFalso();
    await ejecutarGuion(nucleo, [{ buscar: { modo: 'hibrida', consulta: 'río' } }], entorno(nucleo));
    const medidas = medidasDe(nucleo);
    interfaz.unmount();
    expect(buscados).toEqual(['hibrida río']);
    expect(sinTiempos(medidas)).toEqual(yFin('guion:buscar', 'hibrida «río»: 1 resultados en 1 ms ·   '));
  });

  it.each<[string, RespuestaBusqueda['otra'], string]>([
    ['an answer of other words, written into the field', { consulta: 'mar', enCampo: true }, 'responde a «mar», el campo dice «mar»'],
    ['a status line of other words', { consulta: 'mar' }, 'responde a «mar», el campo dice «río»'],
  ])('fails when the search shown is not the one it asked for: %s', async (_, otra, motivo) => {
    const nucleo = new NucleoFalso();
    lectorConBuscar({ estado: '3 resultados en 2 ms', demora: 500, otra }, true);
    const paso = { buscar: { modo: 'lexica', consulta: 'río' } };
    const medidas = await jugar(nucleo, [paso]);
    expect(sinTiempos(medidas)).toEqual(yFin('guion:error', `${JSON.stringify(paso)}: la búsqueda mostrada no es la pedida: ${motivo}`));
  });

  it.each<[string, RespuestaBusqueda, string, number]>([
    ['with the alert the panel shows', { estado: null, alerta: 'No se pudo buscar: la red no responde.', demora: 300 }, 'No se pudo buscar: la red no responde.', 300],
    ['when no answer ever comes', { estado: null }, 'tiempo agotado', 600_000],
  ])('fails %s', async (_, respuesta, mensaje, ms) => {
    const nucleo = new NucleoFalso();
    lectorConBuscar(respuesta, true);
    const paso = { buscar: { modo: 'lexica', consulta: 'río' } };
    const medidas = await jugar(nucleo, [paso]);
    expect(sinTiempos(medidas)).toEqual(yFin('guion:error', `${JSON.stringify(paso)}: ${mensaje}`));
    expect(medidas[0]![1]).toBeGreaterThanOrEqual(ms);
    expect(medidas[0]![1]).toBeLessThan(ms + 1000);
  });
});

// ----- The re-vectorise dialog -----

/** The reader's export menu and the dialog; the start button waits for a ready engine (not Gemini). */
function lectorConRevectorizar(final: { alerta?: string; duracion: number }, ofrecidos: string[] = ['local', 'gemini', 'prueba']) {
  const l = lector();
  let dialogo: HTMLDialogElement | null = null;
  const abrirDialogo = () => {
    const motores = elemento(
      'fieldset',
      {},
      ...(
        [
          ['local', 'EmbeddingGemma 2, en este equipo'],
          ['gemini', 'Gemini, con tu clave · sin clave'],
          ['prueba', 'Modelo de pruebas'],
        ] as const
      )
        .filter(([valor]) => ofrecidos.includes(valor))
        .map(([valor, nombre]) => casilla('motor', valor, nombre)),
    );
    const recortes = elemento('div', { class: 'segmentado', role: 'radiogroup' }, ...['768', '512', '256', '128'].map((d) => elemento('button', { type: 'button', role: 'radio', 'aria-checked': String(d === '768') }, d)));
    recortes.addEventListener('click', (e) => {
      for (const b of recortes.children) b.setAttribute('aria-checked', String(b === e.target));
    });
    const empezar = elemento('button', { type: 'button', class: 'boton tinta' }, 'Empezar');
    empezar.disabled = true;
    motores.addEventListener('change', () => (empezar.disabled = marcada(motores, 'motor') !== 'prueba'));
    const d = elemento('dialog', {}, elemento('h2', {}, 'Revectorizar el documento'), motores, recortes, elemento('button', { type: 'button' }, 'Cancelar'), empezar);
    empezar.addEventListener('click', () =>
      despues(final.duracion, () => {
        if (final.alerta) d.append(elemento('p', { class: 'aviso-busqueda', role: 'alert' }, final.alerta));
        else {
          // The old document stays shown for a while before the resulting one replaces it.
          d.remove();
          despues(800, () => l.cuerpo.replaceChildren());
          despues(1300, () => l.cuerpo.append(elemento('div', { class: 'hoja', 'data-nueva': '' })));
        }
      }),
    );
    d.open = true;
    document.body.append(d);
    dialogo = d;
  };
  const exportar = l.cabeza.querySelector('[aria-label="Exportar"]')!;
  exportar.addEventListener('click', () =>
    despues(60, () => {
      const item = elemento('button', { type: 'button', role: 'menuitem' }, document.createElementNS('http://www.w3.org/2000/svg', 'svg'), 'Revectorizar');
      item.addEventListener('click', () => despues(100, abrirDialogo));
      exportar.parentElement!.append(elemento('div', { role: 'menu' }, item));
    }),
  );
  return { ...l, dialogo: () => dialogo };
}

describe('revectorizar', () => {
  it('chooses the engine and the size in the dialog, starts, and waits for the dialog to close', async () => {
    const nucleo = new NucleoFalso();
    const f = lectorConRevectorizar({ duracion: 5000 });
    const medidas = await jugar(nucleo, [{ revectorizar: { motor: 'prueba', dims: 256 } }]);
    expect(sinTiempos(medidas)).toEqual(yFin('guion:revectorizar', 'prueba @256'));
    const d = f.dialogo()!;
    expect(marcada(d, 'motor')).toBe('prueba');
    expect(d.querySelector('[aria-checked="true"]')?.textContent).toBe('256');
    expect(medidas[0]![1]).toBeGreaterThanOrEqual(5000 + 1300 + 400);
    expect(document.querySelector('.hoja[data-nueva]')).not.toBeNull();
  });

  it('fails with the alert shown in the dialog, or when the start button stays disabled', async () => {
    const casos = [
      { paso: { motor: 'prueba', dims: 512 }, final: { alerta: 'El fichero revectorizado no es válido: E020', duracion: 1000 }, mensaje: 'El fichero revectorizado no es válido: E020', ms: [1000, 2000] },
      // Gemini without a key never enables the start button: 30 seconds, not ten minutes.
      { paso: { motor: 'gemini', dims: 1536 }, final: { duracion: 0 }, mensaje: 'tiempo agotado', ms: [30_000, 31_000] },
      // An engine the program does not have is refused, not taken for another.
      { paso: { motor: 'nube', dims: 256 }, final: { duracion: 0 }, mensaje: 'motor desconocido «nube»', ms: [0, 1000], elegido: null },
      // The program outside test mode offers no test engine.
      { paso: { motor: 'prueba', dims: 256 }, final: { duracion: 0 }, ofrecidos: ['local', 'gemini'], mensaje: 'no se ofrece el motor «prueba»', ms: [0, 1000], elegido: null },
    ];
    for (const c of casos) {
      const nucleo = new NucleoFalso();
      const f = lectorConRevectorizar(c.final, 'ofrecidos' in c ? c.ofrecidos : undefined);
      const medidas = await jugar(nucleo, [{ revectorizar: c.paso }]);
      expect(sinTiempos(medidas)).toEqual(yFin('guion:error', `${JSON.stringify({ revectorizar: c.paso })}: ${c.mensaje}`));
      expect(marcada(f.dialogo()!, 'motor')).toBe('elegido' in c ? c.elegido : c.paso.motor);
      expect(medidas[0]![1]).toBeGreaterThanOrEqual(c.ms[0]!);
      expect(medidas[0]![1]).toBeLessThan(c.ms[1]!);
    }
  });
});

// ----- The ask panel -----

interface Desenlace {
  afirmaciones?: { texto: string; cita: string; fuente: string; respaldo: string }[];
  descartadas?: string[];
  alerta?: string;
  sinRespuesta?: string;
  bruto?: string;
  demora?: number;
}

/** The reader with an open search panel and the ask panel that "Preguntar" toggles. */
function lectorConPreguntar(desenlace: Desenlace, lengua: 'es' | 'en' = 'es') {
  const l = lector(lengua);
  const cerrar = lengua === 'es' ? 'Cerrar' : 'Close';
  const otro = elemento('aside', { class: 'panel' }, elemento('div', { class: 'panel-cabeza' }, elemento('h2', {}, 'Buscar'), boton(cerrar)));
  otro.querySelector('button')!.addEventListener('click', () => otro.remove());
  l.cuerpo.append(otro);
  const enviados: { pregunta: string; motor: string | null }[] = [];
  let panel: HTMLElement | null = null;
  const abrir = () => {
    const pregunta = elemento('textarea', { id: 'pregunta', class: 'campo' });
    const motores = elemento('fieldset', {}, casilla('motor-p', 'local', 'Gemma 4, en este equipo'), casilla('motor-p', 'gemini', 'Gemini, con tu clave'), casilla('motor-p', 'prueba', lengua === 'es' ? 'Modelo de pruebas' : 'Test model'));
    const formulario = elemento('form', {}, elemento('label', { class: 'etiqueta', for: 'pregunta' }, 'Pregunta'), pregunta, motores, elemento('button', { type: 'submit', class: 'boton tinta' }, 'Enviar'));
    const desenlaceEl = elemento('div', { 'aria-live': 'polite' });
    formulario.addEventListener('submit', (e) => {
      e.preventDefault();
      enviados.push({ pregunta: pregunta.value, motor: marcada(motores, 'motor-p') });
      despues(desenlace.demora ?? 0, () => {
        if (desenlace.alerta) formulario.after(elemento('p', { class: 'aviso-busqueda', role: 'alert' }, desenlace.alerta));
        if (desenlace.sinRespuesta) desenlaceEl.append(elemento('p', {}, desenlace.sinRespuesta));
        for (const a of desenlace.afirmaciones ?? []) {
          desenlaceEl.append(
            elemento(
              'div',
              { class: 'afirmacion' },
              elemento('p', {}, a.texto),
              elemento('blockquote', { lang: 'es' }, `«${a.cita}»`),
              elemento('div', { class: 'pie-af' }, elemento('span', { class: 'mono rojo' }, a.fuente), elemento('span', { class: 'medidor' }, elemento('i')), elemento('span', { class: 'mono apagado' }, a.respaldo), boton('Ir al pasaje')),
            ),
          );
        }
        if (desenlace.descartadas?.length) {
          desenlaceEl.append(elemento('details', { class: 'descartadas' }, elemento('summary', {}, 'descartadas'), ...desenlace.descartadas.map((d) => elemento('p', {}, d))));
        }
        if (desenlace.bruto !== undefined) desenlaceEl.append(elemento('pre', { hidden: '', 'data-bruto': '' }, desenlace.bruto));
      });
    });
    panel = elemento('aside', { class: 'panel' }, elemento('div', { class: 'panel-cabeza' }, elemento('h2', {}, 'Preguntar al documento'), boton(cerrar)), elemento('div', { class: 'panel-cuerpo' }, formulario, desenlaceEl));
    panel.querySelector('.panel-cabeza button')!.addEventListener('click', () => {
      panel?.remove();
      panel = null;
    });
    l.cuerpo.append(panel);
  };
  l.cabeza.querySelector(lengua === 'es' ? '[aria-label="Preguntar"]' : '[aria-label="Ask"]')!.addEventListener('click', () => {
    if (panel) {
      panel.remove();
      panel = null;
    } else despues(90, abrir);
  });
  return { ...l, enviados, otro, panel: () => panel };
}

describe('preguntar', () => {
  const largo = `{"respuesta":[${'x'.repeat(700)}]}`;
  const afirmacion = (n: number) => ({ texto: `Afirmación ${n}.`, cita: `Frase ${n} del pasaje.`, fuente: `Autora 1900, p. ${n}`, respaldo: `respaldo ${90 + n} %` });

  it('closes the open panel, opens the ask panel, chooses the engine, asks and reports the answer', async () => {
    const casos: { nombre: string; paso: { motor: string; pregunta: string }; desenlace: Desenlace; lengua?: 'es' | 'en'; motor: string | null; detalle: string }[] = [
      {
        nombre: 'answers, dropped claims and the raw output',
        paso: { motor: 'prueba', pregunta: '¿Quién llegó?' },
        desenlace: {
          afirmaciones: [1, 2, 3, 4].map(afirmacion),
          descartadas: ['Otra cosa. sin-respaldo 12 %', 'Nada. sin-pasaje'],
          bruto: '{"respuesta":[]}',
          demora: 3000,
        },
        motor: 'prueba',
        detalle:
          '«¿Quién llegó?» → Afirmación 1. «Frase 1 del pasaje.» Autora 1900, p. 1 respaldo 91 % | ' +
          'Afirmación 2. «Frase 2 del pasaje.» Autora 1900, p. 2 respaldo 92 % | ' +
          'Afirmación 3. «Frase 3 del pasaje.» Autora 1900, p. 3 respaldo 93 % · ' +
          'descartadas: Otra cosa. sin-respaldo 12 % | Nada. sin-pasaje · bruto: {"respuesta":[]}',
      },
      {
        nombre: 'a failure',
        paso: { motor: 'gemini', pregunta: 'q' },
        desenlace: { alerta: 'Falta la clave de Gemini.' },
        motor: 'gemini',
        detalle: '«q» → Falta la clave de Gemini. · bruto: ',
      },
      {
        nombre: 'no answer with support, the raw output cut',
        paso: { motor: 'local', pregunta: 'q' },
        desenlace: { sinRespuesta: 'El documento no contiene nada que responda a eso con respaldo suficiente.', bruto: largo },
        motor: 'local',
        detalle: `«q» → sin respuesta con respaldo · bruto: ${largo.slice(0, 600)}`,
      },
      {
        nombre: 'in English',
        paso: { motor: 'prueba', pregunta: 'Who?' },
        desenlace: { sinRespuesta: 'The document contains nothing that answers this with enough support.' },
        lengua: 'en',
        motor: 'prueba',
        detalle: '«Who?» → sin respuesta con respaldo · bruto: ',
      },
    ];
    for (const c of casos) {
      const nucleo = new NucleoFalso();
      const f = lectorConPreguntar(c.desenlace, c.lengua);
      const medidas = await jugar(nucleo, [{ preguntar: c.paso }], c.lengua);
      expect(sinTiempos(medidas), c.nombre).toEqual(yFin('guion:preguntar', c.detalle));
      expect(f.otro.isConnected, c.nombre).toBe(false);
      expect(f.pulsados, c.nombre).toEqual([c.lengua === 'en' ? 'Ask' : 'Preguntar']);
      expect(f.enviados, c.nombre).toEqual([{ pregunta: c.paso.pregunta, motor: c.motor }]);
      expect(medidas[0]![1], c.nombre).toBeGreaterThanOrEqual(200 + 90 + 200 + (c.desenlace.demora ?? 0));
    }
  });

  it('asks afresh when the ask panel is already open', async () => {
    const nucleo = new NucleoFalso();
    const f = lectorConPreguntar({ afirmaciones: [afirmacion(1)] });
    f.otro.remove();
    await jugar(nucleo, [{ preguntar: { motor: 'prueba', pregunta: 'uno' } }]);
    const primero = f.panel();
    await jugar(nucleo, [{ preguntar: { motor: 'prueba', pregunta: 'dos' } }]);
    expect(f.panel()).not.toBe(primero);
    expect(f.enviados.map((e) => e.pregunta)).toEqual(['uno', 'dos']);
    expect(nombres(nucleo)).toEqual(['guion:preguntar', 'guion:fin', 'guion:preguntar', 'guion:fin']);
  });
});

// ----- Downloading a model -----

/** Sends a progress record every 100 ms for `duracion` ms, then ends (or fails with `fallo`). */
class NucleoDescarga extends NucleoFalso {
  constructor(
    private readonly duracion: number,
    private readonly fallo: string | null = null,
  ) {
    super();
  }

  override descargarModelo(id: string, alProgreso: (p: Progreso) => void): Promise<void> {
    this.llamadas.push({ metodo: 'descargarModelo', argumentos: [id] });
    const total = this.duracion * 10;
    return new Promise((resolver, rechazar) => {
      let hecho = 0;
      const paso = () => {
        hecho += 1000;
        alProgreso({ fase: 'descargar', hecho, total, detalle: `${id}.gguf` });
        if (hecho < total) setTimeout(paso, 100);
        else if (this.fallo) rechazar(this.fallo);
        else resolver();
      };
      setTimeout(paso, 100);
    });
  }
}

describe('descargar', () => {
  it('reports progress at most once per 5 seconds of page time, then the download', async () => {
    for (const edad of [6000, 0]) {
      const nucleo = new NucleoDescarga(12_000);
      // The fake clock starts with the page: a page `edad` ms old.
      await vi.advanceTimersByTimeAsync(edad);
      const inicio = performance.now();
      const medidas = await jugar(nucleo, [{ descargar: 'modelo-a' }]);
      const progreso = medidas.filter(([n]) => n === 'guion:descargando');
      const momentos = progreso.map(([, hecho]) => inicio + hecho / 10);
      for (const [, hecho, detalle] of progreso) expect(detalle).toBe(`modelo-a ${hecho}/120000`);
      for (let i = 1; i < momentos.length; i++) expect(momentos[i]! - momentos[i - 1]!).toBeGreaterThanOrEqual(5000);
      expect(progreso.length, `page ${edad} ms old`).toBe(edad >= 5000 ? 3 : 2);
      // An old page sends the very first record.
      if (edad >= 5000) expect(progreso[0]![1]).toBe(1000);
      expect(sinTiempos(medidas.slice(-2))).toEqual(yFin('guion:descargar', 'modelo-a'));
      expect(medidas.at(-2)![1]).toBeGreaterThanOrEqual(12_000);
      vi.useRealTimers();
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
    }
  });

  it('turns a failed download into "guion:error"', async () => {
    const nucleo = new NucleoDescarga(300, 'El resumen SHA-256 no coincide.');
    const medidas = await jugar(nucleo, [{ descargar: 'modelo-b' }]);
    expect(sinTiempos(medidas)).toEqual(yFin('guion:error', '{"descargar":"modelo-b"}: El resumen SHA-256 no coincide.'));
  });
});
