// Files dropped on the window: the drop zone shows while a file drag is over the window, and dropped files
// go to the import function.
import { useEffect, useRef, useState } from 'react';

/** Whether a drag carries files: its data types include "Files" (a dragged text selection does not). */
export const esArrastreDeFicheros = (tipos: Iterable<string> | null | undefined): boolean =>
  tipos ? Array.from(tipos).includes('Files') : false;

export type EventoSoltar = 'dragenter' | 'dragleave' | 'dragover' | 'drop';

export interface PasoSoltar {
  /** File drags entered and not yet left; never below 0. */
  contador: number;
  /** Whether the event's default is prevented (so that the web view lets the page take the drop). */
  prevenir: boolean;
  /** Whether the dropped files go to the import function. */
  importar: boolean;
}

/** The drop counter after one event; the zone shows while the counter is above 0. */
export function pasoSoltar(contador: number, evento: EventoSoltar, deFicheros: boolean): PasoSoltar {
  switch (evento) {
    case 'dragenter':
      return deFicheros ? { contador: contador + 1, prevenir: true, importar: false } : { contador, prevenir: false, importar: false };
    case 'dragleave':
      return { contador: Math.max(0, contador - 1), prevenir: false, importar: false };
    case 'dragover':
      return { contador, prevenir: deFicheros, importar: false };
    case 'drop':
      return deFicheros ? { contador: 0, prevenir: true, importar: true } : { contador, prevenir: false, importar: false };
  }
}

const EVENTOS: readonly EventoSoltar[] = ['dragenter', 'dragleave', 'dragover', 'drop'];

/** Listens for drags on the window while mounted; answers whether the drop zone is active. */
export function useSoltar(alSoltar: (ficheros: File[]) => void): boolean {
  const [activa, setActiva] = useState(false);
  const alSoltarRef = useRef(alSoltar);
  alSoltarRef.current = alSoltar;

  useEffect(() => {
    let contador = 0;
    const oir = (e: Event) => {
      const d = e as DragEvent;
      const paso = pasoSoltar(contador, d.type as EventoSoltar, esArrastreDeFicheros(d.dataTransfer?.types));
      contador = paso.contador;
      if (paso.prevenir) d.preventDefault();
      setActiva(contador > 0);
      if (paso.importar) {
        const ficheros = Array.from(d.dataTransfer?.files ?? []);
        if (ficheros.length) alSoltarRef.current(ficheros);
      }
    };
    for (const nombre of EVENTOS) addEventListener(nombre, oir);
    return () => {
      for (const nombre of EVENTOS) removeEventListener(nombre, oir);
    };
  }, []);

  return activa;
}
