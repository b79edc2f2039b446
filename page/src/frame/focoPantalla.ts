// After a move between screens (the library, a document in the reader, the settings) the focus goes to the
// new screen's main content, once it is drawn, rather than staying on the page's body; back in the library
// from a document, it goes on to that document's card once the shelf draws it. Neither move scrolls: the
// library opens at its top, where the card of the document just read comes first once the list is reloaded
// (the list drawn at first is the one from before the reading, where that card may sit half below the view,
// and focusing it there would leave the shelf scrolled down). A focus the user has already put somewhere is
// left alone. The first screen of the page is left as it loads.
import { useEffect, useRef } from 'react';
import { enfocable, enfocarContenido, focoSuelto } from '../componentes/foco';
import { fichaDeEntrada } from '../library/FichaLibro';

/** How long a screen may take to draw its main content (its chunk loads first), in milliseconds. */
export const ESPERA_CONTENIDO = 10000;

/** The document whose card the library shows the focus on when the screen `pantalla` follows `previa`. */
export const documentoDeVuelta = (previa: string, pantalla: string): string | null =>
  pantalla === 'biblioteca' && previa.startsWith('leer:') ? previa.slice('leer:'.length) : null;

export function useFocoAlCambiarPantalla(pantalla: string): void {
  const anterior = useRef<string | null>(null);
  useEffect(() => {
    const previa = anterior.current;
    anterior.current = pantalla;
    if (previa === null) return;
    const documento = documentoDeVuelta(previa, pantalla);
    let vivo = true;
    // The main content, once focused here while the card is awaited.
    let puesto: HTMLElement | null = null;
    const fin = performance.now() + ESPERA_CONTENIDO;
    const mirar = () => {
      if (!vivo) return;
      const ficha = documento === null ? null : fichaDeEntrada(documento);
      if (enfocable(ficha)) {
        if (focoSuelto() || document.activeElement === puesto) ficha.focus({ preventScroll: true });
        return;
      }
      if (puesto === null && enfocable(document.getElementById('contenido'))) {
        if (focoSuelto()) puesto = enfocarContenido();
        if (documento === null || puesto === null) return;
      }
      if (performance.now() < fin) setTimeout(mirar, 50);
    };
    mirar();
    return () => {
      vivo = false;
    };
  }, [pantalla]);
}
