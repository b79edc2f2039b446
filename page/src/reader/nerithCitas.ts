// The reader screen's selection and citing: the citation of the page shown, of a passage (as a quotation
// with its citation, in plain text and HTML) and of the selection in the text pane, copied to the
// clipboard with a notice; and the selection read from the text pane.
import { useCallback, type RefObject } from 'react';
import type { Fragment, Unit, ValorJson } from '../core/tipos';
import { copiarAlPortapapeles } from '../componentes/portapapeles';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { colapsarEspacios, comillas, escaparHtml } from './lector';
import type { SeleccionLector } from './nerithSeleccion';
import { anclaSeleccion, seleccionEnTexto } from './seleccion';

interface Entrada {
  id: string;
  unidad: Unit | null;
  /** The passages of the unit shown, which place a selection in its section. */
  fragmentos: readonly Fragment[];
  temporal: boolean;
  panelTexto: RefObject<HTMLElement | null>;
  /** The selection under the bubble: read from the text pane, cited, then let go. */
  seleccion: Pick<SeleccionLector, 'burbuja' | 'mostrar' | 'soltar'>;
  /** The notice of a copied page citation offers the citation dialog. */
  abrirDialogo(d: 'citar'): void;
}

export function useCitas({ id, unidad, fragmentos, temporal, panelTexto, seleccion, abrirDialogo }: Entrada) {
  const { nucleo, avisar, lengua } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const { burbuja, mostrar: mostrarSeleccion, soltar: soltarSeleccion } = seleccion;

  // A citation copied, or the notice that it could not be, and why.
  const copiar = useCallback(
    async (cita: Promise<string>, formas: (cita: string) => [string, string?], accion?: boolean) => {
      let c: string;
      try {
        c = await cita;
      } catch (e) {
        avisarFallo(e, t('falloCita'));
        return;
      }
      const [plano, html] = formas(c);
      if (!(await copiarAlPortapapeles(plano, html))) {
        avisar(t('copiaFallida'), { tipo: 'error' });
        return;
      }
      avisar(t('citaCopiada', { cita: c }), accion ? { accion: { texto: t('referencia'), hacer: () => abrirDialogo('citar') } } : {});
    },
    [avisar, avisarFallo, t, abrirDialogo],
  );

  // 8. Citing the page shown.
  const copiarCitaPagina = useCallback(() => {
    if (!unidad || temporal) return;
    void copiar(nucleo.citar(id, unidad.anchor as ValorJson, lengua), (cita) => [cita], true);
  }, [nucleo, id, unidad, temporal, lengua, copiar]);

  // 9. Citing a passage, as a quotation with its citation, in plain text and HTML.
  const copiarCitaPasaje = useCallback(
    (f: Fragment) => {
      const [abre, cierra] = comillas(lengua);
      const texto = typeof f.text === 'string' ? f.text : '';
      void copiar(nucleo.citar(id, f.anchor as ValorJson, lengua, (f.anchor_end ?? null) as ValorJson), (cita) => [
        `${abre}${colapsarEspacios(texto)}${cierra} ${cita}`,
        `<blockquote>${escaparHtml(texto)}</blockquote><p>${escaparHtml(cita)}</p>`,
      ]);
    },
    [nucleo, id, lengua, copiar],
  );

  // 10. The selection in the text pane; recordings offer no selection tools.
  const leerSeleccion = useCallback(() => {
    const texto = unidad && !temporal && typeof unidad.text === 'string' ? unidad.text : null;
    mostrarSeleccion(texto === null ? null : seleccionEnTexto(getSelection(), panelTexto.current, texto));
  }, [unidad, temporal, mostrarSeleccion, panelTexto]);

  // 12. Citing the selection.
  const copiarCitaSeleccion = useCallback(() => {
    const s = burbuja;
    if (!s || !unidad) return;
    const [abre, cierra] = comillas(lengua);
    void copiar(nucleo.citar(id, anclaSeleccion(unidad, fragmentos, s) as ValorJson, lengua), (cita) => [
      `${abre}${colapsarEspacios(s.texto)}${cierra} ${cita}`,
    ]).finally(soltarSeleccion);
  }, [burbuja, unidad, fragmentos, nucleo, id, lengua, copiar, soltarSeleccion]);

  return { copiarCitaPagina, copiarCitaPasaje, leerSeleccion, copiarCitaSeleccion };
}
