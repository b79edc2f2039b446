// The build of the page's half of the window tests, apart from the page's own: one classic script
// (`ventana.js`) with every module it uses, which the window runs in the page in its test mode. The tests'
// build makes it beside the page's files; the program never holds it.
import path from 'node:path';
import { defineConfig } from 'vite';

const raiz = path.dirname(path.dirname(new URL(import.meta.url).pathname));

export default defineConfig({
  root: raiz,
  publicDir: false,
  logLevel: 'error',
  build: {
    outDir: process.env.NERITH_PRUEBAS_SALIDA ?? path.join(raiz, 'dist-pruebas'),
    emptyOutDir: true,
    target: 'es2022',
    minify: false,
    reportCompressedSize: false,
    lib: { entry: path.join(raiz, 'pruebas/ventana.ts'), formats: ['iife'], name: 'pruebaVentana', fileName: () => 'ventana.js' },
  },
});
