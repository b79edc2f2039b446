// The search panel drawn with a fake core and fake timers: when it searches, what it sends, how it shows
// answers, notices and failures, and what survives closing it.
import { act, useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Acierto, PeticionBusqueda, ResultadoBusqueda } from '../../src/core/tipos';
import type { EstadoBusqueda } from '../../src/contexto/busqueda';
import { useApp } from '../../src/contexto/ProveedorApp';
import { textosDe } from '../../src/contexto/textos';
import { PanelBuscar, type PropsPanelBuscar } from '../../src/panels/PanelBuscar';
import { FalloNucleo } from '../../src/core/fallo';
import { falloEn } from '../falsos/dibujo';
import { aciertoDePrueba, entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';
import { boton, enviarFormulario, limpiar, montarConReloj, pasar, pulsar, teclear, type Panel } from './reloj';

const es = textosDe('es');
const D1 = entradaDePrueba(1, { titulo: 'Primera obra' });
const D2 = entradaDePrueba(2, { titulo: 'Segunda obra' });

const acierto = (n: number, cambios: Partial<Acierto> = {}): Acierto =>
  aciertoDePrueba(D1.id, n, { score: 1 / n, texto: `La casa número ${n}.`, ...cambios });

const respuesta = (aciertos: Acierto[], cambios: Partial<ResultadoBusqueda> = {}): ResultadoBusqueda => ({
  aciertos,
  modo: 'lexica',
  avisos: [],
  ms: 4.25,
  ...cambios,
});

class Nucleo extends NucleoFalso {
  constructor() {
    super();
    this.entradas = [D1, D2];
    this.resultadoBusqueda = respuesta([acierto(1), acierto(2)]);
  }
  get peticiones(): PeticionBusqueda[] {
    return this.llamadas.filter((l) => l.metodo === 'buscar').map((l) => l.argumentos[0] as PeticionBusqueda);
  }
}

let app: ReturnType<typeof useApp> | null = null;
function Sonda({ inicial }: { inicial?: Partial<EstadoBusqueda> }) {
  app = useApp();
  const { setBusqueda } = app;
  useEffect(() => {
    if (inicial) setBusqueda(inicial);
  }, [setBusqueda, inicial]);
  return null;
}

afterEach(() => {
  limpiar();
  app = null;
});

const enReader: PropsPanelBuscar = { documento: D1.id, titulo: 'Primera obra', alCerrar: () => {} };

/** Draws the panel (`props` null: closed); `inicial` is put into the search state before it opens. */
async function montar(nucleo: Nucleo, props: PropsPanelBuscar | null = enReader, lengua: 'es' | 'en' = 'es', inicial?: Partial<EstadoBusqueda>) {
  const m = await montarConReloj(
    nucleo,
    (abierto) => (
      <>
        <Sonda inicial={inicial} />
        {abierto && props && <PanelBuscar {...props} />}
      </>
    ),
    lengua,
    inicial !== undefined,
  );
  return { m, redibujar: (p: PropsPanelBuscar | null) => m.redibujar(p !== null) };
}

const teclearQ = (m: Panel, texto: string) => teclear(m.uno('#q'), texto);
const enviar = (m: Panel) => enviarFormulario(m.uno('form[role=search]'));

const linea = (m: Panel) => m.raiz.querySelector('.susurro')?.textContent ?? null;

describe('searching as the user types', () => {
  it.each<['es' | 'en']>([['es'], ['en']])('sends one lexical search 280 ms after the last of three keystrokes (%s)', async (lengua) => {
    const nucleo = new Nucleo();
    const { m } = await montar(nucleo, enReader, lengua);
    for (const parcial of ['c', 'ca', 'cas']) {
      await teclearQ(m, parcial);
      await pasar(200);
    }
    expect(nucleo.peticiones).toEqual([]);
    await pasar(79);
    expect(nucleo.peticiones).toEqual([]);
    await pasar(10);
    expect(nucleo.peticiones).toEqual([{ ambito: D1.id, consulta: 'cas', modo: 'lexica', limite: 60, lengua, origen: expect.stringMatching(/^buscar-/), turno: expect.any(Number) }]);
    expect(m.todos('li .resultado')).toHaveLength(2);
    expect(linea(m)).toBe(textosDe(lengua)('resultados', { n: 2, ms: 4.25 }));
  });

  it('clears the result 280 ms after the field is emptied, without a command', async () => {
    const nucleo = new Nucleo();
    const { m } = await montar(nucleo);
    await teclearQ(m, 'casa');
    await pasar(300);
    expect(m.todos('.resultado')).toHaveLength(2);
    await teclearQ(m, '   ');
    await pasar(300);
    expect(nucleo.peticiones).toHaveLength(1);
    expect(m.todos('.resultado')).toHaveLength(0);
    expect(app!.busqueda.resultado).toBeNull();
  });

  it('in the semantic mode sends nothing while typing, and the search on Enter', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(1)], { modo: 'lexica', avisos: [{ documento: D1.id, motivo: 'sin-vectores' }] });
    const { m } = await montar(nucleo);
    await pulsar(boton(m, es('semantica')));
    await teclearQ(m, 'una idea');
    await pasar(1000);
    expect(nucleo.peticiones).toEqual([]);
    await enviar(m);
    expect(nucleo.peticiones).toEqual([{ ambito: D1.id, consulta: 'una idea', modo: 'semantica', limite: 60, lengua: 'es', origen: expect.stringMatching(/^buscar-/), turno: expect.any(Number) }]);
    expect(linea(m)).toBe(`${es('resultados', { n: 1, ms: 4.25 })} · ${es('lexica')}`);
    expect(m.uno('.aviso-busqueda').textContent).toBe(es('avisoSinVectores'));
  });
});

describe('what the user typed', () => {
  /** A core whose searches answer when the test says. */
  function conEspera() {
    const nucleo = new Nucleo();
    const pendientes: ((r: ResultadoBusqueda) => void)[] = [];
    nucleo.buscar = (p) => {
      nucleo.llamadas.push({ metodo: 'buscar', argumentos: [p] });
      return new Promise((r) => pendientes.push(r));
    };
    return { nucleo, pendientes };
  }

  it.each<[EstadoBusqueda['modo'], number]>([
    ['semantica', 0],
    ['lexica', 100],
  ])('in the %s mode, an answer never changes the field, and one for other words is dropped', async (modo, tras) => {
    const { nucleo, pendientes } = conEspera();
    const { m } = await montar(nucleo);
    if (modo !== 'lexica') await pulsar(boton(m, es(modo)));
    await teclearQ(m, 'vieja');
    await enviar(m);
    await teclearQ(m, 'nueva');
    await pasar(tras);
    await act(async () => pendientes[0]!(respuesta([acierto(1), acierto(2), acierto(3)])));
    await pasar(5);
    expect(m.uno<HTMLInputElement>('#q').value).toBe('nueva');
    expect(app!.busqueda).toMatchObject({ consulta: 'nueva', resultado: null });
    expect(m.todos('.resultado')).toHaveLength(0);
    expect(m.raiz.querySelector('[role=progressbar]')).toBeNull();
    // The next search is of the new words: Enter, or the pause after the keystroke in the lexical mode.
    if (modo !== 'lexica') await enviar(m);
    else await pasar(300);
    expect(nucleo.peticiones.map((p) => p.consulta)).toEqual(['vieja', 'nueva']);
    await act(async () => pendientes[1]!(respuesta([acierto(5)])));
    await pasar(5);
    expect(m.todos('.resultado .cita').map((c) => c.textContent)).toEqual(['Autora (1901), p. 5']);
    expect(m.uno('.susurro').getAttribute('data-consulta')).toBe('nueva');
  });

  it.each<[string, EstadoBusqueda['modo'], (m: Panel) => Promise<void>]>([
    ['Enter right after the last keystroke', 'lexica', (m) => enviar(m)],
    ['Enter after the pause, while its search of the same words runs', 'lexica', async (m) => {
      await pasar(400);
      await enviar(m);
    }],
    ['the lexical mode chosen with a query typed', 'semantica', (m) => pulsar(boton(m, es('lexica')))],
  ])('searches once, however long the answer takes: %s', async (_, modo, hacer) => {
    const { nucleo, pendientes } = conEspera();
    const { m } = await montar(nucleo);
    if (modo !== 'lexica') await pulsar(boton(m, es(modo)));
    await teclearQ(m, 'casa');
    await pasar(100);
    await hacer(m);
    await pasar(1000);
    await act(async () => pendientes[0]!(respuesta([acierto(1), acierto(2)])));
    await pasar(1000);
    expect(nucleo.peticiones.map((p) => [p.consulta, p.modo])).toEqual([['casa', 'lexica']]);
    expect(m.todos('.resultado')).toHaveLength(2);
  });
});

describe('what survives closing the panel', () => {
  it('reopening with the same lexical result sends nothing and restores the list, its offset and the current hit', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta(Array.from({ length: 30 }, (_, i) => acierto(i + 1)));
    const { m, redibujar } = await montar(nucleo);
    await teclearQ(m, 'casa');
    await pasar(300);
    m.uno('.panel-cuerpo').scrollTop = 420;
    m.uno('.panel-cuerpo').dispatchEvent(new Event('scroll'));
    await pulsar(m.todos('.resultado')[7]!);
    expect(location.hash).toBe(`#/leer/${D1.id}/8?f=f8`);
    await redibujar(null);
    expect(app!.busqueda).toMatchObject({ actual: 7, scroll: 420, consulta: 'casa' });
    await redibujar(enReader);
    await pasar(1000);
    expect(nucleo.peticiones).toHaveLength(1);
    expect(m.todos('.resultado')).toHaveLength(30);
    expect(m.uno('.panel-cuerpo').scrollTop).toBe(420);
    expect(m.todos('.resultado').map((b) => b.getAttribute('aria-current'))).toEqual(
      Array.from({ length: 30 }, (_, i) => (i === 7 ? 'true' : null)),
    );
    expect(document.activeElement).not.toBe(m.uno('#q'));
  });

  it('drops a held result of another document when the reader opens it, and keeps a library result', async () => {
    const nucleo = new Nucleo();
    const otro = respuesta([acierto(1, { documento: D2.id })]);
    await montar(nucleo, enReader, 'es', { consulta: 'casa', ambito: D2.id, resultado: otro });
    expect(app!.busqueda.ambito).toBe(D1.id);
    await pasar(300);
    expect(nucleo.peticiones.map((p) => p.ambito)).toEqual([D1.id]);
    limpiar();

    const nucleo2 = new Nucleo();
    const deBiblioteca = { consulta: 'casa', modo: 'lexica' as const, ambito: 'biblioteca' };
    const { m: m2 } = await montar(nucleo2, enReader, 'es', { consulta: 'casa', ambito: 'biblioteca', resultado: otro, respondida: deBiblioteca });
    await pasar(300);
    expect(nucleo2.peticiones).toEqual([]);
    expect(boton(m2, es('todaBiblioteca')).getAttribute('aria-pressed')).toBe('true');
    expect(m2.uno('.resultado .doc').textContent).toBe(' · Segunda obra');
  });
});

describe('a held result answers one query, mode and scope', () => {
  const deUnDocumento = { consulta: 'palabra oscuro', modo: 'lexica' as const, ambito: D1.id };
  const viejo = respuesta(Array.from({ length: 60 }, (_, i) => acierto(i + 1)));

  it.each<[string, Partial<EstadoBusqueda>]>([
    ['the library field typed into after a search of one document', { consulta: 'memoria puerta', ambito: 'biblioteca' }],
    ['the same words, asked of the library', { consulta: 'palabra oscuro', ambito: 'biblioteca' }],
    ['the same words in another mode', { consulta: 'palabra oscuro', modo: 'semantica', ambito: 'biblioteca' }],
  ])('from the library screen: %s searches the library and never shows the old hits', async (_, cambios) => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(1, { documento: D2.id })]);
    const { m } = await montar(nucleo, { ambitoFijo: 'biblioteca', alCerrar: () => {} }, 'es', {
      resultado: viejo,
      respondida: deUnDocumento,
      ...cambios,
    });
    // Semantic and hybrid searches run at once, lexical ones after the pause: the old hits never show.
    expect(m.todos('.resultado')).toHaveLength(cambios.modo === 'semantica' ? 1 : 0);
    await pasar(300);
    const consulta = cambios.consulta!;
    expect(nucleo.peticiones).toEqual([{ ambito: 'biblioteca', consulta, modo: cambios.modo ?? 'lexica', limite: 60, lengua: 'es', origen: expect.stringMatching(/^buscar-/), turno: expect.any(Number) }]);
    expect(linea(m)).toMatch(new RegExp(`^${es('resultados', { n: 1, ms: 4.25 })}`));
    expect(app!.busqueda.respondida).toEqual({ consulta, modo: cambios.modo ?? 'lexica', ambito: 'biblioteca' });
  });

  it('shows a held result of the same question without searching again', async () => {
    const nucleo = new Nucleo();
    const { m } = await montar(nucleo, enReader, 'es', { consulta: 'palabra oscuro', ambito: D1.id, resultado: viejo, respondida: deUnDocumento });
    await pasar(1000);
    expect(nucleo.peticiones).toEqual([]);
    expect(m.todos('.resultado')).toHaveLength(60);
  });
});

describe('notices and hits', () => {
  it('shows the missing-model notice for one document until the mode is lexical', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(1)], { avisos: [{ documento: D1.id, motivo: 'sin-modelo' }] });
    const { m } = await montar(nucleo);
    await pulsar(boton(m, es('semantica')));
    await teclearQ(m, 'idea');
    await enviar(m);
    expect(m.uno('.aviso-busqueda').textContent).toBe(es('avisoSinModelo'));
    await pulsar(boton(m, es('lexica')));
    expect(m.raiz.querySelector('.aviso-busqueda')).toBeNull();
  });

  it('counts the notices of a library search', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(1)], {
      modo: 'hibrida',
      avisos: ['a', 'b', 'c'].map((documento) => ({ documento, motivo: 'sin-vectores' })),
    });
    const { m } = await montar(nucleo, { ambitoFijo: 'biblioteca', alCerrar: () => {} });
    expect(document.activeElement).toBe(m.uno('#q'));
    expect(m.uno('label[for=q]').textContent).toBe(es('buscarBiblioteca'));
    await pulsar(boton(m, es('hibrida')));
    await teclearQ(m, 'x');
    await enviar(m);
    expect(nucleo.peticiones[0]!.ambito).toBe('biblioteca');
    expect(m.uno('.aviso-busqueda').textContent).toBe(es('avisoLexicaSinVectores', { n: 3 }));
    expect(m.raiz.querySelector('.segmentado + .segmentado')).toBeNull();
  });

  it('shows one seal per route, blue for vectors', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(1, { via: ['lexical', 'vector'] })]);
    const { m } = await montar(nucleo);
    await teclearQ(m, 'casa');
    await pasar(300);
    const sellos = m.todos('.resultado .via .sello');
    expect(sellos.map((s) => [s.className, s.textContent])).toEqual([
      ['sello', es('lexica')],
      ['sello azul', es('semantica')],
    ]);
  });

  const TEXTO = '## Capítulo\n\n  La **guerra** y la *paz* del producto a*b en guerra.';
  it.each<[string, EstadoBusqueda['modo'], string[]]>([
    ['marks the terms of a lexical result', 'lexica', ['guerra', 'guerra']],
    ['marks nothing in a semantic result', 'semantica', []],
  ])('%s, cleaned of its markup', async (_, modo, marcas) => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(1, { texto: TEXTO, contexto: 'Capítulo 1' })], { modo });
    const { m } = await montar(nucleo);
    if (modo !== 'lexica') await pulsar(boton(m, es(modo)));
    await teclearQ(m, 'guerra');
    await enviar(m);
    const p = m.uno('.resultado .fragmento');
    expect(p.textContent).toBe('Capítulo La guerra y la paz del producto a*b en guerra.');
    expect([...p.querySelectorAll('mark')].map((x) => x.textContent)).toEqual(marcas);
    expect(m.uno('.resultado .contexto').textContent).toBe('Capítulo 1');
  });

  it('opens a hit of a recording at its start', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(3, { anchor: { type: 'time', t0: 61.5, t1: 70 } })]);
    const { m } = await montar(nucleo);
    await teclearQ(m, 'casa');
    await pasar(300);
    await pulsar(m.uno('.resultado'));
    expect(location.hash).toBe(`#/leer/${D1.id}/3?f=f3&t=61.5`);
    expect(app!.busqueda.actual).toBe(0);
  });

  it('shows the empty drawing and the query when nothing matches', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([]);
    const { m } = await montar(nucleo);
    await teclearQ(m, 'zzz');
    await pasar(300);
    expect(m.uno('.vacio p').textContent).toBe(es('sinResultados', { q: 'zzz' }));
    expect(m.raiz.querySelector('ol.resultados')).toBeNull();
  });

  // The document's search failed: its notice says why, and "nothing matches" would not be true, nor a count
  // of results. A library search that failed in one of two documents searched the other, and says both; one
  // that failed in every document it named says that the search could not be made, naming them.
  const biblioteca: PropsPanelBuscar = { ambitoFijo: 'biblioteca', alCerrar: () => {} };
  it.each<[string, PropsPanelBuscar, number, string, string[], boolean]>([
    ['one document', enReader, 1, 'El documento no se pudo leer.', [], false],
    ['the library, one of two', biblioteca, 2, 'En «Primera obra» la búsqueda falló: el documento no se pudo leer.', [es('sinResultados', { q: 'zzz' })], true],
    ['the library, its only one', biblioteca, 1, 'No se pudo hacer la búsqueda en «Primera obra»: el documento no se pudo leer.', [], false],
  ])('shows a document that could not be searched, without the empty drawing for %s', async (_, props, documentos, aviso, vacio, cuenta) => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([], {
      avisos: [{ documento: D1.id, motivo: 'no such module: fts5', codigo: 'documento_ilegible' }],
      documentos,
    });
    const { m } = await montar(nucleo, props);
    await teclearQ(m, 'zzz');
    await enviar(m);
    expect(m.uno('.aviso-busqueda').textContent).toBe(aviso);
    expect(m.todos('.vacio p').map((p) => p.textContent)).toEqual(vacio);
    expect(m.raiz.querySelector('.panel-cuerpo .susurro') !== null).toBe(cuenta);
  });
});

describe('opening a hit', () => {
  it.each<[string, boolean, number]>([
    ['stays beside the text in a wide window', false, 0],
    ['steps aside in a narrow window, where it covers the text', true, 1],
  ])('%s', async (_, estrecha, cierres) => {
    if (estrecha) (globalThis as { __medios?: Map<string, boolean> }).__medios!.set('(max-width: 860px)', true);
    const nucleo = new Nucleo();
    let cerrado = 0;
    const { m } = await montar(nucleo, { ...enReader, alCerrar: () => void cerrado++ });
    await teclearQ(m, 'casa');
    await pasar(300);
    await pulsar(m.todos('.resultado')[1]!);
    expect(location.hash).toBe(`#/leer/${D1.id}/2?f=f2`);
    expect(cerrado).toBe(cierres);
    expect(app!.busqueda.actual).toBe(1);
  });
});

describe('scope', () => {
  it('choosing the whole library with a blank query leaves the document pressed', async () => {
    const nucleo = new Nucleo();
    const { m } = await montar(nucleo);
    await pulsar(boton(m, es('todaBiblioteca')));
    expect(nucleo.peticiones).toEqual([]);
    expect(boton(m, es('esteDocumento')).getAttribute('aria-pressed')).toBe('true');
    expect(m.uno('label[for=q]').textContent).toBe(es('buscarEn', { titulo: 'Primera obra' }));
  });

  it('searches the library at once and then shows each hit with its title', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = respuesta([acierto(1, { documento: D2.id }), acierto(2, { documento: 'gone' })]);
    const { m } = await montar(nucleo);
    await teclearQ(m, 'casa');
    await pasar(300);
    await pulsar(boton(m, es('todaBiblioteca')));
    await pasar(1000);
    expect(nucleo.peticiones.map((p) => p.ambito)).toEqual([D1.id, 'biblioteca']);
    expect(m.todos('.resultado .doc').map((d) => d.textContent)).toEqual([' · Segunda obra', ' · ']);
    expect(boton(m, es('todaBiblioteca')).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('failures and late answers', () => {
  it('holds the answer of a search that ends after the panel closed', async () => {
    const nucleo = new Nucleo();
    let contestar: (r: ResultadoBusqueda) => void = () => {};
    nucleo.buscar = (p) => {
      nucleo.llamadas.push({ metodo: 'buscar', argumentos: [p] });
      return new Promise((r) => (contestar = r));
    };
    const { m, redibujar } = await montar(nucleo);
    await teclearQ(m, 'casa');
    await enviar(m);
    await redibujar(null);
    await act(async () => contestar(respuesta([acierto(9)])));
    await pasar(5);
    expect(app!.busqueda).toMatchObject({ consulta: 'casa', actual: -1 });
    expect(app!.busqueda.resultado?.aciertos.map((a) => a.fragment_id)).toEqual(['f9']);
    await redibujar(enReader);
    await pasar(1000);
    expect(nucleo.peticiones).toHaveLength(1);
    expect(m.todos('.resultado .cita').map((c) => c.textContent)).toEqual(['Autora (1901), p. 9']);
  });

  it('shows a failure in words, with its own text under them only when they cannot say it, and keeps the held result', async () => {
    const nucleo = new Nucleo();
    const { m } = await montar(nucleo);
    await teclearQ(m, 'casa');
    await pasar(300);
    const mensaje = 'invalid args `p` for command `buscar`: missing field `modo`';
    nucleo.fallos.buscar = new FalloNucleo(mensaje, 'datos_no_validos');
    await enviar(m);
    expect(falloEn(m.uno('[role=alert]'))).toEqual(['Los datos recibidos no son válidos.', null]);
    // A failure without a code is an unexpected error, never its text alone.
    nucleo.fallos.buscar = 'database is locked';
    await enviar(m);
    expect(falloEn(m.uno('[role=alert]'))).toEqual(['Ocurrió un error inesperado.', 'database is locked']);
    expect(m.uno('[role=alert]').className).toBe('aviso-busqueda');
    expect(m.todos('.resultado')).toHaveLength(2);
    expect(m.raiz.querySelector('[role=progressbar]')).toBeNull();
  });

  it('drops an answer that arrives after a newer search was started', async () => {
    const nucleo = new Nucleo();
    const pendientes: ((r: ResultadoBusqueda) => void)[] = [];
    nucleo.buscar = (p) => {
      nucleo.llamadas.push({ metodo: 'buscar', argumentos: [p] });
      return new Promise((r) => pendientes.push(r));
    };
    const { m } = await montar(nucleo);
    await teclearQ(m, 'vieja');
    await pasar(300);
    await teclearQ(m, 'nueva');
    await pasar(300);
    expect(nucleo.peticiones.map((p) => p.consulta)).toEqual(['vieja', 'nueva']);
    await act(async () => pendientes[1]!(respuesta([acierto(5)])));
    await pasar(5);
    expect(m.raiz.querySelector('[role=progressbar]')).toBeNull();
    await act(async () => pendientes[0]!(respuesta([acierto(1), acierto(2), acierto(3)])));
    await pasar(5);
    expect(m.todos('.resultado .cita').map((c) => c.textContent)).toEqual(['Autora (1901), p. 5']);
    expect(app!.busqueda.consulta).toBe('nueva');
  });
});
