// The reader screen's panels and dialogs: the side panels (search, ask, the document's tabs), the bubble
// over a selection and the note dialog, the citation and re-vectorising dialogs, the keys' list, and the
// exports of the menu. The panels and dialogs are chunks of their own, loaded the first time they show.
import { useCallback } from 'react';
import { ListaAtajos } from '../componentes/Atajos';
import { Carga, perezoso } from '../componentes/Carga';
import { Dialogo } from '../componentes/Dialogo';
import type { Entrada, FormatoReferencia, ResumenDocumento, Unit } from '../core/tipos';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { BurbujaSeleccion, DialogoNota } from './BurbujaSeleccion';
import { nombreBase } from './lector';
import { esPestana, type EstadoLector } from './nerithEstado';
import type { useAnotar } from './nerithAnotar';
import type { Region } from './PaginaFacsimil';

const PanelBuscar = perezoso(() => import('../panels/PanelBuscar').then((m) => m.PanelBuscar));
const PanelDocumento = perezoso(() => import('../panels/PanelDocumento').then((m) => m.PanelDocumento));
const PanelPreguntar = perezoso(() => import('../panels/PanelPreguntar').then((m) => m.PanelPreguntar));
const DialogoCitar = perezoso(() => import('./DialogoCitar').then((m) => m.DialogoCitar));
const DialogoRevectorizar = perezoso(() => import('../panels/DialogoRevectorizar').then((m) => m.DialogoRevectorizar));

type Anotar = ReturnType<typeof useAnotar>;

/** 17. The exports of the menu, and what follows a move from the document panel or a re-vectorising. */
export function useAccionesPaneles(id: string, estado: EstadoLector, irAUnidad: (n: number) => void, ultima: { current: number }) {
  const { nucleo, ir, refrescar, entradas } = useApp();
  const avisarFallo = useAvisarFallo();
  const { setRegion, setRevectorizarAbierto } = estado;
  const base = nombreBase(entradas?.find((e) => e.id === id)?.nombre);
  const exportarReferencia = (formato: FormatoReferencia) => {
    const [sufijo, mime] = formato === 'csl' ? ['.csl.json', 'application/json'] : ['.bib', 'application/x-bibtex'];
    nucleo
      .referencia(id, formato)
      .then((texto) => nucleo.guardarComo(base + sufijo, texto, mime))
      .catch(avisarFallo);
  };
  const guardarCopia = () => {
    nucleo.leerFichero(id).catch(avisarFallo);
  };

  const alIrDocumento = useCallback(
    (p: number, r?: Region) => {
      irAUnidad(p);
      setRegion(r ?? null);
    },
    [irAUnidad, setRegion],
  );
  const alTerminarRevectorizar = useCallback(
    (nueva: Entrada) => {
      setRevectorizarAbierto(false);
      refrescar()
        .catch(avisarFallo)
        .then(() => ir({ vista: 'leer', id: nueva.id, u: ultima.current }));
    },
    [refrescar, ir, avisarFallo, setRevectorizarAbierto, ultima],
  );
  return { exportarReferencia, guardarCopia, alIrDocumento, alTerminarRevectorizar };
}

export type AccionesPaneles = ReturnType<typeof useAccionesPaneles>;

interface PropsPaneles {
  id: string;
  titulo: string;
  resumen: ResumenDocumento | null;
  estado: EstadoLector;
  anotaciones: Anotar['anotaciones'];
  acciones: AccionesPaneles;
  irAOrden(ord: number, f?: string): void;
}

/** The side panel open beside the document, if any. */
export function PanelesLector({ id, titulo, resumen, estado, anotaciones, acciones, irAOrden }: PropsPaneles) {
  const { panel, setPanel, setRevectorizarAbierto } = estado;
  const cerrarPanel = () => setPanel(null);
  return (
    <Carga>
      {panel === 'buscar' && PanelBuscar && <PanelBuscar documento={id} titulo={titulo} alCerrar={cerrarPanel} />}
      {esPestana(panel) && resumen && PanelDocumento && (
        <PanelDocumento
          id={id}
          resumen={resumen}
          pestana={panel}
          alPestana={setPanel}
          alCerrar={cerrarPanel}
          anotaciones={anotaciones}
          alIr={acciones.alIrDocumento}
          alRevectorizar={() => setRevectorizarAbierto(true)}
        />
      )}
      {panel === 'preguntar' && resumen && PanelPreguntar && <PanelPreguntar id={id} resumen={resumen} alCerrar={cerrarPanel} alIr={irAOrden} />}
    </Carga>
  );
}

interface PropsDialogos {
  id: string;
  resumen: ResumenDocumento | null;
  unidad: Unit | null;
  temporal: boolean;
  estado: EstadoLector;
  anotarSeleccion: Anotar['anotarSeleccion'];
  acciones: AccionesPaneles;
  copiarCitaSeleccion(): void;
}

/** The bubble over a selection and the dialogs of the screen. */
export function DialogosLector({ id, resumen, unidad, temporal, estado, anotarSeleccion, acciones, copiarCitaSeleccion }: PropsDialogos) {
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const { seleccion, setSeleccion, pendiente, setPendiente } = estado;
  return (
    <>
      {seleccion && unidad && (
        <BurbujaSeleccion
          seleccion={seleccion}
          alCitar={copiarCitaSeleccion}
          alSubrayar={() => void anotarSeleccion(seleccion, unidad).catch(avisarFallo)}
          alNota={() => {
            setPendiente({ seleccion, unidad });
            setSeleccion(null);
          }}
        />
      )}
      <DialogoNota
        seleccion={pendiente?.seleccion ?? null}
        alCerrar={() => setPendiente(null)}
        alGuardar={(nota) => (pendiente ? anotarSeleccion(pendiente.seleccion, pendiente.unidad, nota) : Promise.resolve())}
      />
      <Carga>
        {estado.citarAbierto && resumen && DialogoCitar && (
          <DialogoCitar id={id} resumen={resumen} unidad={temporal ? null : unidad} alCerrar={() => estado.setCitarAbierto(false)} />
        )}
        {estado.revectorizarAbierto && resumen && DialogoRevectorizar && (
          <DialogoRevectorizar
            id={id}
            resumen={resumen}
            alCerrar={() => estado.setRevectorizarAbierto(false)}
            alTerminar={acciones.alTerminarRevectorizar}
          />
        )}
      </Carga>
      <Dialogo titulo={t('atajos')} abierto={estado.atajosAbierto} alCerrar={() => estado.setAtajosAbierto(false)}>
        <ListaAtajos />
      </Dialogo>
    </>
  );
}
