// The reader screen's shared state, private to the screen's modules: which side panel, dialog or menu is
// open, the facsimile region lit, the folio field's text, the selection under the bubble and the one
// waiting in the note dialog. Each job's hook reads and sets it; the screen holds one copy.
import { useState } from 'react';
import type { Unit } from '../core/tipos';
import { ventanaEstrecha } from '../componentes/estrecha';
import { useApp } from '../contexto/ProveedorApp';
import type { Region } from './PaginaFacsimil';
import type { Seleccion } from './seleccion';
import type { AnotacionEnTexto } from './TextoUnidad';

export const MARCA_ABRIR = 'tolm:abrir';
export const MARCA_ABIERTO = 'tolm:abierto';
export const MEDIDA_APERTURA = 'tolm:apertura';
/** How long a unit must stay in view before its position is remembered, in milliseconds. */
export const ESPERA_RECORDAR = 600;

export type Panel = 'buscar' | 'preguntar' | 'indice' | 'figuras' | 'anotaciones' | 'ficha';
type PestanaDocumento = 'indice' | 'figuras' | 'anotaciones' | 'ficha';
const PESTANAS: readonly Panel[] = ['indice', 'figuras', 'anotaciones', 'ficha'];
export const esPestana = (p: Panel | null): p is PestanaDocumento => p !== null && PESTANAS.includes(p);

/** An annotation as the reader, the text pane and the document panel use it. */
export interface AnotacionLector extends AnotacionEnTexto {
  ord: number;
  exacto: string;
  cita: string;
}

/** The document's annotations and what can be done with them. */
export interface AnotacionesLector {
  lista: readonly AnotacionLector[];
  editar(id: string, texto: string): unknown;
  borrar(id: string): unknown;
  importar(texto: string): unknown;
  exportarW3C(): unknown;
  exportarMarkdown(): unknown;
}

export function useEstadoLector(id: string) {
  const { busqueda } = useApp();
  // A search hit of this document being followed opens the screen with the search panel beside it, except
  // in a narrow window, where the panel would cover the passage.
  const [panel, setPanel] = useState<Panel | null>(() =>
    busqueda.resultado?.aciertos[busqueda.actual]?.documento === id && !ventanaEstrecha() ? 'buscar' : null,
  );
  const [citarAbierto, setCitarAbierto] = useState(false);
  const [revectorizarAbierto, setRevectorizarAbierto] = useState(false);
  const [atajosAbierto, setAtajosAbierto] = useState(false);
  const [menuAbierto, setMenuAbierto] = useState(false);
  const [region, setRegion] = useState<Region | null>(null);
  const [folio, setFolio] = useState('');
  // The selection under the bubble, and the one waiting in the note dialog with its unit.
  const [seleccion, setSeleccion] = useState<Seleccion | null>(null);
  const [pendiente, setPendiente] = useState<{ seleccion: Seleccion; unidad: Unit } | null>(null);
  return {
    panel,
    setPanel,
    citarAbierto,
    setCitarAbierto,
    revectorizarAbierto,
    setRevectorizarAbierto,
    atajosAbierto,
    setAtajosAbierto,
    menuAbierto,
    setMenuAbierto,
    region,
    setRegion,
    folio,
    setFolio,
    seleccion,
    setSeleccion,
    pendiente,
    setPendiente,
  };
}

export type EstadoLector = ReturnType<typeof useEstadoLector>;
