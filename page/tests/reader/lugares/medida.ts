// How well a rule that places annotations does on realistic edits of real text, by kind of edit and language,
// beside a reference placement written from the W3C Web Annotation selector rules: right, lost or drawn on
// another copy while the words remain; drawn at all, and drawn beside at most 2 characters of what surrounded
// the words, when the edit took them away; and every drawing that begins or ends inside a longer word.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { indiceDePunto, puntoDeIndice } from '../../../src/core/texto';
import type { Anotacion } from '../../../src/reader/anotaciones';
import type { CitaAnotacion, LugarAnotacion } from '../../../src/reader/lugares/lugar';
import { Azar, CLASES, copias, sinEspacios, type Caso, type Clase, type Lengua } from './ediciones';
import { UNIDADES_MANUAL } from './manual-en-ja-zh';

/** What a rule under measure offers: the placement, and the move it saves (the page's `reanclar`). */
export interface Regla {
  lugarDeAnotacion: (texto: string, a: CitaAnotacion) => LugarAnotacion;
  reanclar: (a: Anotacion, texto: string) => Anotacion;
}

const PAGINA = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

/**
 * The rule as it stood at git revision `rev`: the page's sources of that revision, written into a folder of
 * their own under the system's temporary folder so that its imports resolve among themselves, and read from
 * there (the rule lived in reader/anotaciones.ts, and later in reader/lugares/ beside it).
 */
export async function reglaDe(rev: string): Promise<Regla> {
  const carpeta = fs.mkdtempSync(path.join(os.tmpdir(), 'lugares-'));
  try {
    const tar = execFileSync('git', ['archive', rev, 'src'], { cwd: PAGINA, maxBuffer: 256 << 20 });
    execFileSync('tar', ['-x', '-C', carpeta], { input: tar });
    const lector = path.join(carpeta, 'src/reader');
    const anotaciones = (await import(path.join(lector, 'anotaciones.ts'))) as Partial<Regla>;
    const propia = path.join(lector, 'lugares/lugar.ts');
    const lugar = fs.existsSync(propia) ? ((await import(propia)) as Partial<Regla>) : {};
    const regla = { ...anotaciones, ...lugar };
    if (!regla.lugarDeAnotacion || !regla.reanclar) throw new Error(`no placing rule at ${rev}`);
    return { lugarDeAnotacion: regla.lugarDeAnotacion, reanclar: regla.reanclar };
  } finally {
    fs.rmSync(carpeta, { recursive: true, force: true });
  }
}

/** The Spanish Debian Reference kept beside the repository: where the measure reads its units. */
export const MANUAL = process.env.NERITH_MANUAL_REAL ?? path.resolve(PAGINA, '../../shared/repro/debian-reference-es.tolm');

/** The units' texts of each language: the Spanish manual's (none without it) and the fixture's. */
export function unidades(): Record<Lengua, readonly string[]> {
  let es: string[] = [];
  if (fs.existsSync(MANUAL)) {
    const json = execFileSync('sqlite3', ['-readonly', '-json', MANUAL, "SELECT text FROM units WHERE length(text) > 400 ORDER BY ord"], { encoding: 'utf8', maxBuffer: 64 << 20 });
    es = (JSON.parse(json) as { text: string }[]).map((u) => u.text);
  }
  return { es, ...UNIDADES_MANUAL };
}

/**
 * The reference: the copy of the quote nearest the stored range that keeps the whole prefix and suffix beside
 * it, else one that keeps one of them, else any copy; none without a copy.
 */
export function lugarReferencia(texto: string, a: CitaAnotacion): [number, number] | null {
  const desde = a.desde >= 0 ? indiceDePunto(texto, a.desde) : 0;
  let mejor: [number, number] | null = null;
  let grado = -1;
  let distancia = Infinity;
  for (const i of copias(texto, a.exacto)) {
    const fin = i + a.exacto.length;
    const g = Number(texto.slice(Math.max(0, i - a.prefijo.length), i) === a.prefijo) + Number(texto.slice(fin, fin + a.sufijo.length) === a.sufijo);
    const d = Math.abs(i - desde);
    if (g > grado || (g === grado && d < distancia)) [mejor, grado, distancia] = [[i, fin], g, d];
  }
  return mejor;
}

const anotacion = (nota: CitaAnotacion): Anotacion => ({
  id: 'x',
  tipo: 'subrayado',
  unidad: 'u',
  ord: 1,
  ...nota,
  uri: `tolm:sha256-x#unit=u&char=${nota.desde},${nota.hasta}`,
  cita: '',
  creada: '',
});

const LETRA = /^[\p{L}\p{N}\p{M}]$/u;
const CJK = /^[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}]$/u;
const letraEn = (t: string, i: number) => i >= 0 && i < t.length && LETRA.test(String.fromCodePoint(t.codePointAt(i)!)) && !CJK.test(String.fromCodePoint(t.codePointAt(i)!));
const letraAntes = (t: string, i: number) => i > 0 && letraEn(t, /[\uDC00-\uDFFF]/.test(t[i - 1]!) && i >= 2 ? i - 2 : i - 1);

/** Whether [i, j) of `t` begins or ends inside a longer word where the quote of `a` did not. */
export function dentroDePalabra(t: string, [i, j]: [number, number], a: CitaAnotacion): boolean {
  const empieza = letraEn(a.exacto, 0) && !letraAntes(a.prefijo, a.prefijo.length) && letraAntes(t, i);
  const acaba = letraAntes(a.exacto, a.exacto.length) && !letraEn(a.sufijo, 0) && letraEn(t, j);
  return empieza || acaba;
}

/** How many characters of what surrounded the words stand unchanged right beside [i, j) of `t`. */
export function contextoIgual(t: string, [i, j]: [number, number], a: CitaAnotacion): number {
  let k = 0;
  while (k < a.prefijo.length && k < i && a.prefijo[a.prefijo.length - 1 - k] === t[i - 1 - k]) k++;
  let n = 0;
  while (n < a.sufijo.length && j + n < t.length && a.sufijo[n] === t[j + n]) n++;
  return k + n;
}

/**
 * How many sides of the context of `a` stand whole beside [i, j) of `t`, as the W3C selector rules see them: the
 * prefix right before, the suffix right after. An empty side, which those rules take as asking for nothing, found
 * the words only where it is what it was when the annotation was made, the text's edge.
 */
export function ladosEnteros(t: string, [i, j]: [number, number], a: CitaAnotacion): number {
  const antes = a.prefijo ? t.slice(Math.max(0, i - a.prefijo.length), i) === a.prefijo : i === 0;
  const despues = a.sufijo ? t.slice(j, j + a.sufijo.length) === a.sufijo : j === t.length;
  return Number(antes) + Number(despues);
}

/** The tally of one kind in one language. */
export interface Cuenta {
  casos: number;
  /** Right: at the words while they remain, nowhere once they are gone. */
  bien: number;
  /** While the words remain: drawn nowhere, or on another copy. */
  perdidas: number;
  otraCopia: number;
  /** Words gone: drawn anywhere; of those, beside at most 2 characters of their context. */
  dibujadas: number;
  pobres: number;
  /** Drawn (right or not) beginning or ending inside a longer word. */
  enPalabra: number;
  /** Drawn elsewhere than right, beside at most 2 characters of their context, while the words remain. */
  pobresOtra: number;
  /**
   * Not right where the reference is, having found the words with their whole selector or one whole side: the
   * floor every rule keeps (none for the reference itself).
   */
  suelo: number;
}

export const cuentaVacia = (): Cuenta => ({ casos: 0, bien: 0, perdidas: 0, otraCopia: 0, dibujadas: 0, pobres: 0, enPalabra: 0, pobresOtra: 0, suelo: 0 });

/** Where a rule drew the annotation of a case, and where it was to be drawn, in the text it was drawn in. */
export interface Colocada {
  texto: string;
  lugar: [number, number] | null;
  esperado: [number, number] | null;
}

const acierta = ({ lugar, esperado }: Colocada) => lugar !== null && esperado !== null && lugar[0] === esperado[0] && lugar[1] === esperado[1];

/** Whether the reference's drawing `ref` is right, found with the whole selector or one whole side: what every rule must match. */
export const esSuelo = (ref: Colocada, c: Caso) => acierta(ref) && ladosEnteros(ref.texto, ref.lugar!, c.nota) >= 1;

const rangoDe = (l: LugarAnotacion): [number, number] | null => (l.estado === 'sitio' || l.estado === 'movida' ? [l.desde, l.hasta] : null);

/** Where rule `regla` draws the annotation of case `c`: in the text after the edit, or, for a saved move, in the text put back. */
export function colocar(regla: Regla | 'referencia', c: Caso, clase: Clase): Colocada {
  if (!clase.vuelta) {
    const lugar = regla === 'referencia' ? lugarReferencia(c.ahora, c.nota) : rangoDe(regla.lugarDeAnotacion(c.ahora, c.nota));
    return { texto: c.ahora, lugar, esperado: c.esperado };
  }
  // Moved in the edited text and saved there, then the text put back as it was.
  let guardada: CitaAnotacion;
  if (regla === 'referencia') {
    const l = lugarReferencia(c.ahora, c.nota);
    guardada = l ? { ...c.nota, desde: puntoDeIndice(c.ahora, l[0]), hasta: puntoDeIndice(c.ahora, l[1]) } : c.nota;
  } else {
    guardada = regla.reanclar(anotacion(c.nota), c.ahora);
  }
  const lugar = regla === 'referencia' ? lugarReferencia(c.antes, guardada) : rangoDe(regla.lugarDeAnotacion(c.antes, guardada));
  return { texto: c.antes, lugar, esperado: c.rango };
}

/**
 * Adds the outcome of case `c` under `regla` to `cuenta`; `ref`, the reference's drawing of it, tells whether it is
 * one of the floor's.
 */
export function contar(cuenta: Cuenta, regla: Regla | 'referencia', c: Caso, clase: Clase, ref = colocar('referencia', c, clase)): 'bien' | 'perdida' | 'otra' {
  const colocada = regla === 'referencia' ? ref : colocar(regla, c, clase);
  const { texto, lugar } = colocada;
  cuenta.casos++;
  const igual = acierta(colocada);
  if (!igual && esSuelo(ref, c)) cuenta.suelo++;
  if (lugar && dentroDePalabra(texto, lugar, c.nota)) cuenta.enPalabra++;
  const pobre = lugar !== null && !igual && contextoIgual(texto, lugar, c.nota) <= 2;
  if (clase.seVan) {
    if (!lugar) {
      cuenta.bien++;
      return 'bien';
    }
    cuenta.dibujadas++;
    if (pobre) cuenta.pobres++;
    return 'otra';
  }
  if (igual) {
    cuenta.bien++;
    return 'bien';
  }
  if (!lugar) {
    cuenta.perdidas++;
    return 'perdida';
  }
  cuenta.otraCopia++;
  if (pobre) cuenta.pobresOtra++;
  return 'otra';
}

/** Up to `n` cases of kind `clase` in language `l`, over `textos`, from seed `semilla`. */
export function casosDe(clase: Clase, l: Lengua, textos: readonly string[], n: number, semilla: number): Caso[] {
  const r = new Azar(semilla);
  const res: Caso[] = [];
  for (let intento = 0; res.length < n && intento < n * 30 && textos.length; intento++) {
    const t = textos[r.entero(textos.length)]!;
    const c = clase.hacer(r, t, l);
    if (!c || (c.esperado === null) !== clase.seVan) continue;
    // A spaced script's quote stands as whole words; a case whose quote came out otherwise is dropped.
    if (!sinEspacios(l) && !c.nota.exacto.trim()) continue;
    res.push(c);
  }
  return res;
}

/** A seed of its own for each kind and language, so that a kind added changes no other's cases. */
export function semillaDe(clave: string, l: Lengua, base = 1): number {
  let h = 2166136261 ^ base;
  for (const c of `${clave}/${l}`) h = Math.imul(h ^ c.charCodeAt(0), 16777619);
  return h >>> 0;
}

export interface Fila {
  clase: Clase;
  lengua: Lengua;
  regla: Cuenta;
  referencia: Cuenta;
  otras: Cuenta[];
  /** The cases of the floor that `regla` does not place right. */
  bajoElSuelo: Caso[];
}

/** The cases of every kind in each of its languages, `n` each, from seed `semilla` (those with none left out). */
export function casosPorClase(n: number, textos = unidades(), semilla = 1): { clase: Clase; lengua: Lengua; casos: Caso[] }[] {
  return CLASES.flatMap((clase) => clase.lenguas.map((lengua) => ({ clase, lengua, casos: casosDe(clase, lengua, textos[lengua], n, semillaDe(clase.clave, lengua, semilla)) }))).filter((g) => g.casos.length);
}

/**
 * The table over `grupos` of cases (`casosPorClase`, of one seed or several): under `regla`, the reference and
 * `otras`; `bien` gathers the cases `regla` places right.
 */
export function medirCasos(regla: Regla, grupos: ReturnType<typeof casosPorClase>, otras: readonly Regla[] = [], bien?: Set<Caso>): Fila[] {
  const filas = new Map<string, Fila>();
  for (const { clase, lengua, casos } of grupos) {
    const clave = `${clase.clave}/${lengua}`;
    let fila = filas.get(clave);
    if (!fila) filas.set(clave, (fila = { clase, lengua, regla: cuentaVacia(), referencia: cuentaVacia(), otras: otras.map(cuentaVacia), bajoElSuelo: [] }));
    for (const c of casos) {
      const ref = colocar('referencia', c, clase);
      const suelo = fila.regla.suelo;
      if (contar(fila.regla, regla, c, clase, ref) === 'bien') bien?.add(c);
      if (fila.regla.suelo > suelo) fila.bajoElSuelo.push(c);
      contar(fila.referencia, 'referencia', c, clase, ref);
      otras.forEach((o, k) => contar(fila.otras[k]!, o, c, clase, ref));
    }
  }
  return [...filas.values()];
}

/** The table: every kind in each of its languages, `n` cases each from each of `semillas`, under `regla`, the reference and `otras`. */
export function medir(regla: Regla, n: number, otras: readonly Regla[] = [], textos = unidades(), semillas: readonly number[] = [1]): Fila[] {
  return medirCasos(
    regla,
    semillas.flatMap((s) => casosPorClase(n, textos, s)),
    otras,
  );
}
