// What the placing rule must keep on the measure, as lugares.test.ts checks it and `npm run lugares:constantes`
// reports it: the cases of several seeds, each kind's right count in each language at least its figure on every
// seed, and on all of them none drawn inside a longer word, none drawn where it does not belong beside no more
// than 2 characters of its context, and none missing the floor the reference sets.
import { CLASES, type Caso, type Clase } from './ediciones';
import { casosPorClase, colocar, medirCasos, unidades, type Fila, type Regla } from './medida';

/** The seeds the test measures, and the cases of each kind and language it takes from each. */
export const SEMILLAS = [1, 2, 3];
export const CASOS = 400;

/**
 * Right of `CASOS` per kind and language (kind/language: right): the least the rule reached over seeds 1 to 6,
 * less 1 % of the cases, so that a sample of other cases passes as well; `npm run lugares:constantes -- --cifras`
 * prints them anew.
 */
export const CIFRAS: Record<string, number> = {
  'comillas/es': 394,
  'comillas/en': 396,
  'entrecomilladas/es': 390,
  'entrecomilladas/en': 390,
  'tipografica/es': 396,
  'tipografica/en': 395,
  'vecinas_frase/es': 377,
  'vecinas_frase/en': 386,
  'vecinas_corta/es': 361,
  'vecinas_corta/en': 374,
  'vecina_borrada/es': 394,
  'vecina_borrada/en': 395,
  'vecinas_cjk/ja': 388,
  'vecinas_cjk/zh': 394,
  'antes_cjk/ja': 389,
  'antes_cjk/zh': 393,
  'tabla_tab/es': 391,
  'tabla_tab/en': 396,
  'tabla_tab/ja': 396,
  'tabla_tab/zh': 396,
  'nfd/es': 395,
  'espacios_dobles/es': 380,
  'espacios_dobles/en': 390,
  'salto_de_linea/es': 390,
  'salto_de_linea/en': 391,
  'ortografia/es': 391,
  'ortografia/en': 391,
  'ancho_completo/ja': 396,
  'ancho_completo/zh': 396,
  'espaciado_cjk/ja': 396,
  'espaciado_cjk/zh': 396,
  'texto_antes/es': 392,
  'texto_antes/en': 395,
  'texto_antes/ja': 392,
  'texto_antes/zh': 396,
  'sobre_otra_copia/es': 394,
  'sobre_otra_copia/en': 394,
  'sobre_otra_copia/ja': 384,
  'sobre_otra_copia/zh': 394,
  'otra_copia_puesta/es': 396,
  'otra_copia_puesta/en': 395,
  'otra_copia_puesta/ja': 395,
  'otra_copia_puesta/zh': 396,
  'linea_doble/es': 382,
  'linea_doble/en': 385,
  'linea_doble/ja': 370,
  'linea_doble/zh': 382,
  'parrafo_primero/es': 379,
  'parrafo_primero/en': 380,
  'parrafo_primero/ja': 366,
  'parrafo_primero/zh': 374,
  'parrafo_ultimo/es': 375,
  'parrafo_ultimo/en': 384,
  'parrafo_ultimo/ja': 365,
  'parrafo_ultimo/zh': 374,
  'parrafo_movido/es': 378,
  'parrafo_movido/en': 383,
  'parrafo_movido/ja': 367,
  'parrafo_movido/zh': 372,
  'fila_movida/es': 368,
  'fila_movida/en': 391,
  'fila_movida/ja': 310,
  'fila_movida/zh': 312,
  'clausulas/es': 393,
  'clausulas/en': 388,
  'clausulas/ja': 379,
  'clausulas/zh': 384,
  'en_el_borde/es': 388,
  'en_el_borde/en': 394,
  'en_el_borde/ja': 395,
  'en_el_borde/zh': 395,
  'gemela/es': 274,
  'gemela/en': 283,
  'gemela/ja': 369,
  'gemela/zh': 379,
  'casi_gemela_antes/es': 368,
  'casi_gemela_antes/en': 362,
  'casi_gemela_antes/ja': 358,
  'casi_gemela_antes/zh': 367,
  'vuelta/es': 396,
  'vuelta/en': 396,
  'vuelta/ja': 396,
  'vuelta/zh': 396,
  'borrada_lejos/es': 326,
  'borrada_lejos/en': 330,
  'cambiada_cerca/es': 339,
  'cambiada_cerca/en': 348,
  'dentro_de_palabra/es': 347,
  'dentro_de_palabra/en': 349,
  'borrada_cjk/ja': 307,
  'borrada_cjk/zh': 360,
};

/** The measure of `regla` on the cases of each of `semillas` (each seed's rows apart); `bien` gathers the cases placed right. */
export function medirSemillas(regla: Regla, semillas = SEMILLAS, casos = CASOS, textos = unidades(), bien?: Set<Caso>): Fila[][] {
  return semillas.map((s) => medirCasos(regla, casosDeSemilla(casos, textos, s), [], bien));
}

// The cases of the seeds last asked about, kept: each variant of a rule is measured on the same cases.
const hechos = new Map<string, ReturnType<typeof casosPorClase>>();
export function casosDeSemilla(casos: number, textos: ReturnType<typeof unidades>, semilla: number) {
  const clave = `${casos}/${semilla}`;
  let grupos = hechos.get(clave);
  if (!grupos) hechos.set(clave, (grupos = casosPorClase(casos, textos, semilla)));
  return grupos;
}

export const claveDe = (f: Fila) => `${f.clase.clave}/${f.lengua}`;

/** What a row says of its cases, for a failure's message. */
export const lineaDe = (f: Fila) =>
  `${claveDe(f)}: ${f.regla.bien} right of ${f.regla.casos} (${f.regla.perdidas} lost, ${f.regla.otraCopia} on another copy, ${f.regla.dibujadas} drawn once gone)`;

/** The rows under their figure: each seed's `clave` and the line that says so. */
export function bajoLaCifra(porSemilla: readonly Fila[][], semillas = SEMILLAS): [string, string][] {
  return porSemilla.flatMap((filas, k) =>
    filas.filter((f) => f.regla.bien < (CIFRAS[claveDe(f)] ?? Infinity)).map((f) => [`${claveDe(f)} seed ${semillas[k]}`, `${lineaDe(f)}, under ${CIFRAS[claveDe(f)]}`] as [string, string]),
  );
}

/** The rows, over all seeds, with an annotation drawn inside a longer word, or beside no more than 2 characters of its context where it does not belong. */
export function malDibujadas(porSemilla: readonly Fila[][]): string[] {
  return porSemilla.flat().filter((f) => f.regla.enPalabra || f.regla.pobres || f.regla.pobresOtra).map(lineaDe);
}

/**
 * The cases of the floor the rule does not place right, by kind and language over all seeds, but for those of
 * `SALVEDADES`.
 */
export function bajoElSuelo(porSemilla: readonly Fila[][]): Record<string, Caso[]> {
  const res: Record<string, Caso[]> = {};
  for (const f of porSemilla.flat()) {
    const casos = f.bajoElSuelo.filter((c) => !SALVEDADES.some((s) => s.clave === claveDe(f) && s.exacto === c.nota.exacto && s.desde === c.nota.desde));
    if (casos.length) (res[claveDe(f)] ??= []).push(...casos);
  }
  return res;
}

const PARRAFO = 'the words began the text; a word put before them moved them off its edge, and another paragraph begins with them and their whole suffix, as the text did';
const GEMELA = 'the copy taken repeats all of the note\'s context but a letter or two, where the reference\'s kept one side whole and the edit changed the other';

/**
 * Cases of the floor the rule does not place as the reference does, each with the reason a reader would agree
 * with the rule: its kind and language, the quote and where it was made (code points).
 */
export const SALVEDADES: readonly { clave: string; exacto: string; desde: number; porque: string }[] = [
  { clave: 'gemela/en', exacto: 'The version control', desde: 0, porque: PARRAFO },
  { clave: 'gemela/es', exacto: 'La', desde: 0, porque: PARRAFO },
  { clave: 'vecina_borrada/es', exacto: 'level filesystem access', desde: 1299, porque: 'the word after the words deleted, another paragraph reads as the note\'s own did, from its start to past the suffix, while the copy at the stored range keeps only the 3 letters of its paragraph before it' },
  { clave: 'texto_antes/es', exacto: 'de', desde: 1456, porque: GEMELA },
  { clave: 'clausulas/es', exacto: 'can', desde: 1981, porque: GEMELA },
  { clave: 'clausulas/ja', exacto: 'えば', desde: 1, porque: 'two kana of a common word, standing twice beside one character of what surrounded them: too little to tell which, if either, is the note\'s' },
];

/**
 * The cases that hold each constant of the rule: for each move of a constant a step either way, a case of the
 * test's seeds the rule places right and the moved rule does not (kind/language, seed and the case's index among
 * those of its kind). `npm run lugares:constantes -- --testigos` finds them anew.
 */
export const TESTIGOS: readonly { cambio: string; caso: string }[] = [
  { cambio: 'TOLERANCIA_CORTE=1', caso: 'clausulas/en 1 #10' },
  { cambio: 'TOLERANCIA_CORTE=3', caso: 'borrada_cjk/ja 1 #228' },
  { cambio: 'LETRAS=2', caso: 'cambiada_cerca/es 1 #34' },
  { cambio: 'LETRAS=4', caso: 'clausulas/ja 2 #219' },
  { cambio: 'CONTRA=1.125', caso: 'borrada_cjk/ja 1 #140' },
  { cambio: 'CONTRA=1.875', caso: 'ancho_completo/zh 2 #333' },
  { cambio: 'MINIMO=6', caso: 'borrada_cjk/ja 1 #51' },
  { cambio: 'MINIMO=10', caso: 'clausulas/en 2 #184' },
  { cambio: 'CITA=2', caso: 'clausulas/ja 2 #67' },
  { cambio: 'CITA=4', caso: 'borrada_cjk/ja 2 #247' },
  { cambio: 'LEJANIA=2', caso: 'espacios_dobles/en 3 #388' },
  { cambio: 'LEJANIA=4', caso: 'fila_movida/en 2 #361' },
  { cambio: 'EN_SITIO=7', caso: 'gemela/en 1 #107' },
  { cambio: 'EN_SITIO=13', caso: 'fila_movida/en 2 #361' },
  { cambio: 'MARGEN_CERCANIA=2', caso: 'texto_antes/en 1 #197' },
  { cambio: 'MARGEN_CERCANIA=4', caso: 'casi_gemela_antes/en 2 #283' },
  { cambio: 'CORRIDA=30', caso: 'clausulas/zh 1 #362' },
  { cambio: 'CORRIDA=50', caso: 'borrada_cjk/zh 2 #292' },
  { cambio: 'APARTE=105', caso: 'parrafo_movido/ja 2 #22' },
  { cambio: 'APARTE=175', caso: 'gemela/en 2 #235' },
  { cambio: 'SOLA=15', caso: 'fila_movida/en 3 #345' },
  { cambio: 'SOLA=25', caso: 'gemela/en 3 #366' },
];

/** The case `id` names (`kind/language seed #index`) among the cases of the test's seeds. */
export function casoDe(id: string, textos = unidades()): Caso | undefined {
  const m = /^(\S+)\/(\S+) (\d+) #(\d+)$/.exec(id);
  if (!m) return undefined;
  const grupo = casosDeSemilla(CASOS, textos, Number(m[3])).find((g) => g.clase.clave === m[1] && g.lengua === m[2]);
  return grupo?.casos[Number(m[4])];
}

/** Whether `regla` places case `c` of kind `clase` right: at the words while they remain, nowhere once gone. */
export function bienColocado(regla: Regla, c: Caso, clase: Clase): boolean {
  const { lugar, esperado } = colocar(regla, c, clase);
  return lugar === null ? esperado === null : esperado !== null && lugar[0] === esperado[0] && lugar[1] === esperado[1];
}

/** The cases of `TESTIGOS` that `regla` does not place right, with the move each holds (those of a language without texts left out). */
export function testigosFallidos(regla: Regla, textos = unidades()): string[] {
  return TESTIGOS.filter(({ caso }) => textos[caso.split(' ')[0]!.split('/')[1] as keyof typeof textos]?.length !== 0).filter(({ caso }) => {
    const c = casoDe(caso, textos);
    const clase = CLASES.find((k) => caso.startsWith(`${k.clave}/`));
    return !c || !clase || !bienColocado(regla, c, clase);
  }).map(({ cambio, caso }) => `${caso} (holds ${cambio})`);
}

/** The name of case `c` among the cases of the test's seeds (`casoDe`). */
export function idDe(c: Caso, semillas = SEMILLAS, textos = unidades()): string | undefined {
  for (const s of semillas) {
    for (const g of casosDeSemilla(CASOS, textos, s)) {
      const k = g.casos.indexOf(c);
      if (k >= 0) return `${g.clase.clave}/${g.lengua} ${s} #${k}`;
    }
  }
  return undefined;
}
