// @vitest-environment node
// The folder rules of eslint.config.js catch what breaks them: the page's own linter run over small files
// placed in the folders of src/ (they exist only for the linter).
import path from 'node:path';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const PAGINA = path.resolve(__dirname, '..');
const eslint = new ESLint({ cwd: PAGINA });

/** The messages of the folder rule for `codigo` as the file `fichero` of src/. */
async function avisos(fichero: string, codigo: string): Promise<string[]> {
  const [resultado] = await eslint.lintText(codigo, { filePath: path.join(PAGINA, 'src', fichero) });
  return resultado!.messages.filter((m) => m.ruleId === 'capas/direccion' || m.fatal).map((m) => m.message);
}

const NUCLEO = 'src/core/ imports from no other folder of src/.';
const CONTEXTO = 'src/contexto/ imports only from its own folder and core/.';
const SIN_REACT = 'src/core/ does not use React.';

describe('the folder rules', () => {
  it.each([
    ['core/a.ts', "import { x } from '../panels/y';", NUCLEO],
    ['core/a.ts', "import { x } from './../panels/y';", NUCLEO],
    ['core/a.ts', "import { x } from '../core/../panels/y';", NUCLEO],
    ['core/a.ts', "import { x } from '../../tests/y';", NUCLEO],
    ['contexto/a.ts', "export * from '../panels/y';", CONTEXTO],
    ['contexto/a.ts', "export { x } from './../library/y';", CONTEXTO],
    ['contexto/a.ts', "export const m = () => import('../contexto/../reader/y');", CONTEXTO],
    ['core/a.ts', "import { useState } from 'react';", SIN_REACT],
    ['core/a.ts', "export { createRoot } from 'react-dom/client';", SIN_REACT],
    ['core/a.tsx', 'export const A = () => <div />;', SIN_REACT],
    ['core/a.tsx', 'export const A = () => <></>;', SIN_REACT],
  ])('%s: %s', async (fichero, codigo, mensaje) => {
    expect(await avisos(fichero, codigo)).toEqual([mensaje]);
  });

  it.each([
    ['core/a.ts', "import { x } from './rutas';"],
    ['core/a.ts', "import { x } from '../core/rutas';"],
    ['contexto/a.ts', "import { x } from './../core/rutas';"],
    ['panels/a.ts', "import { x } from '../componentes/../core/rutas';"],
    ['contexto/a.tsx', "import { useState } from 'react';\nexport const A = () => <div>{String(useState)}</div>;"],
    ['frame/a.ts', "import { x } from '../library/y';"],
  ])('%s: %s passes', async (fichero, codigo) => {
    expect(await avisos(fichero, codigo)).toEqual([]);
  });
});
