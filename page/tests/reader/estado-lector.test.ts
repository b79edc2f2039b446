// The reader screen's own states, each a table of moves: the side panel and the selection with its pending
// note.
import { describe, expect, it } from 'vitest';
import type { Acierto, Unit } from '../../src/core/tipos';
import { panelInicial, panelTras, type MovimientoPanel, type Panel } from '../../src/reader/nerithPanel';
import { seleccionTras, SIN_SELECCION, type EstadoSeleccion, type MovimientoSeleccion } from '../../src/reader/nerithSeleccion';
import type { Seleccion } from '../../src/reader/seleccion';
import { unidadDePrueba } from '../falsos/nucleo-falso';

describe('the side panel', () => {
  it.each<[string, Panel | null, MovimientoPanel, Panel | null]>([
    ['opening a panel over none', null, { tipo: 'abrir', panel: 'buscar' }, 'buscar'],
    ['opening a panel over another', 'preguntar', { tipo: 'abrir', panel: 'indice' }, 'indice'],
    ['opening the panel already open keeps it', 'buscar', { tipo: 'abrir', panel: 'buscar' }, 'buscar'],
    ['toggling the open panel closes it', 'buscar', { tipo: 'alternar', panel: 'buscar' }, null],
    ['toggling another panel opens it', 'buscar', { tipo: 'alternar', panel: 'preguntar' }, 'preguntar'],
    ['toggling with none open opens it', null, { tipo: 'alternar', panel: 'ficha' }, 'ficha'],
    // The key "f" toggles the record alone: from the contents it goes to the record.
    ['toggling the record from the contents opens the record', 'indice', { tipo: 'alternar', panel: 'ficha' }, 'ficha'],
    // The record button stands for the whole document panel: any of its tabs closes.
    ['the record button closes the record', 'ficha', { tipo: 'alternarFicha' }, null],
    ['the record button closes the contents', 'indice', { tipo: 'alternarFicha' }, null],
    ['the record button closes the figures', 'figuras', { tipo: 'alternarFicha' }, null],
    ['the record button closes the annotations', 'anotaciones', { tipo: 'alternarFicha' }, null],
    ['the record button opens the record over the search panel', 'buscar', { tipo: 'alternarFicha' }, 'ficha'],
    ['the record button opens the record over none', null, { tipo: 'alternarFicha' }, 'ficha'],
    ['closing', 'preguntar', { tipo: 'cerrar' }, null],
    ['closing none', null, { tipo: 'cerrar' }, null],
  ])('%s', (_, antes, movimiento, despues) => {
    expect(panelTras(antes, movimiento)).toBe(despues);
  });

  const acierto = (documento: string) => ({ documento }) as Acierto;
  it.each<[string, Acierto | undefined, boolean, Panel | null]>([
    ['a hit of this document followed opens the search panel', acierto('d1'), false, 'buscar'],
    ['in a narrow window it does not', acierto('d1'), true, null],
    ['a hit of another document does not', acierto('d2'), false, null],
    ['no hit followed does not', undefined, false, null],
  ])('a fresh screen: %s', (_, seguido, estrecha, esperado) => {
    expect(panelInicial(seguido, 'd1', estrecha)).toBe(esperado);
  });
});

describe('the selection', () => {
  const sel = (desde: number): Seleccion => ({ x: 10, y: 20, desde, hasta: desde + 4, texto: 'algo' });
  const a = sel(0);
  const b = sel(5);
  const u: Unit = unidadDePrueba('d1', 3);
  const conBurbuja: EstadoSeleccion = { burbuja: a, pendiente: null };
  const conNota: EstadoSeleccion = { burbuja: null, pendiente: { seleccion: b, unidad: u } };
  const ambas: EstadoSeleccion = { burbuja: a, pendiente: { seleccion: b, unidad: u } };

  it.each<[string, EstadoSeleccion, MovimientoSeleccion, EstadoSeleccion]>([
    ['a selection read shows the bubble', SIN_SELECCION, { tipo: 'mostrar', seleccion: a }, conBurbuja],
    ['another selection read replaces it', conBurbuja, { tipo: 'mostrar', seleccion: b }, { burbuja: b, pendiente: null }],
    ['no selection read clears the bubble', conBurbuja, { tipo: 'mostrar', seleccion: null }, SIN_SELECCION],
    ['a selection read beside a pending note leaves the note', conNota, { tipo: 'mostrar', seleccion: a }, ambas],
    ['letting go clears the bubble', conBurbuja, { tipo: 'soltar' }, SIN_SELECCION],
    // A move or a scroll while the note dialog is open must not lose the note's selection.
    ['letting go keeps the pending note', ambas, { tipo: 'soltar' }, conNota],
    ['the note button moves the selection into the note dialog', conBurbuja, { tipo: 'apartar', seleccion: a, unidad: u }, { burbuja: null, pendiente: { seleccion: a, unidad: u } }],
    ['closing the note dialog keeps a bubble shown since', ambas, { tipo: 'cerrarNota' }, conBurbuja],
    ['closing the note dialog', conNota, { tipo: 'cerrarNota' }, SIN_SELECCION],
  ])('%s', (_, antes, movimiento, despues) => {
    expect(seleccionTras(antes, movimiento)).toEqual(despues);
  });

  // The same state object tells React that nothing changed, so the screen is not drawn again on every
  // scroll of the text pane.
  it.each<[string, EstadoSeleccion, MovimientoSeleccion]>([
    ['letting go of no bubble', conNota, { tipo: 'soltar' }],
    ['reading no selection with no bubble', SIN_SELECCION, { tipo: 'mostrar', seleccion: null }],
    ['reading the selection already shown', conBurbuja, { tipo: 'mostrar', seleccion: a }],
    ['closing no note dialog', conBurbuja, { tipo: 'cerrarNota' }],
  ])('%s changes nothing', (_, antes, movimiento) => {
    expect(seleccionTras(antes, movimiento)).toBe(antes);
  });
});
