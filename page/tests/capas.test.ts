// @vitest-environment node
// The folder rules of eslint.config.js catch what breaks them: the page's own linter run over small files
// placed in the folders of src/ and of the window tests' half, pruebas/ (they exist only for the linter).
import path from 'node:path';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const PAGINA = path.resolve(__dirname, '..');
const eslint = new ESLint({ cwd: PAGINA });

/** The messages of the folder rule for `codigo` as the file `fichero` of the page. */
async function avisos(fichero: string, codigo: string): Promise<string[]> {
  const [resultado] = await eslint.lintText(codigo, { filePath: path.join(PAGINA, fichero) });
  return resultado!.messages
    .filter((m) => m.ruleId === 'capas/direccion' || m.ruleId === 'capas/lugar' || m.fatal)
    .map((m) => m.message);
}

const NUCLEO = 'src/core/ imports from no other folder of src/.';
const CONTEXTO = 'src/contexto/ imports only from its own folder and core/.';
const SIN_REACT = 'src/core/ does not use React.';
const MARCO = 'src/frame/ imports only from its own folder and src/, styles/.';
const LECTOR =
  'src/reader/ imports only from its own folder and core/, drawings/, contexto/, componentes/, panels/, ../csl/.';
const PRUEBAS = 'pruebas/ imports only from its own folder and src/.';
const BIBLIOTECA = 'src/library/ imports only from its own folder and core/, drawings/, contexto/, componentes/, panels/.';
const CARPETAS = '(core/, drawings/, contexto/, componentes/, panels/, reader/, library/, script/, frame/).';

describe('the folder rules', () => {
  it.each([
    ['src/core/a.ts', "import { x } from '../panels/y';", NUCLEO],
    ['src/core/a.ts', "import { x } from './../panels/y';", NUCLEO],
    ['src/core/a.ts', "import { x } from '../core/../panels/y';", NUCLEO],
    ['src/core/a.ts', "import { x } from '../../tests/y';", NUCLEO],
    ['src/contexto/a.ts', "export * from '../panels/y';", CONTEXTO],
    ['src/contexto/a.ts', "export { x } from './../library/y';", CONTEXTO],
    ['src/contexto/a.ts', "export const m = () => import('../contexto/../reader/y');", CONTEXTO],
    ['src/core/a.ts', "import { useState } from 'react';", SIN_REACT],
    ['src/core/a.ts', "export { createRoot } from 'react-dom/client';", SIN_REACT],
    ['src/core/a.tsx', 'export const A = () => <div />;', SIN_REACT],
    ['src/core/a.tsx', 'export const A = () => <></>;', SIN_REACT],
    // The window tests' half is no part of the page: no folder of src/ imports it, not even frame/.
    ['src/frame/a.ts', "import { x } from '../../pruebas/ventana';", MARCO],
    ['src/frame/a.ts', "export const m = () => import('./../../pruebas/esperas');", MARCO],
    ['src/frame/a.ts', "import { x } from '../../tests/falsos/y';", MARCO],
    ['src/reader/a.ts', "export { x } from '../../pruebas/medio';", LECTOR],
    ['pruebas/a.ts', "import { x } from '../tests/falsos/y';", PRUEBAS],
    ['pruebas/a.ts', "import { x } from '../bench/y';", PRUEBAS],
    ['pruebas/a.ts', "import { x } from '../src/../bench/y';", PRUEBAS],
    // Modules reached without an import declaration: a glob of Vite's, a type's import.
    ['src/library/a.ts', "export const m = import.meta.glob('../reader/*.tsx');", BIBLIOTECA],
    ['src/library/a.ts', "export const m = import.meta.glob(['./*.tsx', '/src/reader/**/*.tsx']);", BIBLIOTECA],
    ['src/library/a.ts', "export const m = import.meta.glob('!../reader/{a,b}.tsx');", BIBLIOTECA],
    ['src/library/a.ts', "export type T = typeof import('../reader/y');", BIBLIOTECA],
    ['src/library/a.ts', "export type T = import('./../reader/y').Lector;", BIBLIOTECA],
    ['src/library/a.ts', "export const m = import.meta.glob('../../../csl/*.csl');", BIBLIOTECA],
    // A dynamic import built at run time counts for the folder its fixed start names, as the bundler reads it.
    ['src/library/a.ts', 'export const m = (n: string) => import(`../reader/${n}.tsx`);', BIBLIOTECA],
    ['src/library/a.ts', 'export const m = () => import(`./../reader/y`);', BIBLIOTECA],
    ['src/library/a.ts', "export const m = (n: string) => import('../reader/' + n + '.tsx');", BIBLIOTECA],
    ['src/core/a.ts', 'export const m = (n: string) => import(`react-dom/${n}`);', SIN_REACT],
    // Module files of every extension keep the rules.
    ['src/core/a.mts', "import { x } from '../panels/y';", NUCLEO],
    ['src/library/a.mts', 'export const m = (n: string) => import(`../reader/${n}`);', BIBLIOTECA],
    ['src/contexto/a.cts', "export * from '../panels/y';", CONTEXTO],
    ['src/core/a.js', "import { x } from '../panels/y';", NUCLEO],
    ['src/core/a.mjs', "export { useState } from 'react';", SIN_REACT],
    ['pruebas/a.mts', "import { x } from '../bench/y';", PRUEBAS],
    // React's types reach core/ without importing React.
    ['src/core/a.ts', 'export type X = React.ReactNode;', SIN_REACT],
    ['src/core/a.ts', 'export type X = JSX.Element;', SIN_REACT],
    ['src/core/a.ts', "export type X = typeof import('react');", SIN_REACT],
    ['src/core/a.ts', "import type { ReactNode } from 'react';\nexport type X = ReactNode;", SIN_REACT],
    // A file outside the folders would be outside every rule.
    ['src/a.ts', 'export const x = 1;', `src/a.ts lies in no folder of src/ ${CARPETAS}`],
    ['src/nuevo/a.tsx', 'export const x = 1;', `src/nuevo/a.tsx lies in no folder of src/ ${CARPETAS}`],
    ['src/a.mjs', 'export const x = 1;', `src/a.mjs lies in no folder of src/ ${CARPETAS}`],
  ])('%s: %s', async (fichero, codigo, mensaje) => {
    expect(await avisos(fichero, codigo)).toEqual([mensaje]);
  });

  it.each([
    ['src/core/a.ts', "import { x } from './rutas';"],
    ['src/core/a.ts', "import { x } from '../core/rutas';"],
    ['src/contexto/a.ts', "import { x } from './../core/rutas';"],
    ['src/panels/a.ts', "import { x } from '../componentes/../core/rutas';"],
    ['src/contexto/a.tsx', "import { useState } from 'react';\nexport const A = () => <div>{String(useState)}</div>;"],
    ['src/frame/a.ts', "import { x } from '../library/y';"],
    ['src/frame/a.ts', "import '../../styles/estilo.css';"],
    ['pruebas/a.ts', "import { x } from './esperas';"],
    ['pruebas/a.ts', "import { x } from '../src/reader/tiempos';"],
    ['src/library/a.ts', "export const m = import.meta.glob('./*.tsx');"],
    ['src/reader/a.ts', "export const m = import.meta.glob('../../../csl/*.{csl,xml}', { query: '?raw' });"],
    ['src/frame/a.ts', "export const m = import.meta.glob('/src/reader/*.tsx');"],
    ['src/panels/a.ts', "export type T = typeof import('../core/rutas');"],
    ['src/library/a.ts', 'export const m = (n: string) => import(`./${n}.tsx`);'],
    ['src/reader/a.mts', "import { x } from '../panels/y';"],
    // An address computed from nothing fixed is no module of the page (the chunk loader's own import).
    ['src/core/a.ts', 'export const m = (d: string) => import(/* @vite-ignore */ d);'],
  ])('%s: %s passes', async (fichero, codigo) => {
    expect(await avisos(fichero, codigo)).toEqual([]);
  });
});
