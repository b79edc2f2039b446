// The ask panel drawn with a fake core and a fake clock: engine readiness, the model download, a run from
// question to kept and dropped claims, its streaming count, and its failures.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FalloNucleo } from '../../src/core/fallo';
import type { Acierto, FilaModelo, Motor, OpcionesGenerar, Veredicto } from '../../src/core/tipos';
import { textosDe } from '../../src/contexto/textos';
import { PanelPreguntar } from '../../src/panels/PanelPreguntar';
import { Avisos, avisosDe, falloEn } from '../falsos/dibujo';
import { aciertoDePrueba, entradaDePrueba, NucleoFalso, resumenDePrueba, unidadDePrueba } from '../falsos/nucleo-falso';
import { boton, enviarFormulario, limpiar, montarConReloj, pasar, pulsar, teclear, type Panel } from './reloj';

const es = textosDe('es');
const E = entradaDePrueba(1);
const RESUMEN = resumenDePrueba(E, [unidadDePrueba('doc', 1)]);

const pasaje = (n: number, texto: string): Acierto => aciertoDePrueba(E.id, n, { texto, unidad_ord: 10 + n });

const fila = (id: string, bytes: number, cambios: Partial<FilaModelo> = {}): FilaModelo => ({
  id,
  nombre: id.toUpperCase(),
  tipo: 'generate',
  bytes,
  licencia: 'gemma',
  descargado: false,
  recomendado: false,
  motor: 'llama',
  ...cambios,
});

class Nucleo extends NucleoFalso {
  juicios = new Map<string, number>();
  constructor(pruebas = true) {
    super();
    this.entradas = [E];
    this.capacidades = { iaLocal: true, webgpu: false, llavero: true, escribirEnFichero: true, pruebas };
  }
  override juzgar(afirmacion: string, texto: string, motor: Motor): Promise<Veredicto> {
    this.llamadas.push({ metodo: 'juzgar', argumentos: [afirmacion, texto, motor] });
    if (this.fallos.juzgar) return Promise.reject(this.fallos.juzgar);
    return Promise.resolve({ supported: this.juicios.get(afirmacion) ?? 0.9, label: 'x' });
  }
  /** The model answers `respuesta` in pieces of 10 characters. */
  responder(respuesta: unknown) {
    const texto = typeof respuesta === 'string' ? respuesta : JSON.stringify({ respuesta });
    this.trozos = texto.match(/[\s\S]{1,10}/g) ?? [];
  }
}

afterEach(limpiar);

const alIr = vi.fn();
async function montar(nucleo: Nucleo, lengua: 'es' | 'en' = 'es') {
  alIr.mockClear();
  return montarConReloj(nucleo, (abierto) => abierto && <PanelPreguntar id={E.id} resumen={RESUMEN} alCerrar={() => {}} alIr={alIr} />, lengua);
}

const motor = (p: Panel, texto: string) => {
  const l = p.todos('label.casilla').find((x) => x.textContent!.includes(texto));
  if (!l) throw new Error(`no engine reads ${texto}`);
  return l.querySelector('input')!;
};
const enviar = (p: Panel) => p.uno<HTMLButtonElement>('button[type=submit]');

async function preguntar(p: Panel, pregunta = '¿Qué dice?') {
  await teclear(p.uno('#pregunta'), pregunta);
  await enviarFormulario(p.uno('form'));
  await pasar(20);
}

describe('engines and readiness', () => {
  it('offers the engines the core allows, starting with the local one', async () => {
    const p = await montar(new Nucleo(false));
    expect(p.todos('label.casilla').map((l) => l.textContent)).toEqual([
      es('motorGenerar'),
      `${es('motorGemini')} · ${es('sinClave')}`,
    ]);
    expect(motor(p, 'Gemma 4').checked).toBe(true);
    limpiar();
    const q = await montar(new Nucleo(true), 'en');
    expect(q.todos('label.casilla').map((l) => l.textContent)).toEqual(['Gemma 4, on this device', 'Gemini, with your key · No key.', 'Test model']);
  });

  it('with Gemini and no key, disables asking and leads to the settings; Ctrl+Enter does nothing', async () => {
    const nucleo = new Nucleo();
    const p = await montar(nucleo);
    await pulsar(motor(p, 'Gemini'));
    await teclear(p.uno('#pregunta'), '¿Quién?');
    expect(enviar(p).disabled).toBe(true);
    await act(async () => {
      p.uno('#pregunta').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });
    await pasar(20);
    expect(nucleo.metodos).not.toContain('buscar');
    await pulsar(boton(p, es('faltaClave')));
    expect(location.hash).toBe('#/ajustes');
  });

  it('with a key in memory, Gemini is ready', async () => {
    const nucleo = new Nucleo();
    nucleo.clave = 'memoria';
    const p = await montar(nucleo);
    await pulsar(motor(p, 'Gemini'));
    expect(p.todos('label.casilla')[1]!.textContent).toBe(es('motorGemini'));
    await teclear(p.uno('#pregunta'), '  ');
    expect(enviar(p).disabled).toBe(true);
    await teclear(p.uno('#pregunta'), 'x');
    expect(enviar(p).disabled).toBe(false);
  });

  it('with no local language model, offers the smallest to download and becomes ready when it is', async () => {
    const nucleo = new Nucleo();
    nucleo.filasModelos = [fila('grande', 5_200_000_000), fila('chico', 1_500_000_000), fila('emb', 10, { tipo: 'embed' })];
    nucleo.descargarModelo = (id, alProgreso) => {
      nucleo.llamadas.push({ metodo: 'descargarModelo', argumentos: [id] });
      return new Promise((resolver) => {
        setTimeout(() => {
          alProgreso({ fase: 'descargar', hecho: 600_000_000, total: 1_500_000_000 });
        }, 100);
        setTimeout(() => {
          nucleo.filasModelos[1]!.descargado = true;
          resolver();
        }, 200);
      });
    };
    nucleo.resultadoBusqueda = { aciertos: [pasaje(1, 'Uno.')], modo: 'lexica', avisos: [], ms: 1 };
    const p = await montar(nucleo);
    expect(motor(p, 'Gemma 4').parentElement!.querySelector('.apagado')!.textContent).toBe(' · Primero descarga el modelo de lenguaje.');
    const descarga = boton(p, `CHICO · ${es('descargar', { tam: '1,5 GB' })}`);
    await teclear(p.uno('#pregunta'), '¿Qué?');
    expect(enviar(p).disabled).toBe(true);
    await pulsar(descarga);
    expect(descarga.disabled).toBe(true);
    expect(descarga.textContent).toBe(es('descargando', { p: 0 }));
    await pasar(100);
    expect(descarga.textContent).toBe(es('descargando', { p: 40 }));
    await pasar(100);
    await pasar(5);
    expect(nucleo.metodos.filter((m) => m === 'modelos')).toHaveLength(2);
    expect(p.raiz.querySelector('.boton.chico')).toBeNull();
    expect(enviar(p).disabled).toBe(false);
    await enviarFormulario(p.uno('form'));
    await pasar(20);
    expect((nucleo.llamadas.find((l) => l.metodo === 'generar')!.argumentos[1] as OpcionesGenerar).modelo).toBe('chico');
  });

  // [case, engine, key state, language rows, question, what the hint says (none when it can be sent)]
  it.each<[string, string, string, FilaModelo[], string, string | null]>([
    ['local model to download', 'Gemma 4', 'ninguna', [fila('chico', 1000)], '¿Qué?', 'enviarFaltaModelo'],
    ['no local model at all', 'Gemma 4', 'ninguna', [fila('emb', 10, { tipo: 'embed' })], '¿Qué?', 'enviarSinModelo'],
    ['Gemini without a key', 'Gemini', 'ninguna', [], '¿Qué?', 'enviarFaltaClave'],
    ['a ready engine and a blank question', 'Gemini', 'memoria', [], '   ', 'enviarFaltaPregunta'],
    ['a ready engine and a question', 'Gemini', 'memoria', [], '¿Qué?', null],
    ['a downloaded model and a question', 'Gemma 4', 'ninguna', [fila('chico', 1000, { descargado: true })], '¿Qué?', null],
  ])('says beside «Enviar» what keeps it disabled: %s', async (_, nombre, clave, filas, pregunta, pista) => {
    const nucleo = new Nucleo();
    nucleo.filasModelos = filas;
    nucleo.clave = clave as typeof nucleo.clave;
    const p = await montar(nucleo);
    await pulsar(motor(p, nombre));
    await teclear(p.uno('#pregunta'), pregunta);
    const dicho = p.raiz.querySelector('#pista-enviar');
    expect(dicho?.textContent ?? null).toBe(pista && es(pista));
    expect(enviar(p).disabled).toBe(pista !== null);
    expect(enviar(p).getAttribute('aria-describedby')).toBe(pista && 'pista-enviar');
  });

  it('shows a failed download and stays not ready', async () => {
    const nucleo = new Nucleo();
    nucleo.filasModelos = [fila('chico', 1000)];
    nucleo.fallos.descargarModelo = new FalloNucleo('sha256 mismatch', 'suma_no_coincide');
    const p = await montar(nucleo);
    await pulsar(p.uno('.boton.chico'));
    expect(falloEn(p.uno('[role=alert]'))).toEqual(['El fichero descargado no es el del catálogo.', null]);
    expect(p.uno<HTMLButtonElement>('.boton.chico').disabled).toBe(false);
    expect(enviar(p).disabled).toBe(true);
  });
});

describe('a run', () => {
  const PASAJES = [
    pasaje(1, 'La peste llegó al puerto en 1348. Nadie quedó.'),
    pasaje(2, 'El «gran incendio» destruyó la ciudad vieja. Luego se reconstruyó.'),
    pasaje(3, 'Los marineros trajeron especias desde Oriente; el comercio creció.'),
  ];

  it('keeps and drops claims, and shows each with its passage, support and seal', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = { aciertos: PASAJES, modo: 'lexica', avisos: [], ms: 1 };
    nucleo.responder([
      { afirmacion: 'Hubo un incendio.', pasaje: 'P2', cita_literal: '"el GRAN incendio"   destruyó la ciudad' },
      { afirmacion: 'Trajeron especias.', pasaje: 'P3', cita_literal: 'marineros trajeron especias desde Oriente lejano' },
      { afirmacion: 'Justo.', pasaje: 'P1', cita_literal: 'La peste llegó al puerto en 1348.' },
      { afirmacion: 'Flojo.', pasaje: 'P1', cita_literal: 'La peste llegó al puerto en 1348.' },
      { afirmacion: 'Lejos.', pasaje: 'P9', cita_literal: 'x' },
    ]);
    nucleo.juicios.set('Justo.', 0.5).set('Flojo.', 0.49);
    const p = await montar(nucleo);
    await pulsar(motor(p, 'pruebas'));
    await preguntar(p);
    const afirmaciones = p.todos('.afirmacion').map((a) => [
      a.querySelector('p')!.textContent,
      a.querySelector('blockquote')!.textContent,
      a.querySelector('blockquote')!.getAttribute('lang'),
      a.querySelector('.mono.rojo')!.textContent,
      a.querySelector('.mono.apagado')!.textContent,
      a.querySelector<HTMLElement>('.medidor i')!.style.width,
      a.querySelector('.sello.oro')?.textContent ?? null,
    ]);
    expect(afirmaciones).toEqual([
      ['Hubo un incendio.', '«El «gran incendio» destruyó la ciudad»', 'es', 'Autora (1901), p. 2', es('respaldo', { p: 90 }), '90%', null],
      [
        'Trajeron especias.',
        '«Los marineros trajeron especias desde Oriente;»',
        'es',
        'Autora (1901), p. 3',
        es('respaldo', { p: 90 }),
        '90%',
        '≈',
      ],
      ['Justo.', '«La peste llegó al puerto en 1348.»', 'es', 'Autora (1901), p. 1', es('respaldo', { p: 50 }), '50%', null],
    ]);
    expect(p.uno('.descartadas summary').textContent).toBe(es('descartadas', { n: 2 }));
    expect(p.todos('.descartadas p').map((x) => x.textContent)).toEqual(['Flojo. sin-respaldo 49 %', 'Lejos. sin-pasaje']);
    expect(p.uno('[data-bruto]').textContent).toContain('"afirmacion":"Hubo un incendio."');
    expect(p.uno('details:last-of-type summary').textContent).toBe(`${es('pasajes')} (3)`);
    await pulsar(p.todos('.afirmacion .boton.fantasma')[1]!);
    await pulsar(p.todos('details:last-of-type .resultado')[0]!);
    expect(alIr.mock.calls).toEqual([
      [13, 'f3'],
      [11, 'f1'],
    ]);
    const generar = nucleo.llamadas.find((l) => l.metodo === 'generar')!;
    expect((generar.argumentos[1] as OpcionesGenerar).motor).toBe('prueba');
  });

  it('finds nothing: no generation, the no-answer text, no passages and no raw answer', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = { aciertos: [], modo: 'lexica', avisos: [], ms: 1 };
    const p = await montar(nucleo);
    await pulsar(motor(p, 'pruebas'));
    await preguntar(p);
    expect(nucleo.metodos).not.toContain('generar');
    expect(p.raiz.textContent).toContain(es('sinRespuesta'));
    expect(p.uno('details summary').textContent).toBe(`${es('pasajes')} (0)`);
    expect(p.raiz.querySelector('[data-bruto]')).toBeNull();
  });

  it('shows an answer that is not JSON as no answer, with its passages and raw text', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = { aciertos: PASAJES, modo: 'lexica', avisos: [], ms: 1 };
    nucleo.responder('Lo siento, no puedo.');
    const p = await montar(nucleo);
    await pulsar(motor(p, 'pruebas'));
    await preguntar(p);
    expect(p.raiz.textContent).toContain(es('sinRespuesta'));
    expect(p.uno('[data-bruto]').textContent).toBe('Lo siento, no puedo.');
    expect(p.todos('details .resultado .fragmento').map((x) => x.textContent)).toEqual(PASAJES.map((x) => x.texto));
  });

  it('counts the pieces as they stream, phase by phase, and refuses a second run meanwhile', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = { aciertos: PASAJES, modo: 'lexica', avisos: [], ms: 1 };
    let terminar: (texto: string) => void = () => {};
    let trozo: (t: string) => void = () => {};
    nucleo.generar = (prompt, o, alTrozo) => {
      nucleo.llamadas.push({ metodo: 'generar', argumentos: [prompt, o] });
      trozo = alTrozo;
      return new Promise((r) => (terminar = r));
    };
    const p = await montar(nucleo);
    await pulsar(motor(p, 'pruebas'));
    await preguntar(p);
    expect(p.uno('[role=status] p').textContent).toBe(es('pensando'));
    expect(enviar(p).disabled).toBe(true);
    for (const t of ['{"respuesta":', '[{"afirmacion":"Hubo."', ',"pasaje":"P1","cita_literal":"La peste llegó al puerto en 1348."}]}']) {
      await act(async () => trozo(t));
    }
    expect(p.uno('[role=status] p').textContent).toBe(`${es('pensando')} · 3`);
    await act(async () => {
      p.uno('#pregunta').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });
    expect(nucleo.metodos.filter((m) => m === 'buscar')).toHaveLength(1);
    await act(async () => terminar('{"respuesta":[{"afirmacion":"Hubo.","pasaje":"P1","cita_literal":"La peste llegó al puerto en 1348."}]}'));
    await pasar(20);
    expect(p.raiz.querySelector('[role=status]')).toBeNull();
    expect(p.todos('.afirmacion')).toHaveLength(1);
    // Ctrl+Enter asks again once the run is over.
    await act(async () => {
      p.uno('#pregunta').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });
    await pasar(20);
    expect(nucleo.metodos.filter((m) => m === 'buscar')).toHaveLength(2);
  });

  it.each<[string, string, FalloNucleo, string]>([
    ['the search', 'buscar', new FalloNucleo('No encuentro el fichero: /x.tolm', 'no_encontrado', { ruta: '/x.tolm' }), 'El fichero o la carpeta no existe.'],
    [
      'the generation',
      'generar',
      new FalloNucleo('En este dispositivo no hay modelo de lenguaje local: usa Gemini con tu clave.', 'sin_modelo_lenguaje'),
      'No hay modelo de lenguaje local en este dispositivo: usa Gemini con tu clave.',
    ],
  ])('shows a failure of %s and no outcome', async (_, metodo, fallo, texto) => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = { aciertos: PASAJES, modo: 'lexica', avisos: [], ms: 1 };
    nucleo.fallos[metodo] = fallo;
    const p = await montar(nucleo);
    await pulsar(motor(p, 'pruebas'));
    await preguntar(p);
    // The words say it all: the program's own sentence is not said again under them.
    expect(falloEn(p.uno('[role=alert]'))).toEqual([texto, null]);
    expect(p.raiz.querySelector('[aria-live=polite]')).toBeNull();
    expect(enviar(p).disabled).toBe(false);
  });

  it('drops a claim whose judgement failed, with 0 %, and says once why its support is unknown', async () => {
    const nucleo = new Nucleo();
    nucleo.resultadoBusqueda = { aciertos: PASAJES, modo: 'lexica', avisos: [], ms: 1 };
    nucleo.responder([
      { afirmacion: 'Hubo.', pasaje: 'P1', cita_literal: 'La peste llegó al puerto en 1348.' },
      { afirmacion: 'Otra vez.', pasaje: 'P1', cita_literal: 'La peste llegó al puerto en 1348.' },
    ]);
    nucleo.fallos.juzgar = new FalloNucleo('error sending request', 'red');
    alIr.mockClear();
    const p = await montarConReloj(
      nucleo,
      (abierto) =>
        abierto && (
          <>
            <PanelPreguntar id={E.id} resumen={RESUMEN} alCerrar={() => {}} alIr={alIr} />
            <Avisos />
          </>
        ),
    );
    await pulsar(motor(p, 'pruebas'));
    await preguntar(p);
    expect(p.raiz.querySelector('[role=alert]')).toBeNull();
    expect(p.todos('.descartadas p').map((x) => x.textContent)).toEqual(['Hubo. sin-respaldo 0 %', 'Otra vez. sin-respaldo 0 %']);
    expect(avisosDe(p.raiz)).toEqual([['error', 'No se pudo comprobar el respaldo de las afirmaciones: no se pudo contactar con el servicio']]);
  });
});
