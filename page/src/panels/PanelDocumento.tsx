// The reader's side panel about the open document as a whole: its record (metadata, rights, file facts,
// vector spaces, validation, processing stages, dump), its contents, its figures and the reader's
// annotations. It asks the core only for what the summary lacks, when its tab is shown; each tab's state
// goes with the tab. The tabs answer the arrow keys, Home and End as a tab list does, showing the tab they
// reach.
import type { KeyboardEvent } from 'react';
import { moverEnGrupo } from '../componentes/foco';
import { IconoCerrar } from '../componentes/iconos';
import { useTextos } from '../contexto/ProveedorTextos';
import { lugar, ordinalDe } from './documento';
import { PestanaAnotaciones } from './AnotacionesDocumento';
import { PESTANAS, type PropsPanelDocumento } from './documento-comun';
import { PestanaFicha } from './FichaDocumento';
import { PestanaFiguras } from './FigurasDocumento';

export type { AnotacionesPanel, AnotacionPanel, PestanaDocumento, PropsPanelDocumento } from './documento-comun';

export function PanelDocumento(props: PropsPanelDocumento) {
  const { id, resumen, pestana, alPestana, alCerrar, anotaciones } = props;
  const { t } = useTextos();
  const mostrada = PESTANAS.find((p) => p === pestana);
  const cuenta = (n: number) => (n > 0 ? <span className="cuenta"> {n}</span> : null);
  const alTecla = (e: KeyboardEvent<HTMLDivElement>) => {
    const pestana = moverEnGrupo(e, [...e.currentTarget.querySelectorAll<HTMLButtonElement>('[role=tab]')], 'horizontal')?.dataset.pestana;
    const elegida = PESTANAS.find((p) => p === pestana);
    if (elegida) alPestana(elegida);
  };
  return (
    <aside className="panel panel-documento" aria-labelledby="titulo-doc">
      <div className="panel-cabeza">
        <h2 id="titulo-doc">{mostrada ? t(mostrada) : ''}</h2>
        <button type="button" className="icono" aria-label={t('cerrar')} onClick={alCerrar}>
          <IconoCerrar />
        </button>
      </div>
      <div className="pestanas" role="tablist" aria-label={t('contenido')} onKeyDown={alTecla}>
        {PESTANAS.map((p) => (
          <button
            key={p}
            type="button"
            role="tab"
            id={`pestana-${p}`}
            aria-selected={p === mostrada}
            aria-controls="panel-pestana"
            tabIndex={p === mostrada ? 0 : -1}
            data-pestana={p}
            onClick={() => alPestana(p)}
          >
            {t(p)}
            {p === 'figuras' && cuenta(resumen.figuras)}
            {p === 'anotaciones' && cuenta(anotaciones.lista.length)}
          </button>
        ))}
      </div>
      <div className="panel-cuerpo" role="tabpanel" id="panel-pestana" aria-labelledby={mostrada ? `pestana-${mostrada}` : undefined}>
        {mostrada === 'ficha' && <PestanaFicha key={id} {...props} />}
        {mostrada === 'indice' && <PestanaIndice {...props} />}
        {mostrada === 'figuras' && <PestanaFiguras key={id} {...props} />}
        {mostrada === 'anotaciones' && <PestanaAnotaciones {...props} />}
      </div>
    </aside>
  );
}

function PestanaIndice({ resumen, alIr }: PropsPanelDocumento) {
  const { t } = useTextos();
  if (resumen.sections.length === 0) return <p className="apagado">{t('secciones')}: 0</p>;
  return (
    <ul className="indice">
      {resumen.sections.map((s) => {
        const ord = ordinalDe(resumen, s.unit_from);
        return (
          <li key={s.id} style={{ marginLeft: Math.max(0, s.level - 1) * 14 }}>
            <button type="button" onClick={() => alIr(ord)}>
              <span style={{ fontStyle: s.level > 1 ? 'italic' : 'normal' }}>{s.title}</span>
              <span className="folio">{lugar(resumen, ord)}</span>
            </button>
            {s.summary && (
              <p className="apagado" style={{ fontSize: 13.5, margin: '0 0 6px' }}>
                {s.summary}
              </p>
            )}
          </li>
        );
      })}
    </ul>
  );
}

