// The page the program holds is built from the page's own code alone: every module of its chunks comes from
// src/, styles/, the page document, the repository's CSL styles and locales (csl/) or a package, and none is
// named as a test's (prueba-…). The page's half of
// the window tests (pruebas/), the Vitest tests and the benchmarks are built apart, or not at all; a build
// whose chunks take any of them in fails, naming the modules.
import path from 'node:path';
import type { Plugin } from 'vite';

/** Where the page's modules lie, from its root. */
const PROPIAS = ['index.html', 'src/', 'styles/', '../csl/'];
const NOMBRE_DE_PRUEBA = /^prueba(?:[-._]|$)/;

/**
 * The modules of `ids` (as the bundler names them) that are no part of the page whose root is `raiz`, by their
 * path from that root.
 */
export function modulosAjenos(ids: Iterable<string>, raiz: string): string[] {
  const ajenos: string[] = [];
  for (const id of ids) {
    // The bundler's own helpers (a leading NUL) and packages.
    if (id.startsWith('\0') || id.split(/[\\/]/).includes('node_modules')) continue;
    const ruta = path.relative(raiz, id.split('?')[0]!).split(path.sep).join('/');
    const propia = PROPIAS.some((p) => (p.endsWith('/') ? ruta.startsWith(p) : ruta === p));
    if (!propia || NOMBRE_DE_PRUEBA.test(path.posix.basename(ruta))) ajenos.push(ruta);
  }
  return ajenos;
}

/** The check as a build step of the page whose root is `raiz`. */
export function soloLaPagina(raiz: string): Plugin {
  return {
    name: 'solo-la-pagina',
    apply: 'build',
    generateBundle(_, paquete) {
      const ajenos = Object.values(paquete).flatMap((c) =>
        c.type === 'chunk' ? modulosAjenos(c.moduleIds, raiz).map((m) => `${m} (in ${c.fileName})`) : [],
      );
      if (ajenos.length) this.error(`the page holds modules that are no part of it:\n  ${ajenos.join('\n  ')}`);
    },
  };
}
