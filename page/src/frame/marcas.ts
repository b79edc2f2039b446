// The page's performance marks, read by the core adapter and the timing log.
export const MARCA_INICIO = 'tolm:inicio';
export const MARCA_NUCLEO = 'tolm:nucleo';
export const MARCA_INTERFAZ = 'tolm:interfaz';
export const MEDIDA_ARRANQUE = 'tolm:arranque';
