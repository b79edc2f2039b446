// The frame's notices: short messages at the foot of the window, at most four, each removed by a timer.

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
