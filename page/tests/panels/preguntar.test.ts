// @vitest-environment node
// The ask flow without a DOM: the instruction and message sent to the model, reading its answer, locating
// quotations, and the run itself over a fake core.
import { describe, expect, it } from 'vitest';
import type { Acierto, Motor, OpcionesGenerar, Veredicto } from '../../src/core/tipos';
import {
  instruccion,
  leerRespuesta,
  localizarCita,
  mensajeUsuario,
  normalizarCita,
  responderPregunta,
  type Fase,
} from '../../src/panels/preguntar';
import { NucleoFalso } from '../falsos/nucleo-falso';

const pasaje = (n: number, texto: string): Acierto => ({
  fragment_id: `f${n}`,
  n,
  score: 1,
  via: ['lexical'],
  anchor: { kind: 'text', unit: `u${n}`, chars: [0, 5] },
  anchor_uri: '',
  documento: 'd',
  texto,
  contexto: '',
  unidad_ord: n,
  folio: null,
  cita: `Ruiz (1999), p. ${n}`,
});

describe('instruccion and mensajeUsuario', () => {
  it('writes the seven sentences with the answer templates, Spanish only for "es"', () => {
    const es = instruccion('es');
    expect(es.startsWith('Eres un asistente de lectura académica. Responde a la PREGUNTA')).toBe(true);
    expect(es).toContain(
      'Devuelve SOLO JSON con esta forma: {"respuesta":[{"afirmacion":"…","pasaje":"P1","cita_literal":"…"}]}. Si los pasajes no responden a la pregunta, devuelve {"respuesta":[]}. Escribe',
    );
    expect(es.endsWith('misma lengua que la PREGUNTA.')).toBe(true);
    expect(instruccion('en')).toMatch(/^You are an academic reading assistant\. .* return \{"respuesta":\[\]\}\. Write the claims in the same language as the QUESTION\.$/);
    expect(instruccion('fr')).toBe(instruccion('en'));
  });

  it('numbers the passages under their citations, white space made single', () => {
    const m = mensajeUsuario('¿Qué pasó?', [pasaje(1, '  Uno\n dos. '), pasaje(2, 'Tres')], 'es');
    expect(m).toBe('PREGUNTA: ¿Qué pasó?\n\nPASAJES:\n[P1] Ruiz (1999), p. 1\nUno dos.\n\n[P2] Ruiz (1999), p. 2\nTres\n');
    expect(mensajeUsuario('Why?', [pasaje(1, 'x')], 'en')).toBe('QUESTION: Why?\n\nPASSAGES:\n[P1] Ruiz (1999), p. 1\nx\n');
  });
});

describe('leerRespuesta', () => {
  const casos: [string, string, unknown[]][] = [
    [
      'a fenced answer with text around it',
      'Claro:\n```json\n{"respuesta":[{"afirmacion":"A","pasaje":"P1","cita_literal":"x"}]}\n```\nEspero que sirva.',
      [{ afirmacion: 'A', pasaje: 'P1', cita_literal: 'x' }],
    ],
    ['not JSON', 'No sé.', []],
    ['broken JSON', '{"respuesta": [', []],
    ['a brace closing before it opens', '} y {', []],
    ['no respuesta array', '{"respuesta":{"afirmacion":"A"}}', []],
    ['the empty answer', '{"respuesta":[]}', []],
  ];
  it.each(casos)('%s', (_, texto, esperado) => {
    expect(leerRespuesta(texto)).toEqual(esperado);
  });
});

describe('localizarCita', () => {
  const P = 'La ciudad fue fundada en 1492 por  marineros.   Después llegó la "gran peste" al puerto; nadie quedó.';
  const casos: [string, string, { cita: string; literal: boolean } | null][] = [
    ['verbatim apart from quotes, case and spacing', '«después LLEGÓ la gran   peste»', { cita: 'Después llegó la "gran peste', literal: true }],
    ['verbatim across a line break in the passage', 'fundada en 1492 por marineros', { cita: 'fundada en 1492 por marineros', literal: true }],
    ['shorter than 12 characters: the sentence that holds its words', 'la ciudad', { cita: 'La ciudad fue fundada en 1492 por marineros.', literal: false }],
    ['a paraphrase sharing 80 % of the words', 'Después llegó la peste grande al puerto', { cita: 'Después llegó la "gran peste" al puerto;', literal: false }],
    ['too few shared words', 'Los marineros construyeron un puerto nuevo', null],
    ['an empty quotation', '   ', null],
  ];
  it.each(casos)('%s', (_, q, esperado) => {
    expect(localizarCita(P, q)).toEqual(esperado);
  });

  it('compares quotations composed, without quotation marks, in lower case', () => {
    expect(normalizarCita('  «E\u0301L»  dijo ‘sí’ ')).toBe('él dijo sí');
  });
});

/** A fake core whose model answers `bruto` and whose judge answers from a table of claims. */
class Nucleo extends NucleoFalso {
  juicios = new Map<string, number | null | 'falla'>();
  constructor(
    public aciertos: Acierto[],
    public bruto: string,
  ) {
    super();
    this.resultadoBusqueda = { aciertos, modo: 'lexica', avisos: [], ms: 2 };
    this.trozos = [bruto.slice(0, 5), bruto.slice(5)];
  }
  override juzgar(afirmacion: string, texto: string, motor: Motor): Promise<Veredicto> {
    this.llamadas.push({ metodo: 'juzgar', argumentos: [afirmacion, texto, motor] });
    const s = this.juicios.has(afirmacion) ? this.juicios.get(afirmacion)! : 1;
    return s === 'falla' ? Promise.reject('Gemini: 500') : Promise.resolve({ supported: s, label: 'x' });
  }
}

describe('responderPregunta', () => {
  const PASAJES = Array.from({ length: 10 }, (_, i) => pasaje(i + 1, `Texto del pasaje número ${i + 1}. Otra frase más.`));

  it('ends after the search when nothing is found, generating nothing', async () => {
    const n = new Nucleo([], '');
    const fases: Fase[] = [];
    const d = await responderPregunta(n, { ambito: 'd', pregunta: '¿x?', motor: 'prueba', lengua: 'es' }, { alFase: (f) => fases.push(f) });
    expect(d).toEqual({ aceptadas: [], descartadas: [], pasajes: [] });
    expect(n.metodos).toEqual(['buscar']);
    expect(fases).toEqual(['buscar']);
  });

  it('sends the first 8 hits, the options, and sorts each claim in answer order', async () => {
    const claims = [
      'no es un objeto',
      { afirmacion: '  ', pasaje: 'P1', cita_literal: 'x' },
      { pasaje: 'P1', cita_literal: 'x' },
      { afirmacion: 'Nueve', pasaje: 'P9', cita_literal: 'Texto del pasaje número 9' },
      { afirmacion: 'Sin número', pasaje: 'el primero', cita_literal: 'Texto del pasaje número 1' },
      { afirmacion: 'Inventada', pasaje: 'P3', cita_literal: 'Nada de esto aparece en ningún sitio' },
      { afirmacion: ' Dos ', pasaje: '[P2]', cita_literal: '«texto DEL pasaje   número 2»' },
      { afirmacion: 'Justa', pasaje: 'P4', cita_literal: 'Texto del pasaje número 4.' },
      { afirmacion: 'Floja', pasaje: 'P5', cita_literal: 'Texto del pasaje número 5.' },
      { afirmacion: 'Fallida', pasaje: 'P6', cita_literal: 'Texto del pasaje número 6.' },
      { afirmacion: 'Nula', pasaje: 6, cita_literal: 'Texto del pasaje número 6.' },
    ];
    const bruto = '```json\n' + JSON.stringify({ respuesta: claims }) + '\n```';
    const n = new Nucleo(PASAJES, bruto);
    n.juicios.set('Justa', 0.5).set('Floja', 0.49).set('Fallida', 'falla').set('Nula', null);
    const fases: Fase[] = [];
    const trozos: string[] = [];
    const d = await responderPregunta(
      n,
      { ambito: 'd', pregunta: '¿Qué dice?', motor: 'local', lengua: 'en', modelo: 'gemma-4' },
      { alFase: (f) => fases.push(f), alTrozo: (t) => trozos.push(t) },
    );
    expect(fases).toEqual(['buscar', 'redactar', 'verificar']);
    expect(trozos.join('')).toBe(bruto);
    expect(n.llamadas[0]!.argumentos[0]).toEqual({ ambito: 'd', consulta: '¿Qué dice?', modo: 'hibrida', limite: 8, lengua: 'en' });
    const [prompt, opciones] = n.llamadas[1]!.argumentos as [string, OpcionesGenerar];
    expect(prompt.match(/^\[P\d+\]/gm)).toEqual(['[P1]', '[P2]', '[P3]', '[P4]', '[P5]', '[P6]', '[P7]', '[P8]']);
    expect(opciones).toEqual({ motor: 'local', modelo: 'gemma-4', system: instruccion('en'), temperature: 0.1, max_tokens: 900 });
    expect(d.pasajes).toHaveLength(8);
    expect(d.bruto).toBe(bruto);

    const resumen = (a: (typeof d.aceptadas)[number]) => [a.texto, a.pasaje.fragment_id, a.cita, a.literal, a.apoyo, a.motivo];
    expect(d.aceptadas.map(resumen)).toEqual([
      ['Dos', 'f2', 'Texto del pasaje número 2', true, 1, undefined],
      ['Justa', 'f4', 'Texto del pasaje número 4.', true, 0.5, undefined],
    ]);
    expect(d.descartadas.map(resumen)).toEqual([
      ['Nueve', 'f1', '', false, 0, 'sin-pasaje'],
      ['Sin número', 'f1', '', false, 0, 'sin-pasaje'],
      ['Inventada', 'f3', '', false, 0, 'cita-inventada'],
      ['Floja', 'f5', 'Texto del pasaje número 5.', true, 0.49, 'sin-respaldo'],
      ['Fallida', 'f6', 'Texto del pasaje número 6.', true, 0, 'sin-respaldo'],
      ['Nula', 'f6', 'Texto del pasaje número 6.', true, 0, 'sin-respaldo'],
    ]);
    // Judged in answer order, with the trimmed claim, the passage's whole text and the engine.
    expect(n.llamadas.filter((l) => l.metodo === 'juzgar').map((l) => l.argumentos)).toEqual([
      ['Dos', PASAJES[1]!.texto, 'local'],
      ['Justa', PASAJES[3]!.texto, 'local'],
      ['Floja', PASAJES[4]!.texto, 'local'],
      ['Fallida', PASAJES[5]!.texto, 'local'],
      ['Nula', PASAJES[5]!.texto, 'local'],
    ]);
  });

  it('leaves the model to the core for other engines, and rejects with the generation failure', async () => {
    const n = new Nucleo(PASAJES.slice(0, 2), '{}');
    await responderPregunta(n, { ambito: 'd', pregunta: 'q', motor: 'gemini', lengua: 'es', modelo: 'gemma-4' });
    expect((n.llamadas[1]!.argumentos[1] as OpcionesGenerar).modelo).toBeUndefined();
    n.fallos.generar = 'Falta la clave de Gemini.';
    await expect(responderPregunta(n, { ambito: 'd', pregunta: 'q', motor: 'gemini', lengua: 'es' })).rejects.toBe('Falta la clave de Gemini.');
  });
});
