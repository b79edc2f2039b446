// Whether the window is narrow: at and below the style sheet's breakpoint the desk shows one pane and a side
// panel covers the whole body, so what a screen does after a move may depend on it.

/** The widest window, in CSS pixels, that takes the narrow layout (the style sheet's breakpoint). */
export const ANCHO_ESTRECHO = 860;

export const ventanaEstrecha = (): boolean =>
  typeof matchMedia === 'function' && matchMedia(`(max-width: ${ANCHO_ESTRECHO}px)`).matches;
