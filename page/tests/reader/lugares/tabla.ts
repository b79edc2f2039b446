// Prints the placement measure's full table: `npm run lugares [-- options]` in page/.
//   --casos N        cases per kind and language (400)
//   --antes REV ...  also measure the rule as it stood at these git revisions, a column each
//   --ver KIND/LANG  print the cases of that kind and language that the rule does not place right
//   --semilla S      another set of cases
import { reanclar } from '../../../src/reader/anotaciones';
import { lugarDeAnotacion } from '../../../src/reader/lugares/lugar';
import { CLASES } from './ediciones';
import { casosDe, colocar, contar, cuentaVacia, medir, reglaDe, semillaDe, unidades, type Cuenta, type Regla } from './medida';

const args = process.argv.slice(2);
const valor = (nombre: string) => {
  const i = args.indexOf(nombre);
  return i >= 0 ? args[i + 1] : undefined;
};
const n = Number(valor('--casos') ?? 400);
const semilla = Number(valor('--semilla') ?? 1);
const revisiones: string[] = [];
for (let i = args.indexOf('--antes') + 1; i > 0 && i < args.length && !args[i]!.startsWith('--'); i++) revisiones.push(args[i]!);

const actual: Regla = { lugarDeAnotacion, reanclar };
const otras: Regla[] = [];
for (const rev of revisiones) otras.push(await reglaDe(rev));

const textos = unidades();
if (!textos.es.length) console.log('(the Spanish manual is not beside the repository: no Spanish rows)\n');

const ver = valor('--ver');
if (ver) {
  const [clave, lengua] = ver.split('/') as [string, 'es' | 'en' | 'ja' | 'zh'];
  const clase = CLASES.find((c) => c.clave === clave);
  if (!clase) throw new Error(`no kind ${clave}`);
  for (const c of casosDe(clase, lengua, textos[lengua], n, semillaDe(clave, lengua, semilla))) {
    const cuenta = cuentaVacia();
    if (contar(cuenta, actual, c, clase) === 'bien') continue;
    const { texto, lugar, esperado } = colocar(actual, c, clase);
    const trozo = (r: [number, number] | null) => (r ? `${r[0]} ${JSON.stringify(texto.slice(Math.max(0, r[0] - 40), r[1] + 40))}` : 'nowhere');
    console.log(`quote ${JSON.stringify(c.nota.exacto)} prefix ${JSON.stringify(c.nota.prefijo)} suffix ${JSON.stringify(c.nota.sufijo)}`);
    console.log(`  expected ${trozo(esperado)}\n  drawn    ${trozo(lugar)}\n`);
  }
  process.exit(0);
}

const filas = medir(actual, n, otras, textos, semilla);
const cifras = (c: Cuenta, seVan: boolean) =>
  seVan ? `${c.bien}/${c.dibujadas} (${c.pobres})` : `${c.bien}/${c.perdidas}/${c.otraCopia}`;
const cabecera = ['kind', 'lang', 'cases', 'now', ...revisiones, 'reference'];
console.log('Right/lost/another copy while the words remain; right (nowhere)/drawn (beside <= 2 characters of context) once they are gone.\n');
console.log(`| ${cabecera.join(' | ')} |`);
console.log(`|${cabecera.map(() => '---').join('|')}|`);
const total = { regla: cuentaVacia(), referencia: cuentaVacia(), otras: otras.map(cuentaVacia) };
for (const f of filas) {
  const seVan = f.clase.seVan;
  console.log(`| ${f.clase.descripcion} | ${f.lengua} | ${f.regla.casos} | ${[f.regla, ...f.otras].map((c) => cifras(c, seVan)).join(' | ')} | ${cifras(f.referencia, seVan)} |`);
  for (const [a, b] of [[total.regla, f.regla], [total.referencia, f.referencia], ...total.otras.map((o, k) => [o, f.otras[k]!] as const)] as [Cuenta, Cuenta][]) {
    for (const k of Object.keys(a) as (keyof Cuenta)[]) a[k] += b[k];
  }
}
const linea = (nombre: string, c: Cuenta) =>
  `${nombre}: ${c.casos} cases, ${c.bien} right; words remaining: ${c.perdidas} lost, ${c.otraCopia} on another copy (${c.pobresOtra} beside <= 2 characters); words gone: ${c.dibujadas} drawn (${c.pobres} beside <= 2 characters); ${c.enPalabra} inside a longer word`;
console.log();
console.log(linea('now', total.regla));
revisiones.forEach((rev, k) => console.log(linea(rev, total.otras[k]!)));
console.log(linea('reference', total.referencia));
