// What the document panel's tabs share: the panel's properties, the annotations it lists, and the empty
// state drawn in the margin.
import { Boceto } from '../componentes/Boceto';
import type { ResumenDocumento } from '../core/tipos';
import { useTextos } from '../contexto/ProveedorTextos';
import type { Region } from './documento';

export type PestanaDocumento = 'ficha' | 'indice' | 'figuras' | 'anotaciones';

/** The panel's tabs, in the order shown. */
export const PESTANAS: readonly PestanaDocumento[] = ['ficha', 'indice', 'figuras', 'anotaciones'];

/** What the panel uses of an annotation. */
export interface AnotacionPanel {
  id: string;
  unidad: string;
  ord: number;
  desde: number;
  exacto: string;
  cita: string;
  nota?: string;
}

/** What the panel uses of the reader's annotation hook. */
export interface AnotacionesPanel {
  lista: readonly AnotacionPanel[];
  /** The ids of the annotations whose words this version of the document's text no longer holds. */
  perdidas?: ReadonlySet<string>;
  /** Why the annotation file could not be read, or null; `recargar` reads it again. */
  fallo?: unknown;
  recargar?(): void;
  editar(id: string, texto: string): unknown;
  borrar(id: string): unknown;
  importar(texto: string): unknown;
  exportarW3C(): unknown;
  exportarMarkdown(): unknown;
}

export interface PropsPanelDocumento {
  id: string;
  resumen: ResumenDocumento;
  pestana: string;
  alPestana: (p: PestanaDocumento) => void;
  alCerrar: () => void;
  anotaciones: AnotacionesPanel;
  alIr: (ord: number, region?: Region) => void;
  alRevectorizar: () => void;
}

const cargarMargen = () => import('../drawings/margen').then((m) => m.margen);

/** The empty state of a tab: the margin drawing and a line of text. */
export function Vacio({ texto }: { texto: string }) {
  const { lengua } = useTextos();
  return (
    <div className="vacio">
      <Boceto carga={cargarMargen} nombre="margen" caja={[300, 200]} lengua={lengua} />
      <p>{texto}</p>
    </div>
  );
}
