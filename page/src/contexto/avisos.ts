// The frame's notices: short messages at the foot of the window, at most four, each removed by a timer.
import { codigoDeFallo, parametrosDeFallo } from '../core/fallo';
import { textoDeFallo, type FuncionTexto } from './textos';

export interface AccionAviso {
  texto: string;
  hacer: () => void;
}

export interface OpcionesAviso {
  tipo?: 'error';
  accion?: AccionAviso;
}

/** A notice shown by the frame; ids count up from 1 for the life of the page. */
export interface AvisoApp extends OpcionesAviso {
  id: number;
  texto: string;
}

export type Avisar = (texto: string, opciones?: OpcionesAviso) => void;

/** The list after posting `nuevo`: the last three notices, oldest first, then the new one. */
export const agregarAviso = (lista: readonly AvisoApp[], nuevo: AvisoApp): AvisoApp[] => [...lista.slice(-3), nuevo];

/** How long a notice stays, in milliseconds: errors 8 s, notices with a button 6 s, others 3.2 s. */
export const duracionAviso = (o: OpcionesAviso): number => (o.tipo === 'error' ? 8000 : o.accion ? 6000 : 3200);

/** The text of a failure: an error's message, else the value as text. */
export const textoFallo = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** A failure as a screen keeps it to show: its text and the code the core gave with it, if any. */
export interface FalloMostrado {
  mensaje: string;
  codigo: string | null;
}

export const falloMostrado = (e: unknown): FalloMostrado => ({ mensaje: textoFallo(e), codigo: codigoDeFallo(e) });

/** The worded text of a failure (see `textoDeFallo`): what failed (`que`, when given), then why. */
export const textoDelFallo = (e: unknown, t: FuncionTexto, que?: string): string =>
  textoDeFallo(textoFallo(e), codigoDeFallo(e), t, parametrosDeFallo(e), que);

/**
 * What a failed action of the user's posts: one error notice saying what failed (`que`, a text of the
 * table such as "No se pudo guardar «refs.bib»") and why, worded from the code and parameters the core gave
 * with it, else the core's message. Quiet paths (work nobody asked for, such as prefetching) do not use it.
 */
export const avisarFallo =
  (avisar: Avisar, t: FuncionTexto) =>
  (e: unknown, que?: string): void =>
    avisar(textoDelFallo(e, t, que), { tipo: 'error' });
