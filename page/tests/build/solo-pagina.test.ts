// @vitest-environment node
// The page's build refuses a page that takes in a module of the window tests' half, of the tests or of the
// benchmarks, or one named as a test's: a real build of a small page laid out as the page is.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { modulosAjenos, soloLaPagina } from '../../build/solo-pagina';

describe('modulosAjenos', () => {
  const raiz = '/r/page';
  it('passes the page, its styles, the CSL files, packages and the bundler’s helpers', () => {
    expect(
      modulosAjenos(
        [
          '/r/page/index.html',
          '/r/page/src/frame/main.tsx',
          '/r/page/styles/estilo.css?direct',
          '/r/csl/apa.csl',
          '/r/page/node_modules/react/index.js',
          '\0vite/preload-helper.js',
          '/r/page/src/reader/palabras-prueba.ts',
        ],
        raiz,
      ),
    ).toEqual([]);
  });

  it.each([
    ['/r/page/pruebas/ventana.ts', 'pruebas/ventana.ts'],
    ['/r/page/tests/falsos/nucleo-falso.ts', 'tests/falsos/nucleo-falso.ts'],
    ['/r/page/bench/biblioteca-grande.ts', 'bench/biblioteca-grande.ts'],
    ['/r/page/src/frame/prueba-ventana.ts', 'src/frame/prueba-ventana.ts'],
    ['/r/page/src/reader/prueba.ts', 'src/reader/prueba.ts'],
    ['/r/other/x.ts', '../other/x.ts'],
  ])('names %s', (id, nombre) => {
    expect(modulosAjenos(['/r/page/src/frame/main.tsx', id], raiz)).toEqual([nombre]);
  });
});

describe('a page build', () => {
  let raiz = '';
  beforeAll(() => {
    raiz = fs.mkdtempSync(path.join(os.tmpdir(), 'pagina-'));
    const escribir = (ruta: string, texto: string) => {
      fs.mkdirSync(path.dirname(path.join(raiz, ruta)), { recursive: true });
      fs.writeFileSync(path.join(raiz, ruta), texto);
    };
    escribir('index.html', '<!doctype html><html><head><script type="module" src="./src/frame/main.ts"></script></head><body></body></html>');
    escribir('src/frame/vista.ts', 'export const vista = () => 1;');
    escribir('src/frame/prueba-vista.ts', 'export const vista = () => 2;');
    escribir('pruebas/ventana.ts', "export const comprobar = () => void (document.title = 'prueba');");
  });
  afterAll(() => fs.rmSync(raiz, { recursive: true, force: true }));

  const construir = (main: string) => {
    fs.writeFileSync(path.join(raiz, 'src/frame/main.ts'), main);
    return build({
      root: raiz,
      configFile: false,
      logLevel: 'silent',
      plugins: [soloLaPagina(raiz)],
      build: { write: false, modulePreload: false },
    });
  };

  it('passes a page of its own modules', async () => {
    await expect(construir("import('./vista').then((m) => m.vista());")).resolves.toBeDefined();
  });

  it.each([
    ['the window tests’ half in a chunk of its own', "import('../../pruebas/ventana').then((m) => m.comprobar());", 'pruebas/ventana.ts'],
    ['the window tests’ half in the entry', "import { comprobar } from '../../pruebas/ventana';\ncomprobar();", 'pruebas/ventana.ts'],
    ['a module named as a test’s', "import('./prueba-vista').then((m) => m.vista());", 'src/frame/prueba-vista.ts'],
  ])('fails with %s', async (_, main, modulo) => {
    await expect(construir(main)).rejects.toThrow(`the page holds modules that are no part of it:\n  ${modulo} (in assets/`);
  });
});
