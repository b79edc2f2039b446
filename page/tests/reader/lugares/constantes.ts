// Moves each constant of the placing rule a step each way, one at a time, and tells what the measure says of it:
// how many cases it places right then, won and lost, and which checks of lugares.test.ts fail. A constant the
// measure holds fails a check either way. `npm run lugares:constantes [-- options]` in page/:
//   --casos N            cases per kind and language (the test's)
//   --semilla S ...      the cases of these seeds (the test's)
//   --hilos N            the variants shared among N processes (3)
//   NOMBRE=VALOR ...     measure only this change (all of them together) against the rule as it is
//   --cifras             print each row's figure anew: the least right over seeds 1 to 6, less 1 % of the cases
// A step is a quarter of the constant's value (at least 1 for a whole number).
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { reanclar, type Anotacion } from '../../../src/reader/anotaciones';
import type { CitaAnotacion, LugarAnotacion } from '../../../src/reader/lugares/lugar';
import * as actual from '../../../src/reader/lugares/lugar';
import type { Caso } from './ediciones';
import { bajoElSuelo, bajoLaCifra, CASOS, claveDe, idDe, malDibujadas, medirSemillas, SEMILLAS, testigosFallidos } from './juicio';
import { unidades, type Regla } from './medida';

const aqui = path.dirname(fileURLToPath(import.meta.url));
const LECTOR = path.resolve(aqui, '../../../src/reader');
const REGLA = path.join(LECTOR, 'lugares');
const PAGINA = path.resolve(aqui, '../../..');

const args = process.argv.slice(2);
const valores = (nombre: string) => {
  const res: string[] = [];
  for (let i = args.indexOf(nombre) + 1; i > 0 && i < args.length && !args[i]!.startsWith('--'); i++) res.push(args[i]!);
  return res;
};
const casos = Number(valores('--casos')[0] ?? CASOS);
const semillas = valores('--semilla').map(Number);
if (!semillas.length) semillas.push(...SEMILLAS);

/** A constant of the rule: its file, name and value. */
interface Constante {
  fichero: string;
  nombre: string;
  valor: number;
}

/** The rule's constants: every top-level `const NAME = number;` of its files. */
function constantes(): Constante[] {
  const res: Constante[] = [];
  for (const fichero of fs.readdirSync(REGLA).filter((f) => f.endsWith('.ts'))) {
    for (const m of fs.readFileSync(path.join(REGLA, fichero), 'utf8').matchAll(/^(?:export )?const ([A-Z_]+) = (\d+(?:\.\d+)?);/gm)) res.push({ fichero, nombre: m[1]!, valor: Number(m[2]) });
  }
  return res;
}

const paso = (v: number) => (Number.isInteger(v) ? Math.max(1, Math.round(v / 4)) : v / 4);

/** The rule with constants `cambios` (name: value) set, read from a copy of its folder beside it. */
async function variante(cambios: Record<string, number>, k: string): Promise<Regla> {
  const carpeta = path.join(LECTOR, `.lugares-${process.pid}-${k}`);
  fs.mkdirSync(carpeta);
  try {
    for (const fichero of fs.readdirSync(REGLA).filter((f) => f.endsWith('.ts'))) {
      let fuente = fs.readFileSync(path.join(REGLA, fichero), 'utf8');
      for (const [nombre, valor] of Object.entries(cambios)) fuente = fuente.replace(new RegExp(`^((?:export )?const ${nombre} = )[\\d.]+;`, 'm'), `$1${valor};`);
      fs.writeFileSync(path.join(carpeta, fichero), fuente);
    }
    const regla = (await import(path.join(carpeta, 'lugar.ts'))) as typeof actual;
    return { lugarDeAnotacion: regla.lugarDeAnotacion, reanclar: (a: Anotacion, t: string) => reanclar(a, t, regla.lugarDeAnotacion(t, a)) };
  } finally {
    fs.rmSync(carpeta, { recursive: true, force: true });
  }
}

/** What a variant does on the measure: its right count, the cases it wins and loses, and the checks that fail. */
interface Informe {
  cambio: string;
  bien: number;
  ganadas: number;
  perdidas: number;
  fallan: string[];
  /** The right count of each kind and language over the seeds, where it differs from the rule's as it is. */
  filas: Record<string, number>;
}

const textos = unidades();
const base: Regla = { lugarDeAnotacion: actual.lugarDeAnotacion as (t: string, a: CitaAnotacion) => LugarAnotacion, reanclar };

/** The cases `regla` places right, its right count by kind and language, and the checks of lugares.test.ts it fails. */
function evaluar(regla: Regla): { bien: Set<Caso>; filas: Map<string, number>; fallan: string[] } {
  const bien = new Set<Caso>();
  const porSemilla = medirSemillas(regla, semillas, casos, textos, bien);
  const filas = new Map<string, number>();
  for (const f of porSemilla.flat()) filas.set(claveDe(f), (filas.get(claveDe(f)) ?? 0) + f.regla.bien);
  const suelo = Object.entries(bajoElSuelo(porSemilla)).flatMap(([k, cs]) => cs.map((c) => `floor ${k} «${c.nota.exacto}» ${c.nota.desde}`));
  const dibujo = malDibujadas(porSemilla).map((l) => `drawn badly ${l}`);
  const testigos = testigosFallidos(regla, textos).map((t) => `case ${t}`);
  return { bien, filas, fallan: [...bajoLaCifra(porSemilla, semillas).map(([k]) => `row ${k}`), ...suelo, ...dibujo, ...testigos] };
}

const deBase = evaluar(base);

async function informe(cambios: Record<string, number>, k: string): Promise<Informe> {
  const { bien, filas, fallan } = evaluar(await variante(cambios, k));
  let ganadas = 0;
  for (const c of bien) if (!deBase.bien.has(c)) ganadas++;
  let perdidas = 0;
  for (const c of deBase.bien) if (!bien.has(c)) perdidas++;
  const cambio = Object.entries(cambios)
    .map(([n, v]) => `${n}=${v}`)
    .join(' ');
  const distintas = Object.fromEntries([...filas].filter(([f, n]) => n !== deBase.filas.get(f)));
  return { cambio, bien: bien.size, ganadas, perdidas, fallan, filas: distintas };
}

if (args.includes('--cifras')) {
  // Each row's least over six seeds, less 1 % of its cases.
  const porSemilla = medirSemillas(base, [1, 2, 3, 4, 5, 6], casos, textos);
  const menor = new Map<string, number>();
  for (const f of porSemilla.flat()) menor.set(claveDe(f), Math.min(menor.get(claveDe(f)) ?? Infinity, f.regla.bien));
  for (const [k, v] of menor) console.log(`  '${k}': ${v - Math.ceil(0.01 * casos)},`);
  process.exit(0);
}

/** The failed checks, said in short: the rows under their figure (named when few), the floor's cases missed, the rows drawn badly. */
function resumen(fallan: readonly string[]): string {
  const filas = fallan.filter((f) => f.startsWith('row ')).map((f) => f.slice(4));
  const suelo = fallan.filter((f) => f.startsWith('floor ')).length;
  const mal = fallan.filter((f) => f.startsWith('drawn badly ')).length;
  const casos = fallan.filter((f) => f.startsWith('case ')).map((f) => f.slice(5));
  const partes = [
    casos.length ? `the case${casos.length > 1 ? 's' : ''} ${casos.join(', ')}` : '',
    filas.length ? `${filas.length} rows under their figure${filas.length <= 6 ? ` (${filas.join(', ')})` : ''}` : '',
    suelo ? `${suelo} cases of the floor` : '',
    mal ? `${mal} rows drawn badly` : '',
  ].filter((p) => p);
  return partes.join('; ') || 'nothing';
}

const pedidos = args.filter((a) => /^[A-Z_]+=[\d.]+$/.test(a));
if (pedidos.length) {
  const cambios = Object.fromEntries(pedidos.map((a) => a.split('=')).map(([n, v]) => [n!, Number(v)]));
  const r = await informe(cambios, '0');
  console.log(`as it is: ${deBase.bien.size} right; fails ${resumen(deBase.fallan)}`);
  console.log(`${r.cambio}: ${r.bien} right (+${r.ganadas} −${r.perdidas}); fails ${resumen(r.fallan)}`);
  for (const [f, n] of Object.entries(r.filas)) console.log(`  ${f}: ${deBase.filas.get(f)} → ${n}`);
  process.exit(0);
}

if (args.includes('--testigos')) {
  // For each move, the first case (by name, those of the texts kept in the tree first) the rule places right and the moved one does not.
  const lineas: string[] = [];
  for (const c of constantes()) {
    for (const v of [c.valor - paso(c.valor), c.valor + paso(c.valor)].filter((x) => x >= 0)) {
      const { bien } = evaluar(await variante({ [c.nombre]: v }, `${c.nombre}-${v}`));
      // Those of the texts kept in the tree first: the Spanish manual may not be beside it.
      const deFuera = (id: string) => Number(id.split(' ')[0]!.endsWith('/es'));
      const perdidos = [...deBase.bien].filter((x) => !bien.has(x)).map((x) => idDe(x, semillas, textos)!).sort((a, b) => deFuera(a) - deFuera(b) || a.localeCompare(b));
      if (perdidos.length) lineas.push(`  { cambio: '${c.nombre}=${v}', caso: '${perdidos[0]}' },`);
    }
  }
  console.log(lineas.join('\n'));
  process.exit(0);
}

const variantes = constantes().flatMap((c) => [c.valor - paso(c.valor), c.valor + paso(c.valor)].filter((v) => v >= 0).map((v) => ({ [c.nombre]: v })));
const trabajo = valores('--trabajo')[0];
if (trabajo) {
  // One of the processes: its share of the variants, one report a line.
  const [yo, de] = trabajo.split('/').map(Number) as [number, number];
  for (let k = yo; k < variantes.length; k += de) console.log(JSON.stringify(await informe(variantes[k]!, String(k))));
  process.exit(0);
}

const hilos = Number(valores('--hilos')[0] ?? 3);
const pasados = args.filter((a, i) => a !== '--' && a !== '--hilos' && args[i - 1] !== '--hilos');
const partes = await Promise.all(
  Array.from(
    { length: hilos },
    (_, k) =>
      new Promise<Informe[]>((resolver, fallar) => {
        execFile(path.join(PAGINA, 'node_modules/.bin/vite-node'), [fileURLToPath(import.meta.url), '--', ...pasados, '--trabajo', `${k}/${hilos}`], { maxBuffer: 64 << 20, cwd: PAGINA }, (error, salida) => {
          if (error) fallar(error);
          else resolver(salida.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l) as Informe));
        });
      }),
  ),
);
const informes = new Map(partes.flat().map((r) => [r.cambio, r]));
console.log(`${semillas.length} seeds of ${casos} cases of each kind; as it is: ${deBase.bien.size} right; fails ${resumen(deBase.fallan)}\n`);
console.log('| constant | value | moved to | right | won | lost | checks that fail |');
console.log('|---|---|---|---|---|---|---|');
let sueltas = 0;
for (const c of constantes()) {
  for (const v of [c.valor - paso(c.valor), c.valor + paso(c.valor)].filter((x) => x >= 0)) {
    const r = informes.get(`${c.nombre}=${v}`)!;
    const nuevas = r.fallan.filter((f) => !deBase.fallan.includes(f));
    if (!nuevas.length) sueltas++;
    console.log(`| ${c.nombre} | ${c.valor} | ${v} | ${r.bien} | ${r.ganadas} | ${r.perdidas} | ${nuevas.length ? resumen(nuevas) : '**none**'} |`);
  }
}
console.log(`\n${sueltas} of ${variantes.length} moves fail no check the rule as it is passes.`);
