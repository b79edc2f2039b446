// The entry module.
import '../../styles/estilo.css';
import { arrancar } from './arranque';

const raiz = document.getElementById('raiz');
if (raiz) {
  void arrancar(raiz, () => import('../core/nucleo-nativo'), location.search).then((nucleo) => {
    // The program's window test asks the page to check itself; the handler exists only then.
    if (window.webkit?.messageHandlers?.prueba) {
      void import('./prueba-ventana').then((m) => m.comprobarVentana(nucleo !== null));
    }
  });
}
