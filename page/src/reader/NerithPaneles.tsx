// The reader screen's panels and dialogs: the side panels (search, ask, the document's tabs), the bubble
// over a selection and the note dialog, the citation and re-vectorising dialogs, the keys' list, and the
// exports of the menu. The panels and dialogs are chunks of their own, loaded the first time they show.
import { useCallback, useMemo, useState, type RefObject } from 'react';
import { ListaAtajos } from '../componentes/Atajos';
import { Carga, perezoso } from '../componentes/Carga';
import { Dialogo } from '../componentes/Dialogo';
import { contenido } from '../componentes/foco';
import type { Entrada, FormatoReferencia, Fragment, ResumenDocumento, Unit } from '../core/tipos';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { BurbujaSeleccion, DialogoNota } from './BurbujaSeleccion';
import { nombreBase, nombreDeCopia } from './lector';
import type { useAnotar } from './nerithAnotar';
import { esPestana, type PanelLateral } from './nerithPanel';
import type { SeleccionLector } from './nerithSeleccion';
import type { Region } from './PaginaFacsimil';

const PanelBuscar = perezoso(() => import('../panels/PanelBuscar').then((m) => m.PanelBuscar));
const PanelDocumento = perezoso(() => import('../panels/PanelDocumento').then((m) => m.PanelDocumento));
const PanelPreguntar = perezoso(() => import('../panels/PanelPreguntar').then((m) => m.PanelPreguntar));
const DialogoCitar = perezoso(() => import('./DialogoCitar').then((m) => m.DialogoCitar));
const DialogoRevectorizar = perezoso(() => import('../panels/DialogoRevectorizar').then((m) => m.DialogoRevectorizar));

type Anotar = ReturnType<typeof useAnotar>;

/** The screen's dialogs besides the note dialog, each opened and closed on its own. */
export type DialogoLector = 'citar' | 'revectorizar' | 'atajos';

export function useDialogosLector() {
  const [abierto, setAbierto] = useState<Readonly<Record<DialogoLector, boolean>>>({ citar: false, revectorizar: false, atajos: false });
  const cambios = useMemo(() => {
    const poner = (d: DialogoLector, si: boolean) => setAbierto((a) => (a[d] === si ? a : { ...a, [d]: si }));
    return { abrir: (d: DialogoLector) => poner(d, true), cerrar: (d: DialogoLector) => poner(d, false) };
  }, []);
  return { abierto, ...cambios };
}

/** 17. The exports of the menu, and what follows a re-vectorising. */
export function useAccionesPaneles(id: string, ultima: { current: number }, cerrarDialogo: (d: 'revectorizar') => void) {
  const { nucleo, ir, refrescar, entradas } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const entrada = entradas?.find((e) => e.id === id);
  const base = nombreBase(entrada?.nombre);
  const exportarReferencia = (formato: FormatoReferencia) => {
    const [sufijo, mime] = formato === 'csl' ? ['.csl.json', 'application/json'] : ['.bib', 'application/x-bibtex'];
    nucleo
      .referencia(id, formato)
      .then((texto) => nucleo.guardarComo(base + sufijo, texto, mime))
      .catch(avisarFallo);
  };
  const guardarCopia = () => {
    nucleo.leerFichero(id, nombreDeCopia(entrada?.nombre, entrada?.ruta, t('marcaCopia'))).catch(avisarFallo);
  };

  const alTerminarRevectorizar = useCallback(
    (nueva: Entrada) => {
      cerrarDialogo('revectorizar');
      refrescar()
        .catch(avisarFallo)
        .then(() => ir({ vista: 'leer', id: nueva.id, u: ultima.current }));
    },
    [refrescar, ir, avisarFallo, cerrarDialogo, ultima],
  );
  return { exportarReferencia, guardarCopia, alTerminarRevectorizar };
}

export type AccionesPaneles = ReturnType<typeof useAccionesPaneles>;

interface PropsPaneles {
  id: string;
  titulo: string;
  resumen: ResumenDocumento | null;
  lateral: Pick<PanelLateral, 'panel' | 'abrir' | 'cerrar'>;
  abrirDialogo(d: 'revectorizar'): void;
  anotaciones: Anotar['anotaciones'];
  /** A move from the document panel, with the facsimile region to light. */
  irARegion(p: number, r?: Region): void;
  irAOrden(ord: number, f?: string): void;
}

/** The side panel open beside the document, if any. */
export function PanelesLector({ id, titulo, resumen, lateral, abrirDialogo, anotaciones, irARegion, irAOrden }: PropsPaneles) {
  const { panel, cerrar: cerrarPanel } = lateral;
  // Each panel fails apart: another panel clears the failure of the one before.
  return (
    <Carga clave={panel}>
      {panel === 'buscar' && PanelBuscar && <PanelBuscar documento={id} titulo={titulo} alCerrar={cerrarPanel} />}
      {esPestana(panel) && resumen && PanelDocumento && (
        <PanelDocumento
          id={id}
          resumen={resumen}
          pestana={panel}
          alPestana={lateral.abrir}
          alCerrar={cerrarPanel}
          anotaciones={anotaciones}
          alIr={irARegion}
          alRevectorizar={() => abrirDialogo('revectorizar')}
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
  /** The passages of the unit shown, which place a selection in its section. */
  fragmentos: readonly Fragment[];
  temporal: boolean;
  seleccion: Pick<SeleccionLector, 'burbuja' | 'pendiente' | 'apartar' | 'cerrarNota' | 'soltar'>;
  dialogos: Pick<ReturnType<typeof useDialogosLector>, 'abierto' | 'cerrar'>;
  /** The text pane, where the focus goes back from the note dialog. */
  panelTexto: RefObject<HTMLElement | null>;
  /** Gives the focus back to the text pane from the bubble, with its selection selected again or the caret at its end. */
  volverAlTexto(s: { desde: number; hasta: number }, seleccionada: boolean): void;
  burbujaRef: RefObject<HTMLDivElement | null>;
  anotarSeleccion: Anotar['anotarSeleccion'];
  alTerminarRevectorizar: AccionesPaneles['alTerminarRevectorizar'];
  copiarCitaSeleccion(): void;
}

/** The bubble over a selection and the dialogs of the screen. */
export function DialogosLector(p: PropsDialogos) {
  const { id, resumen, unidad, fragmentos, temporal, anotarSeleccion } = p;
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const { burbuja, pendiente, apartar, cerrarNota, soltar } = p.seleccion;
  const { abierto, cerrar } = p.dialogos;
  const { panelTexto } = p;
  return (
    <>
      {burbuja && unidad && (
        <BurbujaSeleccion
          ref={p.burbujaRef}
          seleccion={burbuja}
          alCitar={p.copiarCitaSeleccion}
          alSubrayar={() => void anotarSeleccion(burbuja, unidad, fragmentos).catch((e: unknown) => avisarFallo(e, t('falloSubrayar')))}
          alNota={() => apartar(burbuja, unidad)}
          alVolver={(seleccionada) => p.volverAlTexto(burbuja, seleccionada)}
          alCerrar={soltar}
        />
      )}
      <DialogoNota
        seleccion={pendiente?.seleccion ?? null}
        volverA={() => panelTexto.current ?? contenido()}
        alCerrar={cerrarNota}
        alGuardar={(nota) => (pendiente ? anotarSeleccion(pendiente.seleccion, pendiente.unidad, fragmentos, nota) : Promise.resolve())}
      />
      {/* Each dialog fails apart; opened again, a dialog asks for its chunk again. */}
      <Carga clave={abierto.citar}>
        {abierto.citar && resumen && DialogoCitar && (
          <DialogoCitar id={id} resumen={resumen} unidad={temporal ? null : unidad} alCerrar={() => cerrar('citar')} />
        )}
      </Carga>
      <Carga clave={abierto.revectorizar}>
        {abierto.revectorizar && resumen && DialogoRevectorizar && (
          <DialogoRevectorizar id={id} resumen={resumen} alCerrar={() => cerrar('revectorizar')} alTerminar={p.alTerminarRevectorizar} />
        )}
      </Carga>
      <Dialogo titulo={t('atajos')} abierto={abierto.atajos} alCerrar={() => cerrar('atajos')}>
        <ListaAtajos />
      </Dialogo>
    </>
  );
}
