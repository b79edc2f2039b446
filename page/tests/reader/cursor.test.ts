// @vitest-environment node
// The text pane's caret keys: which move the caret, which stretch the selection, by how much; the plain
// left and right arrows stay page turns.
import { describe, expect, it } from 'vitest';
import { movimientoCursor, type MovimientoCursor, type TeclaCursor } from '../../src/reader/cursor';

const tecla = (key: string, mods: Partial<TeclaCursor> = {}): TeclaCursor => ({ key, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...mods });
const mov = (alterar: MovimientoCursor['alterar'], direccion: MovimientoCursor['direccion'], paso: MovimientoCursor['paso']) => ({ alterar, direccion, paso });

describe('the caret keys', () => {
  it.each<[string, TeclaCursor, MovimientoCursor | null]>([
    ['Shift+Right stretches by a character', tecla('ArrowRight', { shiftKey: true }), mov('extend', 'forward', 'character')],
    ['Shift+Left stretches back by a character', tecla('ArrowLeft', { shiftKey: true }), mov('extend', 'backward', 'character')],
    ['Shift+Down stretches by a line', tecla('ArrowDown', { shiftKey: true }), mov('extend', 'forward', 'line')],
    ['Shift+End stretches to the line’s end', tecla('End', { shiftKey: true }), mov('extend', 'forward', 'lineboundary')],
    ['Control+Shift+Right stretches by a word', tecla('ArrowRight', { shiftKey: true, ctrlKey: true }), mov('extend', 'forward', 'word')],
    ['Control+Left moves by a word', tecla('ArrowLeft', { ctrlKey: true }), mov('move', 'backward', 'word')],
    ['Down moves by a line', tecla('ArrowDown'), mov('move', 'forward', 'line')],
    ['Home moves to the line’s start', tecla('Home'), mov('move', 'backward', 'lineboundary')],
    ['the right arrow alone turns the page', tecla('ArrowRight'), null],
    ['the left arrow alone turns the page', tecla('ArrowLeft'), null],
    ['Control+Down is not the caret’s', tecla('ArrowDown', { ctrlKey: true }), null],
    ['Alt+Shift+Right is not the caret’s', tecla('ArrowRight', { shiftKey: true, altKey: true }), null],
    ['Meta+Down is not the caret’s', tecla('ArrowDown', { metaKey: true }), null],
    ['Page Down turns the page', tecla('PageDown', { shiftKey: true }), null],
    ['a letter', tecla('j'), null],
  ])('%s', (_, t, esperado) => {
    expect(movimientoCursor(t)).toEqual(esperado);
  });
});
