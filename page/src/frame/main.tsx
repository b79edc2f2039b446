// The entry module.
import '../../styles/estilo.css';
import { arrancar } from './arranque';

const raiz = document.getElementById('raiz');
if (raiz) {
  void arrancar(raiz, () => import('../core/nucleo-nativo'), location.search).then((nucleo) => {
    // Start-up is over, and how it went, said on the document element (where the window tests wait for it).
    document.documentElement.dataset.arranque = nucleo ? 'hecho' : 'fallido';
  });
}
