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
 * The codes the program gives with a failure (the program's list of codes, in its order; a test compares the
 * two), each worded by the text table in both languages: the conditions as a clause ("la carpeta es de solo
 * lectura"), filled with the failure's parameters ({fichero}, {motor}, {codigos}…), the format's validation
 * codes under their own name as a sentence. The clause of a code is under "fallo" and the code's words
 * ("solo_lectura" under "falloSoloLectura").
 */
export const CODIGOS_FALLO = [
  'no_encontrado',
  'solo_lectura',
  'sin_permiso',
  'sin_espacio',
  'nombre_largo',
  'no_es_carpeta',
  'es_carpeta',
  'no_es_fichero',
  'ya_existe',
  'entrada_salida',
  'sistema',
  'no_en_biblioteca',
  'quitado_mientras',
  'fichero_cambiado',
  'anotaciones_ilegibles',
  'contenido_no_admitido',
  'copia_sobre_si_mismo',
  'datos_no_validos',
  'ocupado',
  'enlace_simbolico',
  'ya_en_biblioteca',
  'ya_tiene_espacio',
  'documento_ilegible',
  'documento_danado',
  'documento_en_uso',
  'en_uso_por_otro',
  'demasiado_grande',
  'no_valido',
  'escritura_interrumpida',
  'documento_vacio',
  'diario_no_es_fichero',
  'ruta_demasiado_larga',
  'E001',
  'E002',
  'E020',
  'E030',
  'E040',
  'E060',
  'motor_desconocido',
  'motor_pruebas',
  'sin_modelo_vectores',
  'sin_modelo_lenguaje',
  'sin_modelo_juez',
  'modelo_desconocido',
  'modelo_no_descargado',
  'modelo_no_carga',
  'inferencia',
  'no_admitido',
  'descarga',
  'suma_no_coincide',
  'respuesta_ilegible',
  'red',
  'servicio_rechaza',
  'sin_clave',
  'llavero',
  'llavero_sin_respuesta',
] as const;

const CLAUSULAS = new Set<string>(CODIGOS_FALLO.filter((c) => !/^E\d{3}$/.test(c)));
const VALIDACIONES = new Set<string>(CODIGOS_FALLO.filter((c) => /^E\d{3}$/.test(c)));

/** The key of the clause that words a condition's code. */
export const claveDeCodigo = (codigo: string): string =>
  `fallo${codigo
    .split('_')
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join('')}`;

/** The last part of a path: the name of the file a failure concerns. */
export const nombreDeRuta = (ruta: string): string => ruta.split(/[\\/]/).filter(Boolean).pop() ?? ruta;

/** How many characters a path shown in a failure keeps at most (its file's name may make it longer). */
export const LARGO_RUTA_MOSTRADA = 72;

/**
 * A path as a failure shows it: whole when it is at most `largo` characters (code points, so that a character
 * outside the BMP is never cut in half); else its folders are cut in their middle, an ellipsis in place of what
 * goes, and the file's name kept whole, however long (only "…/" before it when the name leaves no room).
 */
export function acortarRuta(ruta: string, largo = LARGO_RUTA_MOSTRADA): string {
  const letras = Array.from(ruta);
  if (letras.length <= largo) return ruta;
  const barra = Math.max(letras.lastIndexOf('/'), letras.lastIndexOf('\\'));
  if (barra < 0) return ruta;
  const [carpeta, nombre] = [letras.slice(0, barra + 1), letras.slice(barra + 1)];
  const sitio = largo - nombre.length - 1;
  if (sitio < 4) return `…${letras[barra]}${nombre.join('')}`;
  const cola = Math.floor(sitio / 2);
  return `${carpeta.slice(0, sitio - cola).join('')}…${carpeta.slice(carpeta.length - cola).join('')}${nombre.join('')}`;
}

/**
 * Why something failed, in the interface language: the table's wording of the code the program gave (as a
 * clause, without a final stop, or a validation code's sentence), filled with its parameters; where no code
 * applies or the table has none for it, the clause that an unexpected error happened. The program's own text
 * is never the cause: it is shown only as a detail under the wording (`verFallo`, contexto/avisos.ts).
 */
export function causaDeFallo(
  codigo: string | null | undefined,
  t: FuncionTexto,
  parametros: Readonly<Record<string, string>> = {},
): string {
  // What failed, named by the parameters: the file by its name, the service by its own or as "the service".
  const valores: Valores = {
    ...parametros,
    ...(parametros.ruta ? { fichero: nombreDeRuta(parametros.ruta) } : {}),
    servicio: parametros.servicio || t('elServicio'),
  };
  // A path too long because the program's data folder lies too deep: the folder is the cause, not a document.
  if (codigo === 'ruta_demasiado_larga' && parametros.lugar === 'datos') return t('falloCarpetaDatosHonda', valores);
  // Held by another program, a file that is not a document (an export's or a copy's destination, an annotation
  // file): named, and tried again by the user.
  if (codigo === 'en_uso_por_otro' && parametros.lugar === 'fichero' && parametros.ruta) {
    return t('falloFicheroEnUsoPorOtro', valores);
  }
  // A file of the user's whose path goes through links that form a loop, not a folder of the program's own.
  if (codigo === 'enlace_simbolico' && parametros.lugar === 'fichero' && parametros.ruta) {
    return t('falloFicheroEnlacesEnBucle', valores);
  }
  if (codigo && CLAUSULAS.has(codigo)) return t(claveDeCodigo(codigo), valores);
  if (codigo && VALIDACIONES.has(codigo)) return t(codigo);
  return t('falloInesperado');
}

/** A cause as a sentence of its own: a clause begins with a capital and ends with a stop. */
const frase = (causa: string, codigo: string | null | undefined): string =>
  codigo && VALIDACIONES.has(codigo) ? causa : `${causa.charAt(0).toLocaleUpperCase()}${causa.slice(1)}.`;

/** The table's wording of the code the core gave with a failure, as a sentence (see `causaDeFallo`). */
export function textoDeError(
  codigo: string | null | undefined,
  t: FuncionTexto,
  parametros: Readonly<Record<string, string>> = {},
): string {
  return frase(causaDeFallo(codigo, t, parametros), codigo);
}

/**
 * The text of a failure of something the user asked for: `que` says what failed ("No se pudo guardar
 * «refs.bib»"; a save the core names by its parameters "accion" and "ruta" says so by itself), then why
 * (`causaDeFallo`); without either, the cause alone as a sentence.
 */
export function textoDeFallo(
  codigo: string | null | undefined,
  t: FuncionTexto,
  parametros: Readonly<Record<string, string>> = {},
  que?: string,
): string {
  // A failure that says by itself what failed: a save names its file.
  const propio = parametros.accion === 'guardar' && parametros.ruta ? t('falloGuardar', { fichero: nombreDeRuta(parametros.ruta) }) : undefined;
  que ??= propio;
  if (!que) return textoDeError(codigo, t, parametros);
  return t('falloPorque', { que, causa: causaDeFallo(codigo, t, parametros) });
}
