// The edits people make to a text an annotation was made on, by kind, over real units of text: each case is
// an annotation made as the reader makes it (a word, a phrase or a run of characters, with the 32 code units
// around it) and the text after one edit of that kind, with where the annotated words lie in it (tracked
// through the edit), or none when the edit took them away. Deterministic for a given seed.
export * from './piezas';
import type { Clase } from './piezas';
import { ALREDEDOR, IDAS } from './alrededor';
import { MOVIDAS } from './movidas';

/** The kinds of edit, in the order the table lists them. */
export const CLASES: readonly Clase[] = [...ALREDEDOR, ...MOVIDAS, ...IDAS];
