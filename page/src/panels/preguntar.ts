// Answering a question about a document from its own passages: retrieve passages, ask the language model
// for claims that each quote one passage, find each quotation in its passage and let a judge test the
// claim against it. Only claims with enough support are kept; the others are listed with the reason.
import type { Acierto, Motor, Nucleo } from '../core/tipos';
import { escaparPatron } from '../core/texto';

/** The least support a claim needs to be kept (inclusive). */
export const UMBRAL_RESPALDO = 0.5;
/** How many passages are retrieved and sent to the model. */
export const PASAJES_MAXIMOS = 8;

export type Fase = 'buscar' | 'redactar' | 'verificar';
export type Motivo = 'sin-pasaje' | 'cita-inventada' | 'sin-respaldo';

/** A claim of the answer, with the passage it rests on and what checking it found. */
export interface Afirmacion {
  texto: string;
  pasaje: Acierto;
  /** The passage's sentence found for the claim's quotation, or empty. */
  cita: string;
  /** Whether the quotation was found as written. */
  literal: boolean;
  /** The judge's support, from 0 to 1. */
  apoyo: number;
  /** Why a discarded claim was discarded. */
  motivo?: Motivo;
}

export interface Desenlace {
  aceptadas: Afirmacion[];
  descartadas: Afirmacion[];
  /** The passages sent, in rank order. */
  pasajes: Acierto[];
  /** The model's whole answer; absent when no passage was found. */
  bruto?: string;
}

const PLANTILLA = '{"respuesta":[{"afirmacion":"…","pasaje":"P1","cita_literal":"…"}]}';
const VACIA = '{"respuesta":[]}';

const INSTRUCCION = {
  es: [
    'Eres un asistente de lectura académica.',
    'Responde a la PREGUNTA usando SOLO los PASAJES numerados.',
    'Cada afirmación debe apoyarse en un único pasaje y copiar de él, LITERALMENTE y sin cambiar una letra, la frase que la respalda.',
    'No añadas nada que no esté en los pasajes.',
    `Devuelve SOLO JSON con esta forma: ${PLANTILLA}.`,
    `Si los pasajes no responden a la pregunta, devuelve ${VACIA}.`,
    'Escribe las afirmaciones en la misma lengua que la PREGUNTA.',
  ],
  en: [
    'You are an academic reading assistant.',
    'Answer the QUESTION using ONLY the numbered PASSAGES.',
    'Each claim must rest on a single passage and copy from it, VERBATIM and without changing a letter, the sentence that supports it.',
    'Add nothing that is not in the passages.',
    `Return ONLY JSON shaped like: ${PLANTILLA}.`,
    `If the passages do not answer the question, return ${VACIA}.`,
    'Write the claims in the same language as the QUESTION.',
  ],
} as const;

const deLengua = (lengua: string): 'es' | 'en' => (lengua === 'es' ? 'es' : 'en');
const espacios = (s: string): string => s.replace(/\s+/g, ' ').trim();

/** The instruction given to the model, in the interface language (English for any but Spanish). */
export function instruccion(lengua: string): string {
  return INSTRUCCION[deLengua(lengua)].join(' ');
}

/** The message with the question and the numbered passages, each headed by its short citation. */
export function mensajeUsuario(pregunta: string, pasajes: readonly Acierto[], lengua: string): string {
  const [p, ps] = deLengua(lengua) === 'es' ? ['PREGUNTA', 'PASAJES'] : ['QUESTION', 'PASSAGES'];
  const cuerpo = pasajes.map((a, i) => `[P${i + 1}] ${a.cita}\n${espacios(a.texto)}`).join('\n\n');
  return `${p}: ${pregunta}\n\n${ps}:\n${cuerpo}\n`;
}

/** The claims of the model's answer: the `respuesta` array of the JSON object it holds, else none. */
export function leerRespuesta(texto: string): unknown[] {
  const limpio = texto.replace(/```(?:json)?/g, '');
  const desde = limpio.indexOf('{');
  const hasta = limpio.lastIndexOf('}');
  if (desde < 0 || hasta <= desde) return [];
  try {
    const valor: unknown = JSON.parse(limpio.slice(desde, hasta + 1));
    const respuesta = (valor as { respuesta?: unknown } | null)?.respuesta;
    return Array.isArray(respuesta) ? respuesta : [];
  } catch {
    return [];
  }
}

const COMILLAS = /[«»“”"‘’']/g;

/** A text as quotations are compared: composed, without quotation marks, single-spaced, lower case. */
export function normalizarCita(texto: string): string {
  return espacios(texto.normalize('NFC').replace(COMILLAS, '')).toLowerCase();
}

const palabrasDe = (texto: string): Set<string> => new Set(texto.match(/[\p{L}\p{N}]{3,}/gu) ?? []);

/**
 * Where the quotation lies in the passage: the passage's own words when the quotation is there as written
 * (quotation marks, case and spacing aside, 12 characters at least; `literal` true), else the first sentence
 * that holds at least 80 % of the quotation's words of three or more letters (`literal` false); null when
 * neither.
 */
export function localizarCita(pasaje: string, quote: string): { cita: string; literal: boolean } | null {
  const p = espacios(pasaje);
  const q = espacios(quote);
  if (!q) return null;
  const nq = normalizarCita(q);
  if (nq.length >= 12 && normalizarCita(p).includes(nq)) {
    const palabras = q
      .split(' ')
      .map((w) => escaparPatron(w.replace(COMILLAS, '')))
      .filter(Boolean);
    const patron = new RegExp(palabras.join(`[\\s«»“”"‘’']+`), 'iu');
    return { cita: patron.exec(p)?.[0] ?? q, literal: true };
  }
  const buscadas = palabrasDe(nq);
  const frases = p.match(/[^.!?;:]+[.!?;:]?/g) ?? [p];
  let mejor = '';
  let nota = -1;
  for (const frase of frases) {
    const suyas = palabrasDe(normalizarCita(frase));
    let comunes = 0;
    for (const w of buscadas) if (suyas.has(w)) comunes++;
    const puntos = buscadas.size ? comunes / buscadas.size : 0;
    if (puntos > nota) {
      nota = puntos;
      mejor = frase;
    }
  }
  return nota >= 0.8 ? { cita: mejor.trim(), literal: false } : null;
}

/** A member of the model's answer as text: empty when missing. */
function comoTexto(v: unknown): string {
  if (v === undefined || v === null) return '';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

export interface PedidoPregunta {
  /** The document searched (a library entry id). */
  ambito: string;
  pregunta: string;
  motor: Motor;
  lengua: string;
  /** The language model for the local engine; the core's default otherwise. */
  modelo?: string;
}

export interface ReceptoresPregunta {
  alFase?: (fase: Fase) => void;
  alTrozo?: (trozo: string) => void;
  /** A judgement that failed (its claim then counts as unsupported), so that the user can be told. */
  alFallarJuicio?: (fallo: unknown) => void;
}

/**
 * Runs the whole flow: search, generation, then each claim located and judged in answer order. Rejects
 * with the core's message when the search or the generation fails; a failed judgement counts as no
 * support, and goes to `alFallarJuicio`.
 */
export async function responderPregunta(nucleo: Nucleo, pedido: PedidoPregunta, receptores: ReceptoresPregunta = {}): Promise<Desenlace> {
  const { ambito, pregunta, motor, lengua, modelo } = pedido;
  receptores.alFase?.('buscar');
  const encontrado = await nucleo.buscar({ ambito, consulta: pregunta, modo: 'hibrida', limite: PASAJES_MAXIMOS, lengua });
  const pasajes = encontrado.aciertos.slice(0, PASAJES_MAXIMOS);
  if (pasajes.length === 0) return { aceptadas: [], descartadas: [], pasajes: [] };

  receptores.alFase?.('redactar');
  const opciones = {
    motor,
    ...(motor === 'local' && modelo ? { modelo } : {}),
    system: instruccion(lengua),
    temperature: 0.1,
    max_tokens: 900,
  };
  const bruto = await nucleo.generar(mensajeUsuario(pregunta, pasajes, lengua), opciones, (t) => receptores.alTrozo?.(t));

  receptores.alFase?.('verificar');
  const aceptadas: Afirmacion[] = [];
  const descartadas: Afirmacion[] = [];
  for (const elemento of leerRespuesta(bruto)) {
    if (typeof elemento !== 'object' || elemento === null || Array.isArray(elemento)) continue;
    const e = elemento as Record<string, unknown>;
    const texto = comoTexto(e.afirmacion).trim();
    if (!texto) continue;
    const digitos = comoTexto(e.pasaje).replace(/[^0-9]/g, '');
    const pasaje = pasajes[(digitos ? Number(digitos) : 0) - 1];
    if (!pasaje) {
      descartadas.push({ texto, pasaje: pasajes[0]!, cita: '', literal: false, apoyo: 0, motivo: 'sin-pasaje' });
      continue;
    }
    const hallada = localizarCita(pasaje.texto, comoTexto(e.cita_literal));
    if (!hallada) {
      descartadas.push({ texto, pasaje, cita: '', literal: false, apoyo: 0, motivo: 'cita-inventada' });
      continue;
    }
    let apoyo = 0;
    try {
      apoyo = (await nucleo.juzgar(texto, pasaje.texto, motor)).supported ?? 0;
    } catch (e) {
      apoyo = 0;
      receptores.alFallarJuicio?.(e);
    }
    const afirmacion: Afirmacion = { texto, pasaje, cita: hallada.cita, literal: hallada.literal, apoyo };
    if (apoyo >= UMBRAL_RESPALDO) aceptadas.push(afirmacion);
    else descartadas.push({ ...afirmacion, motivo: 'sin-respaldo' });
  }
  return { aceptadas, descartadas, pasajes, bruto };
}
