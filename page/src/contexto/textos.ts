// The page's texts in Spanish and English, the lookup `t`, the system language and the wording of failures
// that the core gave with a validation code. Spanish is the home language and the fallback of every lookup.
import { TABLA_EN, TABLA_ES } from './textos-tabla';

export type Lengua = 'es' | 'en';
export type Valores = Record<string, string | number>;
export type FuncionTexto = (clave: string, valores?: Valores) => string;

const TABLAS: Record<string, Readonly<Record<string, string>>> = { es: TABLA_ES, en: TABLA_EN };

/** Fills every {name} of `valores` in order; other braces and unnamed placeholders stay as they are. */
export function rellenar(texto: string, valores?: Valores): string {
  if (!valores) return texto;
  let salida = texto;
  for (const [nombre, valor] of Object.entries(valores)) salida = salida.split(`{${nombre}}`).join(String(valor));
  return salida;
}

/** The count a text agrees with: its {n}, else its {total}; none when neither is a number. */
const cuentaDe = (valores?: Valores): number | null => {
  const n = valores?.n ?? valores?.total;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
};

/**
 * The text function of a language: its table, then the Spanish one, then the key itself. A text with a
 * count takes the form of the language's plural category for it where the table has one: the key followed
 * by "." and the category ("resultados.one" for one result), else the key's own form.
 */
export function textosDe(lengua: string): FuncionTexto {
  const codigo = TABLAS[lengua] ? lengua : 'es';
  const tabla = TABLAS[codigo]!;
  const plurales = new Intl.PluralRules(codigo);
  const forma = (clave: string, valores?: Valores): string => {
    const n = cuentaDe(valores);
    if (n === null) return clave;
    const propia = `${clave}.${plurales.select(n)}`;
    return propia in tabla ? propia : clave;
  };
  return (clave, valores) => {
    const k = forma(clave, valores);
    return rellenar(tabla[k] ?? TABLA_ES[k] ?? tabla[clave] ?? TABLA_ES[clave] ?? clave, valores);
  };
}

/** "es" or "en" from the browser's preferred languages; English when none decides. */
export function detectarLengua(nav: { languages?: readonly string[]; language?: string } = navigator): Lengua {
  const lista = nav.languages?.length ? nav.languages : nav.language ? [nav.language] : [];
  for (const entrada of lista) {
    const pre = entrada.slice(0, 2).toLowerCase();
    if (pre === 'es' || pre === 'ca' || pre === 'gl' || pre === 'eu') return 'es';
    if (pre === 'en') return 'en';
  }
  return 'en';
}

/**
 * The table's wording of the code the core gave with a failure ("E002", a validation code), else the core's
 * message: when there is no code or the table has no text for it.
 */
export function textoDeError(mensaje: string, codigo: string | null | undefined, t: FuncionTexto): string {
  if (codigo) {
    const propio = t(codigo);
    if (propio && propio !== codigo) return propio;
  }
  return mensaje;
}
