// The measure of where annotations are drawn once their unit's text changed, run at a size that takes seconds:
// every kind of edit keeps, in each language, the right count written beside it (no more than 1 % of its cases
// under), and no annotation is drawn inside a longer word, nor where it does not belong beside no more than 2
// characters of what surrounded its words. `npm run lugares` prints the whole table, beside a reference placement
// written from the W3C selector rules and, with `--antes REV`, the rule as it stood at another revision.
import { describe, expect, it } from 'vitest';
import { reanclar } from '../../../src/reader/anotaciones';
import { lugarDeAnotacion } from '../../../src/reader/lugares/lugar';
import { MANUAL, medir, unidades, type Fila } from './medida';

const CASOS = 100;

// Right of `CASOS` per kind and language (kind/language: right): what the rule reaches. A change that lowers one
// by more than 1 % of its cases, or that draws an annotation inside a longer word or beside no more than 2
// characters of its context where it does not belong, fails.
const CIFRAS: Record<string, number> = {
  'comillas/es': 100,
  'comillas/en': 100,
  'entrecomilladas/es': 100,
  'entrecomilladas/en': 100,
  'tipografica/es': 100,
  'tipografica/en': 100,
  'vecinas_frase/es': 98,
  'vecinas_frase/en': 96,
  'vecinas_corta/es': 94,
  'vecinas_corta/en': 96,
  'vecina_borrada/es': 100,
  'vecina_borrada/en': 99,
  'vecinas_cjk/ja': 99,
  'vecinas_cjk/zh': 100,
  'antes_cjk/ja': 97,
  'antes_cjk/zh': 99,
  'tabla_tab/es': 100,
  'tabla_tab/en': 100,
  'tabla_tab/ja': 100,
  'tabla_tab/zh': 100,
  'nfd/es': 100,
  'espacios_dobles/es': 99,
  'espacios_dobles/en': 100,
  'salto_de_linea/es': 100,
  'salto_de_linea/en': 99,
  'ortografia/es': 99,
  'ortografia/en': 100,
  'ancho_completo/ja': 100,
  'ancho_completo/zh': 100,
  'espaciado_cjk/ja': 100,
  'espaciado_cjk/zh': 100,
  'texto_antes/es': 100,
  'texto_antes/en': 100,
  'texto_antes/ja': 98,
  'texto_antes/zh': 100,
  'sobre_otra_copia/es': 100,
  'sobre_otra_copia/en': 99,
  'sobre_otra_copia/ja': 99,
  'sobre_otra_copia/zh': 99,
  'otra_copia_puesta/es': 100,
  'otra_copia_puesta/en': 100,
  'otra_copia_puesta/ja': 100,
  'otra_copia_puesta/zh': 100,
  'linea_doble/es': 98,
  'linea_doble/en': 99,
  'linea_doble/ja': 91,
  'linea_doble/zh': 95,
  'parrafo_primero/es': 97,
  'parrafo_primero/en': 95,
  'parrafo_primero/ja': 88,
  'parrafo_primero/zh': 97,
  'parrafo_ultimo/es': 96,
  'parrafo_ultimo/en': 97,
  'parrafo_ultimo/ja': 84,
  'parrafo_ultimo/zh': 95,
  'parrafo_movido/es': 97,
  'parrafo_movido/en': 98,
  'parrafo_movido/ja': 95,
  'parrafo_movido/zh': 97,
  'fila_movida/es': 99,
  'fila_movida/en': 95,
  'fila_movida/ja': 91,
  'fila_movida/zh': 85,
  'clausulas/es': 100,
  'clausulas/en': 98,
  'clausulas/ja': 95,
  'clausulas/zh': 99,
  'en_el_borde/es': 96,
  'en_el_borde/en': 91,
  'en_el_borde/ja': 100,
  'en_el_borde/zh': 90,
  'gemela/es': 20,
  'gemela/en': 32,
  'gemela/ja': 67,
  'gemela/zh': 78,
  'casi_gemela_antes/es': 89,
  'casi_gemela_antes/en': 93,
  'casi_gemela_antes/ja': 89,
  'casi_gemela_antes/zh': 93,
  'vuelta/es': 100,
  'vuelta/en': 100,
  'vuelta/ja': 100,
  'vuelta/zh': 100,
  'borrada_lejos/es': 85,
  'borrada_lejos/en': 93,
  'cambiada_cerca/es': 85,
  'cambiada_cerca/en': 83,
  'dentro_de_palabra/es': 87,
  'dentro_de_palabra/en': 89,
  'borrada_cjk/ja': 86,
  'borrada_cjk/zh': 93,
};

const textos = unidades();
const filas = medir({ lugarDeAnotacion, reanclar }, CASOS, [], textos);
const clave = (f: Fila) => `${f.clase.clave}/${f.lengua}`;
const linea = (f: Fila) => `${clave(f)}: ${f.regla.bien} right of ${f.regla.casos} (${f.regla.perdidas} lost, ${f.regla.otraCopia} on another copy, ${f.regla.dibujadas} drawn once gone)`;

describe('where annotations are drawn after realistic edits of real text', () => {
  it.skipIf(!textos.es.length)(`reads the Spanish manual (${MANUAL})`, () => {
    expect(filas.some((f) => f.lengua === 'es')).toBe(true);
  });

  it.each(filas.map((f) => [clave(f), f] as const))('%s keeps its right count', (_k, f) => {
    const cifra = CIFRAS[clave(f)];
    expect(cifra, `no figure for ${linea(f)}`).toBeDefined();
    expect(f.regla.bien, linea(f)).toBeGreaterThanOrEqual(cifra! - 0.01 * f.regla.casos);
  });

  it('draws no annotation inside a longer word, nor beside no more than 2 characters of its context where it does not belong', () => {
    const malas = filas.filter((f) => f.regla.enPalabra || f.regla.pobres || f.regla.pobresOtra).map(linea);
    expect(malas).toEqual([]);
  });

  it('has a figure for every kind it measures, and measures every kind it has a figure for', () => {
    const medidas = new Set(filas.map(clave));
    const sinManual = (k: string) => !textos.es.length && k.endsWith('/es');
    expect(Object.keys(CIFRAS).filter((k) => !medidas.has(k) && !sinManual(k))).toEqual([]);
  });
});
