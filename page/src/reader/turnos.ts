// Page turns asked by key. A held key sends presses faster than a long unit is drawn, and the window hands
// the page one press at a time, each once the page has handled the last: were every press drawn, the presses
// would wait in line and the reader would go on turning pages long after the key was let go. So a turn asked
// while another is being drawn (on its way to the screen, or pressed before the last one reached it: the
// press waited in line meanwhile) takes the place of the turn waiting: the target moves on, and the units
// between are never drawn. The turn waiting is drawn once the presses in line have all come (none comes for
// a moment); but one pressed after the turn on its way was drawn into the page (nothing waits in line behind
// it) is drawn as soon as that turn reaches the screen, and a press made after that is drawn at once.

/** Calls its argument once what is drawn now has reached the screen; answers how to call it off. */
export type TrasDibujar = (hecho: () => void) => () => void;

/** The most a turn waits for a frame that does not come (a window that is not shown), in milliseconds. */
export const ESPERA_SIN_CUADRO = 250;

/**
 * How long no press may come, in milliseconds, before the presses in line are taken to be all in: the window
 * hands the next one over once the page has handled the last, which takes it longer while it shows the turn
 * just drawn, and longer still on a busy machine. So the wait is the time the last turn took to reach the
 * screen, or twice the longest time seen between two presses in line (of this line and the one before), the
 * longer of the two, within these bounds.
 */
export const ESPERA_FILA_MIN = 40;
export const ESPERA_FILA_MAX = 1000;

/**
 * After the web view's next frame (a task after its drawing, so that the presses that came during it are
 * handled first), or after `ESPERA_SIN_CUADRO` when no frame comes.
 */
export const trasDibujar: TrasDibujar = (hecho) => {
  let cuadro = 0;
  let tras: ReturnType<typeof setTimeout> | undefined = undefined;
  const parar = () => {
    cancelAnimationFrame(cuadro);
    clearTimeout(tras);
    clearTimeout(plazo);
  };
  const una = () => {
    parar();
    hecho();
  };
  const plazo = setTimeout(una, ESPERA_SIN_CUADRO);
  cuadro = requestAnimationFrame(() => {
    tras = setTimeout(una, 0);
  });
  return parar;
};

/** The turns of one reader: `dibujar` draws the unit at a position; `reloj` is the clock of the presses' times. */
export class TurnosDePagina {
  private enCamino = false;
  /** When the last turn was asked to be drawn, when its work in the page was done, and when it reached the screen. */
  private salida = 0;
  private dibujado = Infinity;
  private llegada = -Infinity;
  private espera: number | null = null;
  /** When the press of the turn waiting was made. */
  private esperaPulsada = -Infinity;
  private tarea: ReturnType<typeof setTimeout> | undefined = undefined;
  private cancelar: (() => void) | null = null;
  private fila: ReturnType<typeof setTimeout> | undefined = undefined;
  /** When the last press in line came, and the longest time between two of them, in this line and the last. */
  private ultimaEnFila = -Infinity;
  private huecoFila = 0;
  private huecoFilaAnterior = 0;

  constructor(
    private readonly dibujar: (posicion: number) => void,
    private readonly tras: TrasDibujar = trasDibujar,
    private readonly reloj: () => number = () => performance.now(),
  ) {}

  /** The position of the turn waiting to be drawn, or null when none waits. */
  get pendiente(): number | null {
    return this.espera;
  }

  /**
   * A turn to `posicion`, asked by a press made at `pulsada` (on the clock given; now when not known): drawn
   * now, or put in place of the turn waiting while another is being drawn.
   */
  pedir(posicion: number, pulsada: number = this.reloj()): void {
    if (this.enCamino) {
      this.espera = posicion;
      this.esperaPulsada = pulsada;
      return;
    }
    if (pulsada < this.llegada) {
      // Pressed while the last turn was drawn: more presses may wait in line behind this one.
      const ahora = this.reloj();
      if (this.ultimaEnFila >= this.llegada) this.huecoFila = Math.max(this.huecoFila, ahora - this.ultimaEnFila);
      this.ultimaEnFila = ahora;
      this.espera = posicion;
      this.esperarFila();
      return;
    }
    this.llevar(posicion);
  }

  /** Drops the turn waiting and stops waiting (the reader goes). */
  parar(): void {
    this.cancelar?.();
    this.cancelar = null;
    clearTimeout(this.fila);
    clearTimeout(this.tarea);
    this.enCamino = false;
    this.espera = null;
  }

  private llevar(posicion: number): void {
    clearTimeout(this.fila);
    this.espera = null;
    this.enCamino = true;
    this.salida = this.reloj();
    this.dibujado = Infinity;
    this.dibujar(posicion);
    // The page's own work of the turn ends with the task that asked for it: a press seen after it was made
    // while the turn was on its way to the screen, not while the page was busy with it.
    clearTimeout(this.tarea);
    this.tarea = setTimeout(() => (this.dibujado = this.reloj()), 0);
    this.cancelar = this.tras(this.llegado);
  }

  private esperarFila(): void {
    clearTimeout(this.fila);
    this.fila = setTimeout(() => {
      if (this.espera !== null) this.llevar(this.espera);
    }, Math.min(ESPERA_FILA_MAX, Math.max(ESPERA_FILA_MIN, this.llegada - this.salida, 2 * Math.max(this.huecoFila, this.huecoFilaAnterior))));
  }

  private readonly llegado = () => {
    this.cancelar = null;
    this.enCamino = false;
    this.llegada = this.reloj();
    // A new line of presses begins.
    this.huecoFilaAnterior = this.huecoFila;
    this.huecoFila = 0;
    if (this.espera === null) return;
    if (this.esperaPulsada >= this.dibujado) this.llevar(this.espera);
    else this.esperarFila();
  };
}
