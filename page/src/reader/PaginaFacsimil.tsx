// The facsimile pane: the unit's page image with its zoom, a region outlined over it, and the states of a
// unit without image and of an image on the web, which loads only after the user agrees.
import { useState, type CSSProperties } from 'react';
import { useConsentimientoWeb } from '../componentes/consentimiento';
import { IconoMas, IconoMenos } from '../componentes/iconos';
import type { Nucleo, Unit } from '../core/tipos';
import { esWeb, hostDe, usoReferencia } from '../core/web';
import { useTextos } from '../contexto/ProveedorTextos';

export interface Region {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
const PASO_ZOOM = 0.25;

export const ampliarZoom = (z: number): number => Math.min(ZOOM_MAX, z + PASO_ZOOM);
export const reducirZoom = (z: number): number => Math.max(ZOOM_MIN, z - PASO_ZOOM);

/** The unit's image reference: its image, else its thumbnail, else none. */
export const referenciaImagen = (u: Pick<Unit, 'image' | 'thumbnail'> | null | undefined): string | null =>
  u?.image || u?.thumbnail || null;

export type EstadoFacsimil = 'sin' | 'remota' | 'listo';

/**
 * What the pane shows for a reference: no image, the consent request, or the image, by the page's one rule
 * for web references (a plain-web one counts as no image at all).
 */
export function estadoFacsimil(referencia: string | null, consentida: boolean): EstadoFacsimil {
  const uso = referencia ? usoReferencia(referencia, consentida) : 'vedada';
  return uso === 'vedada' ? 'sin' : uso === 'consentir' ? 'remota' : 'listo';
}

export interface PropsPaginaFacsimil {
  /** The library entry id of the document. */
  id: string;
  nucleo: Pick<Nucleo, 'recurso'>;
  unidad: Unit | null;
  region?: Region | null;
  /** Called once the image shown has loaded (the reader's timing of a page turn). */
  alCargar?: (unidad: Unit) => void;
}

export function PaginaFacsimil({ id, nucleo, unidad, region, alCargar }: PropsPaginaFacsimil) {
  const { t } = useTextos();
  const [zoom, setZoom] = useState(1);
  const consentimiento = useConsentimientoWeb(id);
  const [fallida, setFallida] = useState<string | null>(null);

  const referencia = referenciaImagen(unidad);
  let estado = estadoFacsimil(referencia, consentimiento.consentida);
  const direccion = estado === 'listo' && referencia ? nucleo.recurso(id, referencia) : null;
  // An image that cannot be loaded (refused, missing) shows no broken image: a stored one as no image, one
  // on the web that the user asked for by saying that it could not be loaded from its host.
  const fallo = direccion !== null && fallida === direccion;
  if (fallo) estado = 'sin';
  const remotaFallida = fallo && referencia !== null && esWeb(referencia);

  const alt = unidad
    ? `${t('facsimil')}: ${unidad.printed ? `p. ${unidad.printed}` : `${t('pagina').toLowerCase()} ${unidad.ord} (${t('sinFolio')})`}`
    : t('facsimil');

  return (
    <section className="facsimil" aria-label={t('facsimil')}>
      {estado === 'listo' && direccion ? (
        <>
          <div className="zoom">
            <button type="button" className="icono" aria-label={t('ampliar')} title={t('ampliar')} onClick={() => setZoom(ampliarZoom)} disabled={zoom >= ZOOM_MAX}>
              <IconoMas />
            </button>
            <button type="button" className="icono" aria-label={t('reducir')} title={t('reducir')} onClick={() => setZoom(reducirZoom)} disabled={zoom <= ZOOM_MIN}>
              <IconoMenos />
            </button>
          </div>
          <div className="lienzo" style={{ '--zoom': zoom } as CSSProperties}>
            <img
              src={direccion}
              alt={alt}
              decoding="async"
              onLoad={() => unidad && alCargar?.(unidad)}
              onError={() => setFallida(direccion)}
            />
            {region && (
              <div
                className="region"
                style={{ left: `${region.x * 100}%`, top: `${region.y * 100}%`, width: `${region.w * 100}%`, height: `${region.h * 100}%` }}
              />
            )}
          </div>
        </>
      ) : estado === 'remota' && referencia ? (
        <div className="vacio-img">
          <p>{t('imagenRemota', { host: hostDe(referencia) })}</p>
          <button type="button" className="boton chico" onClick={consentimiento.consentir}>
            {t('cargarRemota', { host: hostDe(referencia) })}
          </button>
        </div>
      ) : remotaFallida && referencia ? (
        <div className="vacio-img" role="status">
          {t('imagenRemotaFallida', { host: hostDe(referencia) })}
        </div>
      ) : (
        <div className="vacio-img">{t('sinImagen')}</div>
      )}
    </section>
  );
}
