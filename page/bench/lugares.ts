// What placing a unit's notes costs, against a floor that does what the placement does less its own judging:
// 200 notes on a frequent short word of a long unit (25 units of the Spanish manual, some 650 copies of the
// word), placed in the text as it was (a redraw: the query or the notes changed), after a character was put at
// its start (every note moved by one), and after a word every 200 characters was replaced (a third of the notes
// with their surroundings changed). The floor is the rule that drew notes before, which compared the copies'
// neighbours character by character. Rounds alternate work and floor (which goes
// first alternating too), each timed in processor time; each case's figure is the median of the rounds'
// ratios, its goal no more than the floor's. `npm run bench:lugares [-- ROUNDS]` in page/; exits 1 when a goal
// is missed, 2 without the manual.
import { indiceDePunto } from '../src/core/texto';
import { lugarDeAnotacion, type CitaAnotacion } from '../src/reader/lugares/lugar';
import { copias, notaEn } from '../tests/reader/lugares/ediciones';
import { unidades } from '../tests/reader/lugares/medida';

const rondas = Number(process.argv[2] ?? 15);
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

const casos: [string, string][] = [
  ['redraw, the text as it was', texto],
  ['a character put at the start', `x${texto}`],
  ['a word replaced every 200 characters', texto.replace(/(.{200}) (\p{L}+)/gsu, '$1 zz')],
];
let fallos = 0;
console.log(`${notas.length} notes on «${palabra}» (${deLaPalabra.length} copies) in ${texto.length} code units; ${rondas} rounds, processor time`);
for (const [nombre, ahora] of casos) {
  const trabajo = () => notas.forEach((a) => lugarDeAnotacion(ahora, a));
  const piso = () => notas.forEach((a) => suelo(ahora, a));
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
  const cumple = m <= 1;
  if (!cumple) fallos++;
  console.log(`${nombre}: ${mediana(ms).toFixed(1)} ms; ${m.toFixed(2)}x the floor [${Math.min(...razones).toFixed(2)}-${Math.max(...razones).toFixed(2)}] (goal 1.0: ${cumple ? 'ok' : 'MISSED'})`);
}
process.exit(fallos ? 1 : 0);
