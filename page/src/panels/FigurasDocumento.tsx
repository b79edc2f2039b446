// The document panel's figures tab: each figure whole or by its region, its caption and its place; web
// images wait for the reader's consent, which any figure's button gives for the whole document. A list that
// fails to load shows its failure, with a way to ask again.
import { useState } from 'react';
import { BarraProgreso } from '../componentes/BarraProgreso';
import { VistaError } from '../componentes/Carga';
import { useConsentimientoWeb, type ConsentimientoWeb } from '../componentes/consentimiento';
import { useRespuesta } from '../componentes/respuesta';
import { hostDe } from '../core/web';
import { useAvisarFalloDe } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { encuadre, lugar, ordinalDe, recortarRegion, regionDeFigura, type Region } from './documento';
import { Vacio, type PropsPanelDocumento } from './documento-comun';

export function PestanaFiguras({ id, resumen, alIr }: PropsPanelDocumento) {
  const { t } = useTextos();
  const { nucleo } = useApp();
  const avisarFallo = useAvisarFalloDe();
  const { respuesta: figuras, pedirOtraVez } = useRespuesta([nucleo, id], () => nucleo.figuras(id), (fallo) => avisarFallo(fallo, 'falloFiguras'));
  // One consent for every web figure of the document while the tab shows it.
  const consentimiento = useConsentimientoWeb(id);

  if (figuras === null) return <BarraProgreso />;
  if ('fallo' in figuras) return <VistaError fallo={figuras.fallo} titulo={t('falloFiguras')} alReintentar={pedirOtraVez} />;
  if (figuras.valor.length === 0) return <Vacio texto={t('sinFiguras')} />;
  return (
    <ol className="resultados">
      {figuras.valor.map((f, i) => {
        const n = i + 1;
        const ord = ordinalDe(resumen, f.unit);
        const alternativo = f.description || f.caption || `${t('figura')} ${n}`;
        const region = recortarRegion(f.anchor?.region) ?? undefined;
        return (
          <li key={f.id} style={{ padding: '12px 0' }}>
            <ImagenFigura
              key={f.image}
              id={id}
              referencia={f.image}
              region={regionDeFigura(f)}
              alternativo={alternativo}
              consentimiento={consentimiento}
            />
            <div style={{ marginTop: 8 }}>
              <span className="etiqueta">
                {t('figura')} {n} · {lugar(resumen, ord)}
              </span>
              {f.caption && (
                <p>
                  <em>{f.caption}</em>
                </p>
              )}
              {f.description && (
                <p style={{ fontSize: 14.5 }}>
                  <span className="oculto-visual">{t('descripcion')}: </span>
                  {f.description}
                </p>
              )}
              <button type="button" className="boton chico" onClick={() => alIr(ord, region)}>
                {t('verEnPagina')}
              </button>
            </div>
          </li>
        );
      })}
    </ol>
  );
}

interface PropsImagenFigura {
  id: string;
  referencia: string;
  region: Region | null;
  alternativo: string;
  consentimiento: ConsentimientoWeb;
}

/** The image of a figure, whole or only its region; web images wait for the tab's consent. */
function ImagenFigura({ id, referencia, region, alternativo, consentimiento }: PropsImagenFigura) {
  const { nucleo } = useApp();
  const { t } = useTextos();
  const [tam, setTam] = useState<{ W: number; H: number } | null>(null);

  let direccion: string | null = null;
  try {
    direccion = nucleo.recurso(id, referencia);
  } catch {
    // No address: the placeholder stays.
  }
  // The page's one rule for web references: a plain-web image is never loaded (the placeholder stays).
  const uso = consentimiento.uso(referencia);
  const caja = (
    <div style={{ aspectRatio: '4 / 3', background: 'var(--papel-2)', display: 'grid', placeItems: 'center' }}>
      {uso === 'consentir' && direccion !== null && (
        <button type="button" className="boton chico" onClick={consentimiento.consentir}>
          {t('cargarRemota', { host: hostDe(referencia) })}
        </button>
      )}
    </div>
  );
  if (direccion === null || uso !== 'cargar') return caja;
  const borde = '1px solid var(--filete)';
  if (!region) return <img src={direccion} alt={alternativo} style={{ display: 'block', maxWidth: '100%', border: borde }} />;
  if (!tam) {
    return (
      <>
        {caja}
        <img
          src={direccion}
          alt=""
          hidden
          onLoad={(e) => {
            const { naturalWidth: W, naturalHeight: H } = e.currentTarget;
            if (W > 0 && H > 0) setTam({ W, H });
          }}
        />
      </>
    );
  }
  const e = encuadre(region, tam.W, tam.H);
  return (
    <div
      role="img"
      aria-label={alternativo}
      style={{ position: 'relative', width: '100%', aspectRatio: String(e.proporcion), border: borde, overflow: 'hidden' }}
    >
      <img
        src={direccion}
        alt=""
        style={{ position: 'absolute', maxWidth: 'none', width: e.ancho, left: e.izquierda, top: e.arriba }}
      />
    </div>
  );
}
