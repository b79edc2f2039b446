import { act, type ReactNode } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Fragment, ResumenDocumento, Unit } from '../../src/core/tipos';
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import { ESPERA_RECHAZO, Medio, type PropsMedio } from '../../src/reader/Medio';
import { palabrasTemporizadas, turnoActivo } from '../../src/reader/tiempos';
import { Nerith } from '../../src/reader/Nerith';
import { asentar, dibujo, quitarDibujos } from '../falsos/dibujo';
import { entradaDePrueba, fragmentoDePrueba, NucleoFalso, resumenDePrueba, unidadDePrueba } from '../falsos/nucleo-falso';

// ----- A media element without a media back end: time, duration and playing held per element. -----

interface EstadoMedio {
  tiempo: number;
  duracion: number;
  pausado: boolean;
  /** play() rejects, as a web view does before any user gesture. */
  rechaza: boolean;
}
const estados = new WeakMap<HTMLMediaElement, EstadoMedio>();
function estadoDe(el: HTMLMediaElement): EstadoMedio {
  let s = estados.get(el);
  if (!s) {
    s = { tiempo: 0, duracion: NaN, pausado: true, rechaza: false };
    estados.set(el, s);
  }
  return s;
}
const PROPIAS = ['currentTime', 'duration', 'paused', 'play', 'pause'] as const;
const originales = new Map<string, PropertyDescriptor | undefined>();

beforeAll(() => {
  const proto = HTMLMediaElement.prototype;
  for (const p of PROPIAS) originales.set(p, Object.getOwnPropertyDescriptor(proto, p));
  Object.defineProperty(proto, 'currentTime', {
    configurable: true,
    get(this: HTMLMediaElement) {
      return estadoDe(this).tiempo;
    },
    set(this: HTMLMediaElement, v: number) {
      estadoDe(this).tiempo = v;
    },
  });
  Object.defineProperty(proto, 'duration', {
    configurable: true,
    get(this: HTMLMediaElement) {
      return estadoDe(this).duracion;
    },
  });
  Object.defineProperty(proto, 'paused', {
    configurable: true,
    get(this: HTMLMediaElement) {
      return estadoDe(this).pausado;
    },
  });
  Object.defineProperty(proto, 'play', {
    configurable: true,
    value: function (this: HTMLMediaElement) {
      const s = estadoDe(this);
      if (s.rechaza) return Promise.reject(new DOMException('no gesture', 'NotAllowedError'));
      s.pausado = false;
      this.dispatchEvent(new Event('play'));
      return Promise.resolve();
    },
  });
  Object.defineProperty(proto, 'pause', {
    configurable: true,
    value: function (this: HTMLMediaElement) {
      estadoDe(this).pausado = true;
      this.dispatchEvent(new Event('pause'));
    },
  });
});

afterAll(() => {
  const proto = HTMLMediaElement.prototype;
  for (const [p, d] of originales) {
    if (d) Object.defineProperty(proto, p, d);
    else delete (proto as unknown as Record<string, unknown>)[p];
  }
});

// ----- A recording -----

const ID = 'a'.repeat(64);
const DOC = 'doc-grab';

/** Three turns of 10 s each from 0 to 30 s; the second carries word timings for its first three words only. */
function turnos(): Unit[] {
  const base = { document: DOC, image: null, printed: null };
  return [
    unidadDePrueba(DOC, 1, { ...base, text: 'Buenos días a todos.', t0: 0, t1: 10, anchor: { type: 'time', t0: 0, t1: 10, speaker: 'Ana' } }),
    unidadDePrueba(DOC, 2, {
      ...base,
      text: 'El río  baja\ncrecido hoy',
      t0: 10,
      t1: 20,
      anchor: { type: 'time', t0: 10, t1: 20 },
      words: { t0: 10, cs: [0, 100, 100, 150, 300, 200] },
    }),
    unidadDePrueba(DOC, 3, { ...base, text: 'Y se acabó.', t0: 20, t1: 30, anchor: { type: 'time', t0: 20, t1: 30, speaker: 'Luis' } }),
  ];
}

function resumenDe(unidades: Unit[], cambios: { duration?: number | null; medio?: ResumenDocumento['medio']; kind?: string } = {}): ResumenDocumento {
  const r = resumenDePrueba(entradaDePrueba(1, { id: ID, tipo: cambios.kind ?? 'audio' }), unidades);
  r.folios = unidades.map(() => null);
  r.document.duration = cambios.duration === undefined ? 30 : cambios.duration;
  r.medio = cambios.medio === undefined ? { ref: 'blob:media/grabacion.wav', mime: 'audio/wav' } : cambios.medio;
  return r;
}

afterEach(() => {
  quitarDibujos();
  vi.restoreAllMocks();
  history.replaceState(null, '', '#/');
});

/** Draws `nodo` inside the application provider over `nucleo`, in Spanish. */
function dibujarEn(nucleo: NucleoFalso, nodo: ReactNode): HTMLElement {
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
  const d = dibujo();
  d.pintar(<ProveedorApp nucleo={nucleo}>{nodo}</ProveedorApp>);
  return d.raiz;
}

const unCuadro = () => act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())));

interface Prueba {
  nucleo: NucleoFalso;
  c: HTMLElement;
  dibujar: (cambios?: Partial<PropsMedio>) => Promise<void>;
  alCitar: ReturnType<typeof vi.fn>;
}

async function montarMedio(
  props: Partial<PropsMedio> = {},
  opciones: { unidades?: Unit[]; fragmentos?: Fragment[]; resumen?: ResumenDocumento } = {},
): Promise<Prueba> {
  const nucleo = new NucleoFalso();
  const unidades = opciones.unidades ?? turnos();
  nucleo.entradas = [entradaDePrueba(1, { id: ID, tipo: 'audio' })];
  nucleo.unidadesDe.set(ID, unidades);
  if (opciones.fragmentos) {
    const fragmentos = opciones.fragmentos;
    vi.spyOn(nucleo, 'fragmentos').mockImplementation(async () => structuredClone(fragmentos));
  }
  const alCitar = vi.fn();
  const resumen = opciones.resumen ?? resumenDe(unidades);
  let actuales: PropsMedio = { id: ID, resumen, consulta: '', alCitar, ...props };
  const dibujar = async (cambios: Partial<PropsMedio> = {}) => {
    actuales = { ...actuales, ...cambios };
    dibujarEn(nucleo, <Medio {...actuales} />);
    await asentar(4);
  };
  await dibujar();
  return { nucleo, c: dibujo().raiz, dibujar, alCitar };
}

const reloj = (c: HTMLElement) => c.querySelector('.reloj')?.textContent;
const medio = (c: HTMLElement) => c.querySelector<HTMLMediaElement>('audio, video');
const rango = (c: HTMLElement) => c.querySelector<HTMLInputElement>('.pista input[type="range"]')!;
const turno = (c: HTMLElement, i: number) => c.querySelector<HTMLElement>(`.turno[data-ord="${i}"]`)!;
const activos = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>('.turno.activo')].map((t) => t.dataset.unidad);
const botonReproducir = (c: HTMLElement) => c.querySelector<HTMLButtonElement>('.controles button.icono')!;
const clic = (e: Element) => act(() => void e.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const metadatos = (el: HTMLMediaElement, duracion: number) =>
  act(() => {
    estadoDe(el).duracion = duracion;
    el.dispatchEvent(new Event('loadedmetadata'));
  });

describe('palabrasTemporizadas', () => {
  const u = (text: string, words: unknown, t0: number | null = 5): Pick<Unit, 'text' | 't0' | 'words'> => ({ text, t0, words: words as Unit['words'] });
  it.each([
    ['pairs from words.t0, white-space runs split once', u('a  b\nc', { t0: 2, cs: [0, 50, 50, 25, 100, 10] }), [['a', 2, 2.5], ['b', 2.5, 2.75], ['c', 3, 3.1]]],
    ['the unit t0 as base without words.t0', u('a b', { cs: [10, 20, 30, 40] }), [['a', 5.1, 5.3], ['b', 5.3, 5.7]]],
    ['0 as base without either', u('a', { cs: [100, 100] }, null), [['a', 1, 2]]],
    ['fewer pairs than words: the rest untimed', u('uno dos tres', { cs: [0, 10] }), [['uno', 5, 5.1], ['dos', NaN, NaN], ['tres', NaN, NaN]]],
    ['an odd last number is no pair', u('uno dos', { cs: [0, 10, 20] }), [['uno', 5, 5.1], ['dos', NaN, NaN]]],
    ['no cs: no timed words', u('uno dos', { t0: 1 }), []],
    ['an empty cs: no timed words', u('uno dos', { cs: [] }), []],
    ['words that are no object: none', u('uno', [0, 10]), []],
  ])('%s', (_, unidad, esperadas) => {
    expect(palabrasTemporizadas(unidad).map((p) => [p.texto, p.t0, p.t1])).toEqual(esperadas);
  });
});

describe('turnoActivo and the medium reference', () => {
  const us = [
    { t0: 0, t1: 10 },
    { t0: null, t1: null },
    { t0: 10, t1: 20 },
  ];
  it.each([
    [0, 0],
    [9.99, 0],
    [10, 2], // exactly t1 of the first belongs to the next
    [19.99, 2],
    [20, -1],
    [-1, -1],
  ])('at %s s the active turn is %s', (t, i) => {
    expect(turnoActivo(us, t)).toBe(i);
  });
});

describe('the starting point', () => {
  it('starts the clock at a route time and moves the element there once its metadata arrives', async () => {
    const { c } = await montarMedio({ tInicial: 95.5 }, { resumen: resumenDe(turnos(), { duration: 3725 }) });
    expect(reloj(c)).toBe('1:35 / 1:02:05');
    const el = medio(c)!;
    estadoDe(el).tiempo = 0; // a fresh element knows no position before its metadata
    metadatos(el, 3725.4);
    expect(el.currentTime).toBe(95.5);
    expect(reloj(c)).toBe('1:35 / 1:02:05');
  });

  it('starts at the time anchor of the highlighted fragment when the route has no time', async () => {
    const us = turnos();
    const f = fragmentoDePrueba(DOC, us[1]!, 7, { id: 'f-tiempo', anchor: { type: 'time', t0: 12, t1: 14 } });
    const { c } = await montarMedio({ destacado: 'f-tiempo' }, { unidades: us, fragmentos: [f] });
    expect(reloj(c)).toBe('0:12 / 0:30');
    expect(medio(c)!.currentTime).toBe(12);
    expect(estadoDe(medio(c)!).pausado).toBe(true); // seeking there does not play
    expect(activos(c)).toEqual(['u2']);
    expect(turno(c, 1).classList.contains('destacado')).toBe(true);
  });

  it('starts at 0:00 for a highlighted fragment without a time anchor, but scrolls to its turn', async () => {
    const us = turnos();
    const f = fragmentoDePrueba(DOC, us[2]!, 3, { id: 'f-texto' });
    const scrollTo = vi.fn();
    Object.defineProperty(HTMLElement.prototype, 'scrollTo', { configurable: true, writable: true, value: scrollTo });
    try {
      const { c } = await montarMedio({ destacado: 'f-texto' }, { unidades: us, fragmentos: [f] });
      expect(reloj(c)).toBe('0:00 / 0:30');
      expect(turno(c, 2).className).toBe('turno pasaje destacado');
      expect(turno(c, 2).dataset.fragmento).toBe('f-texto');
      const llamada = scrollTo.mock.calls.find(([o]) => (o as ScrollToOptions).behavior === 'auto');
      expect(llamada, 'scrolled at once to the highlighted turn').toBeDefined();
      expect(scrollTo.mock.contexts).toContain(c.querySelector('.transcripcion'));
    } finally {
      delete (HTMLElement.prototype as unknown as Record<string, unknown>).scrollTo;
    }
  });

  it('moves the clock for a new route time without remounting the player', async () => {
    const { c, dibujar } = await montarMedio({ tInicial: 5 });
    const el = medio(c);
    await dibujar({ tInicial: 25 });
    expect(medio(c)).toBe(el);
    expect(el!.currentTime).toBe(25);
    expect(activos(c)).toEqual(['u3']);
  });

  // A hit of the recording opened again after the medium moved on: the same route time, asked anew.
  it('goes back to the route time at every new ask for it, the same time too', async () => {
    const { c, dibujar } = await montarMedio({ tInicial: 25, pedido: {} });
    const el = medio(c)!;
    el.currentTime = 40;
    await dibujar({ pedido: {} });
    expect([el.currentTime, activos(c)]).toEqual([25, ['u3']]);
    el.currentTime = 40;
    await dibujar({});
    expect(el.currentTime).toBe(40); // a drawing that asks nothing leaves it where it is
  });
});

describe('the transcript follows the clock', () => {
  it('marks the active turn and its spoken words from the element while playing', async () => {
    const { c } = await montarMedio();
    const el = medio(c)!;
    expect(turno(c, 0).querySelector('.hablante')?.textContent).toBe('Ana');
    expect(turno(c, 1).querySelector('.hablante')).toBeNull();
    expect([...turno(c, 1).querySelectorAll('.palabra')].map((p) => p.textContent)).toEqual(['El', 'río', 'baja', 'crecido', 'hoy']);

    clic(botonReproducir(c));
    expect(estadoDe(el).pausado).toBe(false);
    expect(botonReproducir(c).getAttribute('aria-label')).toBe('Pausar');
    estadoDe(el).tiempo = 11.2;
    await unCuadro();
    await unCuadro();
    expect(reloj(c)).toBe('0:11 / 0:30');
    expect(activos(c)).toEqual(['u2']);
    const clases = () => [...turno(c, 1).querySelectorAll('.palabra')].map((p) => p.className);
    // "El" spans 10-11 s, "río" 11-12.5 s, "baja" 13-15 s; the last two have no pair.
    expect(clases()).toEqual(['palabra dicha', 'palabra ahora', 'palabra', 'palabra', 'palabra']);
    estadoDe(el).tiempo = 20; // exactly the second turn's end: the third is heard
    await unCuadro();
    await unCuadro();
    expect(activos(c)).toEqual(['u3']);
    expect(turno(c, 1).querySelectorAll('.palabra.dicha, .palabra.ahora')).toHaveLength(0);

    clic(botonReproducir(c));
    expect(estadoDe(el).pausado).toBe(true);
    estadoDe(el).tiempo = 2;
    await unCuadro();
    await unCuadro();
    expect(reloj(c)).toBe('0:20 / 0:30'); // paused: the clock no longer reads the element
  });

  it('seeks and plays from a turn time or a timed word; untimed words do nothing', async () => {
    const { c } = await montarMedio();
    const el = medio(c)!;
    const tiempo = turno(c, 2).querySelector<HTMLButtonElement>('.tiempo')!;
    expect(tiempo.textContent).toBe('0:20');
    expect(tiempo.getAttribute('aria-label')).toBe('Ir a 0:20');
    clic(tiempo);
    expect(el.currentTime).toBe(20);
    expect(estadoDe(el).pausado).toBe(false);
    expect(activos(c)).toEqual(['u3']);

    const palabras = turno(c, 1).querySelectorAll<HTMLElement>('.palabra');
    clic(palabras[2]!);
    expect(el.currentTime).toBe(13);
    expect(reloj(c)).toBe('0:13 / 0:30');
    clic(palabras[3]!); // no pair of its own: untimed
    expect(el.currentTime).toBe(13);
  });

  it('ignores a refusal to play and still moves the clock', async () => {
    const { c } = await montarMedio();
    const el = medio(c)!;
    estadoDe(el).rechaza = true;
    clic(turno(c, 1).querySelector('.tiempo')!);
    await asentar(4);
    expect(reloj(c)).toBe('0:10 / 0:30');
    expect(el.currentTime).toBe(10);
    expect(botonReproducir(c).getAttribute('aria-label')).toBe('Reproducir');
  });

  it('scrolls smoothly to the active turn only when it leaves the visible band, and not when following is off', async () => {
    const scrollTo = vi.fn();
    Object.defineProperty(HTMLElement.prototype, 'scrollTo', { configurable: true, writable: true, value: scrollTo });
    // The transcript shows 0..300 px; turn i sits at 50 + 200·i px, 100 px high.
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('transcripcion')) return new DOMRect(0, 0, 600, 300);
      const i = Number(this.dataset.ord ?? 0);
      return new DOMRect(0, 50 + 200 * i, 600, 100);
    });
    try {
      const { c } = await montarMedio();
      const suaves = () => scrollTo.mock.calls.filter(([o]) => (o as ScrollToOptions).behavior === 'smooth').length;
      expect(suaves()).toBe(0); // the first turn lies well inside
      const el = medio(c)!;
      clic(turno(c, 1).querySelector('.tiempo')!); // 250..350: below the bottom less 40
      await unCuadro();
      expect(suaves()).toBe(1);
      const casilla = c.querySelector<HTMLInputElement>('.casilla input[type="checkbox"]')!;
      expect(casilla.checked).toBe(true);
      clic(casilla);
      expect(casilla.checked).toBe(false);
      estadoDe(el).tiempo = 25;
      await unCuadro();
      await unCuadro();
      expect(activos(c)).toEqual(['u3']);
      expect(suaves()).toBe(1);
      clic(casilla); // switched on again: the active turn is brought into view
      expect(suaves()).toBe(2);
    } finally {
      rect.mockRestore();
      delete (HTMLElement.prototype as unknown as Record<string, unknown>).scrollTo;
    }
  });
});

describe('the controls', () => {
  it('draws the track from the duration: ticks at unit starts, the elapsed bar and the range', async () => {
    const { c } = await montarMedio({ tInicial: 15 });
    expect([...c.querySelectorAll<HTMLElement>('.marca-unidad')].map((m) => m.style.left)).toEqual(['0%', `${100 / 3}%`, `${200 / 3}%`]);
    expect(c.querySelector<HTMLElement>('.hecho')!.style.width).toBe('50%');
    const r = rango(c);
    expect([r.min, r.max, r.step, r.value]).toEqual(['0', '30', '0.1', '15']);
    expect(r.getAttribute('aria-label')).toBe('Posición 0:15 de 0:30');
    expect(r.getAttribute('aria-valuetext')).toBe('0:15');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(r, '24.5');
      r.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(medio(c)!.currentTime).toBe(24.5);
    expect(estadoDe(medio(c)!).pausado).toBe(true); // moving the range does not play
    expect(reloj(c)).toBe('0:24 / 0:30');
  });

  it('with no duration and no metadata: a range of 0 to 1, no ticks, no elapsed bar', async () => {
    const us = turnos();
    const { c } = await montarMedio({ tInicial: 7 }, { unidades: us, resumen: resumenDe(us, { duration: 0 }) });
    expect([rango(c).min, rango(c).max]).toEqual(['0', '1']);
    expect(c.querySelectorAll('.marca-unidad')).toHaveLength(0);
    expect(c.querySelector<HTMLElement>('.hecho')!.style.width).toBe('0%');
    expect(reloj(c)).toBe('0:07 / 0:00');
    metadatos(medio(c)!, NaN); // metadata without a length keeps the previous one
    expect(reloj(c)).toBe('0:07 / 0:00');
    metadatos(medio(c)!, 59.9);
    expect(reloj(c)).toBe('0:07 / 0:59');
    expect(c.querySelectorAll('.marca-unidad')).toHaveLength(3);
  });

  // Without slashes the view still reads the address as https://medios.example.org/g.mp3.
  it.each(['https://medios.example.org/g.mp3', 'https:medios.example.org/g.mp3'])('loads the remote medium %s only after consent; the play button waits for it', async (ref) => {
    const us = turnos();
    const { c, nucleo } = await montarMedio({}, { unidades: us, resumen: resumenDe(us, { medio: { ref, mime: 'audio/mpeg' } }) });
    expect(medio(c)).toBeNull();
    expect(botonReproducir(c).disabled).toBe(true);
    expect(c.querySelector('.medio p')!.textContent).toContain('medios.example.org');
    const cargar = c.querySelector<HTMLButtonElement>('.medio p button')!;
    expect(cargar.textContent).toBe('Cargar desde medios.example.org');
    clic(cargar);
    expect(medio(c)!.getAttribute('src')).toBe(ref);
    expect(botonReproducir(c).disabled).toBe(false);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'unidades').map((l) => l.argumentos)).toEqual([[ID, 1, 3]]);
  });

  // The page's security policy never loads a plain-web medium: it counts as none, with no consent offered.
  it.each(['http://medios.example.org/g.mp3', 'Http:medios.example.org/g.mp3'])('treats the plain-web medium %s as no medium', async (ref) => {
    const us = turnos();
    const { c } = await montarMedio({}, { unidades: us, resumen: resumenDe(us, { medio: { ref, mime: 'audio/mpeg' } }) });
    expect(medio(c)).toBeNull();
    expect(c.querySelectorAll('.medio p button')).toHaveLength(0);
    expect(c.querySelector('.medio .apagado')?.textContent).toBe('Este documento no incluye la grabación.');
    expect(botonReproducir(c).disabled).toBe(true);
  });

  it('says the recording is not included without a medium, and the transcript still moves the clock', async () => {
    const us = turnos();
    const { c } = await montarMedio({}, { unidades: us, resumen: resumenDe(us, { medio: null }) });
    expect(c.querySelector('.medio .apagado')?.textContent).toBe('Este documento no incluye la grabación.');
    expect(botonReproducir(c).disabled).toBe(true);
    expect(c.querySelector('.medio')!.getAttribute('aria-label')).toBe('Audio');
    clic(turno(c, 2).querySelector('.tiempo')!);
    expect(reloj(c)).toBe('0:20 / 0:30');
    expect(activos(c)).toEqual(['u3']);
  });

  it('plays a video inline, toggled by a click on the picture', async () => {
    const us = turnos();
    const { c } = await montarMedio({}, { unidades: us, resumen: resumenDe(us, { kind: 'video', medio: { ref: 'blob:v.webm', mime: 'video/webm' } }) });
    const v = c.querySelector('video')!;
    expect(c.querySelector('.medio')!.getAttribute('aria-label')).toBe('Vídeo');
    expect(v.hasAttribute('playsinline')).toBe(true);
    expect(v.getAttribute('preload')).toBe('metadata');
    expect(v.getAttribute('src')).toBe(`tolm://localhost/${encodeURIComponent(`${ID}/${encodeURIComponent('v.webm')}`)}`);
    clic(v);
    expect(estadoDe(v).pausado).toBe(false);
    clic(v);
    expect(estadoDe(v).pausado).toBe(true);
  });

  it.each([
    ['an error event', true],
    ['the element state alone', false],
  ])('falls back once to a blob address when the media back end refuses the program address, told by %s', async (_, conSuceso) => {
    const blob = new Blob(['RIFF'], { type: 'audio/wav' });
    const pedir = vi.fn(async (_: string) => ({ ok: true, status: 200, blob: async () => blob }));
    vi.stubGlobal('fetch', pedir);
    // jsdom has no object addresses.
    const crear = vi.fn((_: Blob) => 'blob:nerith://main/1234');
    const revocar = vi.fn((_: string) => {});
    Object.assign(URL, { createObjectURL: crear, revokeObjectURL: revocar });
    try {
      const { c } = await montarMedio();
      const el = medio(c)!;
      const direccion = el.getAttribute('src')!;
      expect(direccion).toMatch(/^tolm:/);
      // The web view may tell the refusal only by the element's state, without an error event.
      if (conSuceso) act(() => void el.dispatchEvent(new Event('error')));
      else Object.defineProperty(el, 'networkState', { configurable: true, value: HTMLMediaElement.NETWORK_NO_SOURCE });
      await act(async () => new Promise<void>((r) => setTimeout(r, conSuceso ? 0 : 2 * ESPERA_RECHAZO)));
      await asentar(4);
      expect(pedir).toHaveBeenCalledWith(direccion);
      expect(crear).toHaveBeenCalledTimes(1);
      expect(medio(c)!.getAttribute('src')).toBe('blob:nerith://main/1234');
      act(() => void medio(c)!.dispatchEvent(new Event('error'))); // the blob fails too: no second fetch
      await asentar(4);
      expect(pedir).toHaveBeenCalledTimes(1);
      quitarDibujos();
      expect(revocar).toHaveBeenCalledWith('blob:nerith://main/1234');
    } finally {
      vi.unstubAllGlobals();
      delete (URL as unknown as Record<string, unknown>).createObjectURL;
      delete (URL as unknown as Record<string, unknown>).revokeObjectURL;
    }
  });
});

describe('turns and passages', () => {
  it('gives each turn its first passage, cites it, and marks the query in its words', async () => {
    const us = turnos();
    const fs = [
      fragmentoDePrueba(DOC, us[1]!, 1, { id: 'p-a' }),
      fragmentoDePrueba(DOC, us[1]!, 2, { id: 'p-b' }),
      fragmentoDePrueba(DOC, us[0]!, 3, { id: 'p-c' }),
    ];
    const { c, alCitar } = await montarMedio({ consulta: 'rio todos' }, { unidades: us, fragmentos: fs });
    expect([0, 1, 2].map((i) => turno(c, i).dataset.fragmento)).toEqual(['p-c', 'p-a', undefined]);
    expect(turno(c, 2).querySelector('.citar-pasaje')).toBeNull();
    clic(turno(c, 1).querySelector('.citar-pasaje')!);
    expect(alCitar).toHaveBeenCalledWith(expect.objectContaining({ id: 'p-a' }));
    expect([...turno(c, 1).querySelectorAll('mark .palabra')].map((p) => p.textContent)).toEqual(['río']);
    // A turn without timed words keeps its text whole.
    expect(turno(c, 0).querySelector('p')!.textContent).toBe('Buenos días a todos.');
    expect(c.querySelector('article')!.getAttribute('lang')).toBe('es');
    expect(c.querySelector('.transcripcion h2')!.textContent).toBe('Transcripción');
  });

  it('leaves the transcript empty when the units cannot be read', async () => {
    const nucleo = new NucleoFalso();
    nucleo.fallos.unidades = 'no';
    nucleo.entradas = [entradaDePrueba(1, { id: ID })];
    const c = dibujarEn(nucleo, <Medio id={ID} resumen={resumenDe(turnos())} consulta="" alCitar={() => {}} />);
    await asentar(4);
    expect(c.querySelectorAll('.turno')).toHaveLength(0);
    expect(reloj(c)).toBe('0:00 / 0:30');
  });
});

describe('the reader with a recording', () => {
  it('shows the player instead of the desk, with every unit asked for at once', async () => {
    const nucleo = new NucleoFalso();
    const us = turnos();
    const e = entradaDePrueba(1, { id: ID, tipo: 'audio', unidades: 3 });
    nucleo.entradas = [e];
    nucleo.unidadesDe.set(ID, us);
    history.replaceState(null, '', `#/leer/${ID}?t=12`);
    const c = dibujarEn(nucleo, <Nerith />);
    await asentar(10);
    expect(c.querySelector('.mesa')).toBeNull();
    expect(c.querySelectorAll('.turno')).toHaveLength(3);
    expect(reloj(c)).toBe('0:12 / 0:00');
    expect(activos(c)).toEqual(['u2']);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'unidades').map((l) => l.argumentos)).toEqual([[ID, 1, 3]]);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'recordarPosicion')).toHaveLength(0);
  });
});
