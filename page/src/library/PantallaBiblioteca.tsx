// The library screen: the bar, the collections rail and the shelf of cards with its filter, order and
// library search, or the welcome when the library is empty. It keeps only the filter, the order and which
// dialog or panel is open; every change goes to the core and is followed by a reload of the lists.
//
// This module wires the screen's jobs, each in a module of its own with the state it keeps: what they share
// (the collection shown, the import button, the reload on showing: bibliotecaComun), the shelf with its
// filter and order (bibliotecaEstante), the collections with their dialog and manifests
// (bibliotecaColecciones), the removal of an entry (bibliotecaQuitar) and the library search
// (bibliotecaBusqueda); and the parts drawn: the bar (BarraBiblioteca), the rail (RailColecciones), the
// shelf region (EstanteBiblioteca) and the dialogs (DialogosBiblioteca). Each part is handed what it reads
// and the moves it makes, never another job's whole state.
import { Carga, Cargando, perezoso, VistaError } from '../componentes/Carga';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { BarraBiblioteca } from './BarraBiblioteca';
import { useBusquedaBiblioteca } from './bibliotecaBusqueda';
import { useColecciones } from './bibliotecaColecciones';
import { useColeccionMostrada, useElegirEImportar, useRecargarAlMostrar } from './bibliotecaComun';
import { useEstante } from './bibliotecaEstante';
import { useQuitar } from './bibliotecaQuitar';
import { DialogosBiblioteca } from './DialogosBiblioteca';
import { EstanteBiblioteca } from './EstanteBiblioteca';
import { RailColecciones } from './RailColecciones';
import { SeccionBienvenida } from './SeccionBienvenida';

// The search panel is a chunk of its own, loaded the first time it shows.
const PanelBuscar = perezoso(() => import('../panels/PanelBuscar').then((m) => m.PanelBuscar));

export function PantallaBiblioteca() {
  const { entradas, falloCarga, refrescar } = useApp();
  const { t } = useTextos();
  const coleccion = useColeccionMostrada();
  const elegirEImportar = useElegirEImportar();
  const estante = useEstante(coleccion);
  const colecciones = useColecciones();
  const quitar = useQuitar();
  const busqueda = useBusquedaBiblioteca();
  useRecargarAlMostrar();

  const barra = <BarraBiblioteca alImportar={elegirEImportar} />;

  if (entradas === null) {
    return (
      <>
        {barra}
        {falloCarga ? (
          <main id="contenido" className="estante">
            <VistaError
              fallo={falloCarga}
              titulo={t('falloCargaBiblioteca')}
              alReintentar={() => void refrescar().catch(() => {
                // Shown again by this state.
              })}
            />
          </main>
        ) : (
          <Cargando />
        )}
      </>
    );
  }
  if (entradas.length === 0) {
    return (
      <>
        {barra}
        <main id="contenido" className="estante">
          <SeccionBienvenida alImportar={elegirEImportar} />
        </main>
      </>
    );
  }

  return (
    <>
      {barra}
      <div className="cuerpo" onKeyDown={busqueda.tecla}>
        <div className="biblioteca">
          <RailColecciones coleccion={coleccion} total={entradas.length} colecciones={colecciones} />
          <EstanteBiblioteca coleccion={coleccion} estante={estante} busqueda={busqueda} colecciones={colecciones} alQuitar={quitar.pedir} />
        </div>
        {busqueda.buscando && PanelBuscar && (
          <Carga>
            <PanelBuscar ambitoFijo="biblioteca" alCerrar={busqueda.cerrar} />
          </Carga>
        )}
      </div>

      <DialogosBiblioteca nueva={colecciones.nueva} quitar={quitar} />
    </>
  );
}
