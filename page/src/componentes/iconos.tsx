// The page's line icons: 24 by 24 (the pointing hand 40 by 24), stroked in the current text colour, hidden
// from assistive technology. The caller's SVG properties override the defaults.
import type { ReactNode, SVGProps } from 'react';

export type PropsIcono = SVGProps<SVGSVGElement>;

function icono(nombre: string, figura: ReactNode, caja = '0 0 24 24') {
  const Icono = (props: PropsIcono) => (
    <svg
      viewBox={caja}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      {figura}
    </svg>
  );
  Icono.displayName = nombre;
  return Icono;
}

export const IconoVolver = icono('IconoVolver', <path d="M19 12H5.5M11 6l-6 6 6 6" />);
export const IconoAnterior = icono('IconoAnterior', <path d="M14.5 6l-6 6 6 6" />);
export const IconoSiguiente = icono('IconoSiguiente', <path d="M9.5 6l6 6-6 6" />);
export const IconoBuscar = icono(
  'IconoBuscar',
  <>
    <circle cx="10.5" cy="10.5" r="6" />
    <path d="M15 15l5.5 5.5" />
  </>,
);
export const IconoCerrar = icono('IconoCerrar', <path d="M6 6l12 12M18 6L6 18" />);
export const IconoMas = icono('IconoMas', <path d="M12 5v14M5 12h14" />);
export const IconoMenos = icono('IconoMenos', <path d="M5 12h14" />);
export const IconoMenu = icono('IconoMenu', <path d="M5.5 12h.01M12 12h.01M18.5 12h.01" strokeWidth={2.6} />);
export const IconoAjustes = icono(
  'IconoAjustes',
  <>
    <path d="M4 7h10M18 7h2M4 17h4M12 17h8" />
    <circle cx="16" cy="7" r="2" />
    <circle cx="10" cy="17" r="2" />
  </>,
);
export const IconoCita = icono('IconoCita', <path d="M10 7l-4 5 4 5M17 7l-4 5 4 5" />);
export const IconoFicha = icono(
  'IconoFicha',
  <>
    <rect x="4" y="5" width="16" height="14" rx="1" />
    <path d="M8 9h8M8 12.5h8M8 16h5" />
    <circle cx="12" cy="5" r="1" />
  </>,
);
export const IconoPreguntar = icono(
  'IconoPreguntar',
  <>
    <path d="M5 5h14v10h-7l-4 4v-4H5z" />
    <path d="M10.2 8.6a1.9 1.9 0 113 1.6c-.7.4-1.2.8-1.2 1.6" />
    <path d="M12 13.4v.1" />
  </>,
);
export const IconoVectores = icono(
  'IconoVectores',
  <>
    <circle cx="6" cy="17" r="1.6" />
    <circle cx="17" cy="6" r="1.6" />
    <circle cx="18" cy="16" r="1.6" />
    <path d="M7.4 16l9-9M7.6 17h8.8" strokeDasharray="1.5 2.5" />
  </>,
);
export const IconoExportar = icono(
  'IconoExportar',
  <>
    <path d="M12 4v11M7.5 8.5L12 4l4.5 4.5" />
    <path d="M5 14v5h14v-5" />
  </>,
);
export const IconoImportar = icono(
  'IconoImportar',
  <>
    <path d="M12 4v11M7.5 10.5L12 15l4.5-4.5" />
    <path d="M5 14v5h14v-5" />
  </>,
);
export const IconoBorrar = icono('IconoBorrar', <path d="M5 7h14M9 7V5h6v2M7 7l1 12h8l1-12" />);
export const IconoFacsimil = icono(
  'IconoFacsimil',
  <>
    <rect x="5" y="3.5" width="14" height="17" rx="0.5" />
    <path d="M8 8h8M8 11h8M8 14h5" strokeDasharray="2 1.5" />
  </>,
);
export const IconoTexto = icono('IconoTexto', <path d="M5 6h14M5 10h14M5 14h14M5 18h9" />);
export const IconoAmbos = icono(
  'IconoAmbos',
  <>
    <rect x="3" y="4" width="8" height="16" rx="0.5" />
    <path d="M14 7h7M14 11h7M14 15h7M14 19h4" />
  </>,
);
export const IconoReproducir = icono('IconoReproducir', <path d="M8 5.5v13l10-6.5z" />);
export const IconoPausar = icono('IconoPausar', <path d="M8.5 5.5v13M15.5 5.5v13" />);
export const IconoCopiar = icono(
  'IconoCopiar',
  <>
    <rect x="8" y="8" width="11" height="12" rx="0.5" />
    <path d="M5 16V4h11" />
  </>,
);
export const IconoHecho = icono('IconoHecho', <path d="M5 12.5l4.5 4.5L19 7.5" />);
export const IconoManicula = icono(
  'IconoManicula',
  <>
    <path d="M2 7.5h4.5M2 17h5" />
    <path d="M7 5.5c3-1 6-1 8.5.6h17.2c1.6 0 2.4 1.1 2.4 2.2s-.8 2.3-2.4 2.3H20" />
    <path d="M20 10.6h-2.6c1.4 0 2.3.9 2.3 1.9s-.9 1.9-2.3 1.9h-1.7c1.2 0 2 .8 2 1.8s-.8 1.8-2 1.8H9.8c-1.2 0-2-.3-2.8-.9V5.5" />
  </>,
  '0 0 40 24',
);
