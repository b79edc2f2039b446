// The entry module.
import '../../styles/estilo.css';
import { instalarCargadorDeTrozos } from '../core/trozos';
import { arrancar } from './arranque';

// Before any chunk loads: the build's dynamic imports go through it.
instalarCargadorDeTrozos();

const raiz = document.getElementById('raiz');
if (raiz) {
  void arrancar(raiz, () => import('../core/nucleo-nativo'), location.search).then((nucleo) => {
    // Start-up is over, and how it went, said on the document element (where the window tests wait for it).
    document.documentElement.dataset.arranque = nucleo ? 'hecho' : 'fallido';
  });
}
