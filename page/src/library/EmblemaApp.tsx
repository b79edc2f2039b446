// The application's emblem in the bar: the pointing hand, drawn at once.
import { Boceto } from '../componentes/Boceto';
import { useTextos } from '../contexto/ProveedorTextos';

const cargarEmblema = () => import('../drawings/manicula').then((m) => m.emblema);

export function EmblemaApp() {
  const { lengua } = useTextos();
  return <Boceto carga={cargarEmblema} nombre="emblema" caja={[96, 52]} decorativo dibujar="ya" lengua={lengua} />;
}
