// After a move between screens (the library, a document in the reader, the settings) the focus goes to the
// new screen's main content, once it is drawn, rather than staying on the page's body; a focus the user
// has already put somewhere is left alone. The first screen of the page is left as it loads.
import { useEffect, useRef } from 'react';
import { enfocable, enfocarContenido, focoSuelto } from '../componentes/foco';

/** How long a screen may take to draw its main content (its chunk loads first), in milliseconds. */
export const ESPERA_CONTENIDO = 10000;

export function useFocoAlCambiarPantalla(pantalla: string): void {
  const primera = useRef(true);
  useEffect(() => {
    if (primera.current) {
      primera.current = false;
      return;
    }
    let vivo = true;
    const fin = performance.now() + ESPERA_CONTENIDO;
    const mirar = () => {
      if (!vivo) return;
      if (enfocable(document.getElementById('contenido'))) {
        if (focoSuelto()) enfocarContenido();
        return;
      }
      if (performance.now() < fin) setTimeout(mirar, 50);
    };
    mirar();
    return () => {
      vivo = false;
    };
  }, [pantalla]);
}
