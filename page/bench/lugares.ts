// What placing a unit's notes costs, against a floor that does what the placement does less its own judging:
// 200 notes on a frequent short word of a long unit (25 units of the Spanish manual, some 650 copies of the
// word), placed in the text as it was (a redraw: the query or the notes changed), after a character was put at
// its start (every note moved by one), and after a word every 200 characters was replaced (a third of the notes
// with their surroundings changed); and 20 notes on the words of one unit after a word was put at its start. The
// floor is the rule that drew notes before, which compared the copies' neighbours character by character. Rounds
// alternate work and floor (which goes first alternating too), each timed in processor time after both ran once;
// each case's figure is the median of the rounds' ratios, its goal no more than the floor's (but for the one unit,
// whose rounds take microseconds: its ratio is printed, its goal is the first round's).
// Beside it, the first round in a fresh process (the first drawing after an edit: nothing compiled or warmed
// yet), in wall time, against the rule of 87094fc read from git in a fresh process of its own; the median of
// `FRIOS` processes each, its goal no more than that rule's.
// `npm run bench:lugares [-- ROUNDS]` in page/; exits 1 when a goal is missed, 2 without the manual.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { indiceDePunto } from '../src/core/texto';
import { lugarDeAnotacion, type CitaAnotacion } from '../src/reader/lugares/lugar';
import { copias, notaEn, palabras } from '../tests/reader/lugares/ediciones';
import { reglaDe, unidades } from '../tests/reader/lugares/medida';

/** The revision whose rule the first round is held against, and how many fresh processes each measures. */
const ANTES = '87094fc';
const FRIOS = 11;

const es = unidades().es;
if (!es.length) {
  console.error('the Spanish manual is not beside the repository');
  process.exit(2);
}
const texto = es.slice(40, 65).join('\n\n');
const palabra = 'de';
const deLaPalabra = copias(texto, palabra).filter((i) => !/\p{L}/u.test(texto[i - 1] ?? '') && !/\p{L}/u.test(texto[i + palabra.length] ?? ''));
const notas = Array.from({ length: 200 }, (_, k) => {
  const i = deLaPalabra[(k * 37) % deLaPalabra.length]!;
  return notaEn(texto, i, i + palabra.length);
});
// One unit and 20 notes on its words, spread over it.
const unidad = es[100]!;
const deLaUnidad = palabras(unidad);
const notasDeUnidad = Array.from({ length: 20 }, (_, k) => {
  const [i, j] = deLaUnidad[Math.floor((k * deLaUnidad.length) / 20)]!;
  return notaEn(unidad, i, j);
});

/** Each case: its name, the notes and the text they are placed in. */
const casos: [string, readonly CitaAnotacion[], string][] = [
  ['redraw, the text as it was', notas, texto],
  ['a character put at the start', notas, `x${texto}`],
  ['a word replaced every 200 characters', notas, texto.replace(/(.{200}) (\p{L}+)/gsu, '$1 zz')],
  ['one unit, 20 notes, a word put at its start', notasDeUnidad, `Nota ${unidad}`],
];

// A fresh process measuring the first round of one case: the rule as it is, or that of a revision.
const frio = process.argv.indexOf('--frio');
if (frio >= 0) {
  const [rev, caso] = [process.argv[frio + 1]!, Number(process.argv[frio + 2])];
  const lugar = rev === 'actual' ? lugarDeAnotacion : (await reglaDe(rev)).lugarDeAnotacion;
  const [, lista, ahora] = casos[caso]!;
  const antes = performance.now();
  for (const a of lista) lugar(ahora, a);
  console.log(performance.now() - antes);
  process.exit(0);
}

const LETRA = /^[\p{L}\p{N}\p{M}]$/u;
const letraAntes = (t: string, i: number) => i > 0 && LETRA.test(t[i - 1]!);
const letraEn = (t: string, i: number) => i < t.length && LETRA.test(t[i]!);

/**
 * The floor: the rule that drew notes before this one measured their surroundings with edit distance, judging
 * each copy by the characters of its context that stand unchanged right beside it: each note's copies, but for
 * those inside a longer word, the one that keeps the most of its sides whole, then the nearest.
 */
function suelo(t: string, a: CitaAnotacion): number {
  const desde = indiceDePunto(t, a.desde);
  const solaAlEmpezar = letraEn(a.exacto, 0) && !letraAntes(a.prefijo, a.prefijo.length);
  const solaAlAcabar = letraAntes(a.exacto, a.exacto.length) && !letraEn(a.sufijo, 0);
  let mejor = -1;
  let mejorGrado = -1;
  for (let i = t.indexOf(a.exacto); i >= 0; i = t.indexOf(a.exacto, i + 1)) {
    const fin = i + a.exacto.length;
    if ((solaAlEmpezar && letraAntes(t, i)) || (solaAlAcabar && letraEn(t, fin))) continue;
    let antes = 0;
    while (antes < a.prefijo.length && antes < i && a.prefijo.charCodeAt(a.prefijo.length - 1 - antes) === t.charCodeAt(i - 1 - antes)) antes++;
    let despues = 0;
    while (despues < a.sufijo.length && fin + despues < t.length && a.sufijo.charCodeAt(despues) === t.charCodeAt(fin + despues)) despues++;
    const grado = Number(antes === a.prefijo.length) + Number(despues === a.sufijo.length);
    if (grado === 0 && antes + despues < 16) continue;
    if (grado > mejorGrado || (grado === mejorGrado && Math.abs(i - desde) < Math.abs(mejor - desde))) [mejor, mejorGrado] = [i, grado];
  }
  return mejor;
}

const procesador = (f: () => void): number => {
  const antes = process.cpuUsage();
  f();
  const u = process.cpuUsage(antes);
  return (u.user + u.system) / 1000;
};
const mediana = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const rondas = Number(process.argv[2] ?? 15);
const pagina = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
/** The first round of case `k` in a fresh process, in milliseconds, under the rule as it is or that of `rev`. */
const enFrio = (rev: string, k: number) =>
  Number(execFileSync(path.join(pagina, 'node_modules/.bin/vite-node'), [fileURLToPath(import.meta.url), '--', '--frio', rev, String(k)], { cwd: pagina, encoding: 'utf8' }).trim().split('\n').at(-1));

let fallos = 0;
console.log(`${notas.length} notes on «${palabra}» (${deLaPalabra.length} copies) in ${texto.length} code units; ${rondas} rounds, processor time`);
casos.forEach(([nombre, lista, ahora], k) => {
  const trabajo = () => lista.forEach((a) => lugarDeAnotacion(ahora, a));
  const piso = () => lista.forEach((a) => suelo(ahora, a));
  trabajo();
  piso();
  const razones: number[] = [];
  const ms: number[] = [];
  for (let r = 0; r < rondas; r++) {
    let t: number;
    let s: number;
    if (r % 2) {
      t = procesador(trabajo);
      s = procesador(piso);
    } else {
      s = procesador(piso);
      t = procesador(trabajo);
    }
    razones.push(t / Math.max(s, 0.001));
    ms.push(t);
  }
  const m = mediana(razones);
  // The first round, in fresh processes taking turns.
  const frios: number[] = [];
  const suyos: number[] = [];
  for (let r = 0; r < FRIOS; r++) {
    frios.push(enFrio('actual', k));
    suyos.push(enFrio(ANTES, k));
  }
  const f = mediana(frios);
  const fAntes = mediana(suyos);
  const cumple = (lista.length < notas.length || m <= 1) && f <= fAntes;
  if (!cumple) fallos++;
  console.log(
    `${nombre}: ${mediana(ms).toFixed(1)} ms; ${m.toFixed(2)}x the floor [${Math.min(...razones).toFixed(2)}-${Math.max(...razones).toFixed(2)}]; ` +
      `first round in a fresh process ${f.toFixed(1)} ms, ${ANTES} ${fAntes.toFixed(1)} ms (goals: 1.0x the floor, no more than ${ANTES}: ${cumple ? 'ok' : 'MISSED'})`,
  );
});
process.exit(fallos ? 1 : 0);
