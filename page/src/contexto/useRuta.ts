// The router over the address fragment: the current route, kept in step with the window's address.
import { useCallback, useEffect, useRef, useState } from 'react';
import { esAnclaDePagina, escribirRuta, leerRuta, type Ir, type Ruta } from '../core/rutas';

/** The current route, following the window's hashchange events, and the navigation function. */
export function useRuta(): { ruta: Ruta; ir: Ir } {
  const [ruta, setRuta] = useState<Ruta>(() => leerRuta());
  // The address the first drawing read. One that changed before the listener below was in place (while the
  // page was starting) fired its event to no one: it is taken up when the listener is.
  const leida = useRef(location.hash);

  useEffect(() => {
    // An anchor within the page ("#contenido", of the skip link) is not an address: the screen stays.
    const cambio = () => {
      if (!esAnclaDePagina(location.hash)) setRuta(leerRuta());
    };
    addEventListener('hashchange', cambio);
    if (location.hash !== leida.current) cambio();
    return () => removeEventListener('hashchange', cambio);
  }, []);

  const ir = useCallback<Ir>((destino, reemplazar = false) => {
    const direccion = escribirRuta(destino);
    if (reemplazar) {
      history.replaceState(history.state, '', direccion);
      setRuta(leerRuta(direccion));
    } else if (direccion === location.hash || (direccion === '#/' && location.hash === '')) {
      setRuta(leerRuta(direccion)); // a new object, so that the screens see the navigation
    } else {
      location.hash = direccion;
    }
  }, []);

  return { ruta, ir };
}
