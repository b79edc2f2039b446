// The text pane's caret for the keyboard: which keys move it or stretch the selection from it, and by how
// much, in the terms of the web view's Selection.modify. The plain left and right arrows are not the
// caret's: they turn the page, as everywhere in the reader.

export type Paso = 'character' | 'word' | 'line' | 'lineboundary';

export interface MovimientoCursor {
  /** "move" takes the caret there; "extend" stretches the selection to there from where it began. */
  alterar: 'move' | 'extend';
  direccion: 'forward' | 'backward';
  paso: Paso;
}

export interface TeclaCursor {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const DIRECCION: Readonly<Record<string, MovimientoCursor['direccion']>> = {
  ArrowLeft: 'backward',
  ArrowUp: 'backward',
  Home: 'backward',
  ArrowRight: 'forward',
  ArrowDown: 'forward',
  End: 'forward',
};

/**
 * The caret's move for a key pressed in the text pane, or null when the key is not the caret's: Shift with
 * an arrow stretches the selection by a character or a line, Control with a left or right arrow goes by
 * words, Home and End go to the line's ends, the up and down arrows go by lines; Shift makes each of them
 * stretch the selection. Keys with Alt or Meta, the plain left and right arrows (page turns) and Control
 * with any other key are left to the reader.
 */
export function movimientoCursor(e: TeclaCursor): MovimientoCursor | null {
  const direccion = DIRECCION[e.key];
  if (!direccion || e.altKey || e.metaKey) return null;
  const alterar = e.shiftKey ? 'extend' : 'move';
  const horizontal = e.key === 'ArrowLeft' || e.key === 'ArrowRight';
  if (e.ctrlKey) return horizontal ? { alterar, direccion, paso: 'word' } : null;
  if (horizontal) return e.shiftKey ? { alterar, direccion, paso: 'character' } : null;
  return { alterar, direccion, paso: e.key === 'Home' || e.key === 'End' ? 'lineboundary' : 'line' };
}

/** Whether a key press belongs to the caret (see `movimientoCursor`). */
export const esTeclaDeCursor = (e: TeclaCursor): boolean => movimientoCursor(e) !== null;
