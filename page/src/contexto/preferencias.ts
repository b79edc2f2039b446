// The user's preferences, kept as one JSON record in the web view's local storage.

export type Tema = 'sistema' | 'claro' | 'oscuro';
export type Idioma = 'sistema' | 'es' | 'en';
export type Vista = 'ambos' | 'texto' | 'facsimil';

export interface Prefs {
  tema: Tema;
  idioma: Idioma;
  tamTexto: number;
  vista: Vista;
}

export const CLAVE_PREFS = 'tolm-nerith:prefs';

export const prefsIniciales = (): Prefs => ({ tema: 'sistema', idioma: 'sistema', tamTexto: 19, vista: 'ambos' });

/** The stored record laid over the defaults; text that is absent or not a JSON object gives the defaults. */
export function leerPrefs(texto: string | null): Prefs {
  if (texto === null) return prefsIniciales();
  try {
    const guardado: unknown = JSON.parse(texto);
    if (guardado === null || typeof guardado !== 'object' || Array.isArray(guardado)) return prefsIniciales();
    return { ...prefsIniciales(), ...(guardado as Partial<Prefs>) };
  } catch {
    return prefsIniciales();
  }
}

/** Whether the look is dark: the preference, or the system's when it says "sistema". */
export const esOscuro = (tema: Tema, sistemaOscuro: boolean): boolean =>
  tema === 'oscuro' || (tema === 'sistema' && sistemaOscuro);
