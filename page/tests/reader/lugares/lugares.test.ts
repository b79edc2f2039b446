// The measure of where annotations are drawn once their unit's text changed, on the cases of several seeds
// (`SEMILLAS`, `CASOS` of each kind and language from each): every kind keeps, in each language and on each seed,
// the right count written beside it in juicio.ts (the least of six seeds, less 1 %); on all of them no annotation
// is drawn inside a longer word, nor where it does not belong beside no more than 2 characters of what surrounded
// its words, nor anywhere but where the W3C reference draws it when that finds the words with their whole selector
// or one whole side and is right (but for the cases named with their reason); and each constant of the rule keeps
// placing right the cases that hold it. `npm run lugares` prints the whole table, beside the reference and, with
// `--antes REV`, the rule as it stood at another revision; `npm run lugares:constantes` moves each constant.
import { describe, expect, it } from 'vitest';
import { reanclar } from '../../../src/reader/anotaciones';
import { lugarDeAnotacion } from '../../../src/reader/lugares/lugar';
import { bajoElSuelo, bajoLaCifra, CIFRAS, claveDe, malDibujadas, medirSemillas, SALVEDADES, SEMILLAS, testigosFallidos, TESTIGOS } from './juicio';
import { MANUAL, unidades } from './medida';

const regla = { lugarDeAnotacion, reanclar };
const textos = unidades();
const porSemilla = medirSemillas(regla, SEMILLAS, undefined, textos);
const sinManual = (k: string) => !textos.es.length && k.endsWith('/es');

describe('where annotations are drawn after realistic edits of real text', () => {
  it.skipIf(!textos.es.length)(`reads the Spanish manual (${MANUAL})`, () => {
    expect(porSemilla[0]!.some((f) => f.lengua === 'es')).toBe(true);
  });

  const bajas = bajoLaCifra(porSemilla);
  it.each([...new Set(porSemilla.flat().map(claveDe))])('%s keeps its right count on each seed', (clave) => {
    expect(bajas.filter(([k]) => k.startsWith(`${clave} `)).map(([, linea]) => linea)).toEqual([]);
  });

  it('draws no annotation inside a longer word, nor beside no more than 2 characters of its context where it does not belong', () => {
    expect(malDibujadas(porSemilla)).toEqual([]);
  });

  it('places right every case the reference places right with its whole selector or one whole side, but for those named', () => {
    const debajo = Object.entries(bajoElSuelo(porSemilla)).map(([k, casos]) => `${k}: ${casos.map((c) => `«${c.nota.exacto}» at ${c.nota.desde}`).join(', ')}`);
    expect(debajo).toEqual([]);
  });

  it('names as exceptions to the floor only cases the rule still misses', () => {
    const todas = porSemilla.flat().flatMap((f) => f.bajoElSuelo.map((c) => `${claveDe(f)} «${c.nota.exacto}» ${c.nota.desde}`));
    expect(SALVEDADES.filter((s) => !sinManual(s.clave) && !todas.includes(`${s.clave} «${s.exacto}» ${s.desde}`)).map((s) => s.exacto)).toEqual([]);
  });

  it('places right the cases that hold each constant of the rule where it is', () => {
    expect(TESTIGOS.length).toBeGreaterThan(0);
    expect(testigosFallidos(regla, textos)).toEqual([]);
  });

  it('has a figure for every kind it measures, and measures every kind it has a figure for', () => {
    const medidas = new Set(porSemilla.flat().map(claveDe));
    expect(Object.keys(CIFRAS).filter((k) => !medidas.has(k) && !sinManual(k))).toEqual([]);
    expect([...medidas].filter((k) => CIFRAS[k] === undefined)).toEqual([]);
  });
});
