// Prints the placement measure's full table: `npm run lugares [-- options]` in page/.
//   --casos N          cases per kind and language (400)
//   --semilla S ...    the cases of these seeds (1), each row's figures summed over them
//   --antes REV ...    also measure the rule as it stood at these git revisions, a column each
//   --ver KIND/LANG    print the cases of that kind and language that the rule does not place right
//   --suelo            print every case of the floor (the reference right with a whole side) the rule misses
import { reanclar } from '../../../src/reader/anotaciones';
import { lugarDeAnotacion } from '../../../src/reader/lugares/lugar';
import { CLASES, type Caso, type Lengua } from './ediciones';
import { casosDe, colocar, contar, cuentaVacia, medir, reglaDe, semillaDe, unidades, type Cuenta, type Regla } from './medida';

const args = process.argv.slice(2);
/** The values that follow option `nombre`, up to the next option. */
const valores = (nombre: string) => {
  const res: string[] = [];
  for (let i = args.indexOf(nombre) + 1; i > 0 && i < args.length && !args[i]!.startsWith('--'); i++) res.push(args[i]!);
  return res;
};
const n = Number(valores('--casos')[0] ?? 400);
const semillas = valores('--semilla').map(Number);
if (!semillas.length) semillas.push(1);
const revisiones = valores('--antes');

const actual: Regla = { lugarDeAnotacion, reanclar };
const otras: Regla[] = [];
for (const rev of revisiones) otras.push(await reglaDe(rev));

const textos = unidades();
if (!textos.es.length) console.log('(the Spanish manual is not beside the repository: no Spanish rows)\n');

/** Prints case `c`: its quote and context, where it was to be drawn and where the rule drew it. */
function mostrar(c: Caso, clave: string) {
  const clase = CLASES.find((x) => x.clave === clave)!;
  const { texto, lugar, esperado } = colocar(actual, c, clase);
  const trozo = (r: [number, number] | null) => (r ? `${r[0]} ${JSON.stringify(texto.slice(Math.max(0, r[0] - 40), r[1] + 40))}` : 'nowhere');
  console.log(`quote ${JSON.stringify(c.nota.exacto)} prefix ${JSON.stringify(c.nota.prefijo)} suffix ${JSON.stringify(c.nota.sufijo)} (range ${c.nota.desde}-${c.nota.hasta})`);
  console.log(`  expected ${trozo(esperado)}\n  drawn    ${trozo(lugar)}\n`);
}

const ver = valores('--ver')[0];
if (ver) {
  const [clave, lengua] = ver.split('/') as [string, Lengua];
  const clase = CLASES.find((c) => c.clave === clave);
  if (!clase) throw new Error(`no kind ${clave}`);
  for (const s of semillas) {
    for (const c of casosDe(clase, lengua, textos[lengua], n, semillaDe(clave, lengua, s))) {
      const cuenta = cuentaVacia();
      if (contar(cuenta, actual, c, clase) === 'bien') continue;
      if (cuenta.suelo) console.log('(of the floor)');
      mostrar(c, clave);
    }
  }
  process.exit(0);
}

const filas = medir(actual, n, otras, textos, semillas);
if (args.includes('--suelo')) {
  for (const f of filas) {
    for (const c of f.bajoElSuelo) {
      console.log(`${f.clase.clave}/${f.lengua}:`);
      mostrar(c, f.clase.clave);
    }
  }
  process.exit(0);
}

const cifras = (c: Cuenta, seVan: boolean) => (seVan ? `${c.bien}/${c.dibujadas} (${c.pobres})` : `${c.bien}/${c.perdidas}/${c.otraCopia}`);
const cabecera = ['kind', 'lang', 'cases', 'now', ...revisiones, 'reference', 'floor missed: now', ...revisiones];
console.log(`Seeds ${semillas.join(', ')}, ${n} cases of each. Right/lost/another copy while the words remain; right (nowhere)/drawn (beside <= 2 characters of context) once they are gone.`);
console.log('Floor missed: cases the reference places right with its whole selector or one whole side, which the rule does not.\n');
console.log(`| ${cabecera.join(' | ')} |`);
console.log(`|${cabecera.map(() => '---').join('|')}|`);
const total = { regla: cuentaVacia(), referencia: cuentaVacia(), otras: otras.map(cuentaVacia) };
for (const f of filas) {
  const seVan = f.clase.seVan;
  const reglas = [f.regla, ...f.otras];
  console.log(`| ${f.clase.descripcion} | ${f.lengua} | ${f.regla.casos} | ${reglas.map((c) => cifras(c, seVan)).join(' | ')} | ${cifras(f.referencia, seVan)} | ${reglas.map((c) => c.suelo).join(' | ')} |`);
  for (const [a, b] of [[total.regla, f.regla], [total.referencia, f.referencia], ...total.otras.map((o, k) => [o, f.otras[k]!] as const)] as [Cuenta, Cuenta][]) {
    for (const k of Object.keys(a) as (keyof Cuenta)[]) a[k] += b[k];
  }
}
const linea = (nombre: string, c: Cuenta) =>
  `${nombre}: ${c.casos} cases, ${c.bien} right; words remaining: ${c.perdidas} lost, ${c.otraCopia} on another copy (${c.pobresOtra} beside <= 2 characters); words gone: ${c.dibujadas} drawn (${c.pobres} beside <= 2 characters); ${c.enPalabra} inside a longer word; floor missed ${c.suelo}`;
console.log();
console.log(linea('now', total.regla));
revisiones.forEach((rev, k) => console.log(linea(rev, total.otras[k]!)));
console.log(linea('reference', total.referencia));
