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
export const CIFRAS: Record<string, number> = {};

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

/**
 * Cases of the floor the rule does not place as the reference does, each with the reason a reader would agree
 * with the rule: its kind and language, the quote and where it was made (code points).
 */
export const SALVEDADES: readonly { clave: string; exacto: string; desde: number; porque: string }[] = [];

/**
 * The cases that hold each constant of the rule: for each move of a constant a step either way, a case of the
 * test's seeds the rule places right and the moved rule does not (kind/language, seed and the case's index among
 * those of its kind). `npm run lugares:constantes -- --testigos` finds them anew.
 */
export const TESTIGOS: readonly { cambio: string; caso: string }[] = [];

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

/** The cases of `TESTIGOS` that `regla` does not place right, with the move each holds. */
export function testigosFallidos(regla: Regla, textos = unidades()): string[] {
  return TESTIGOS.filter(({ caso }) => {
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
