/// <reference types="vitest/config" />
// The page build: one entry module with React and the frame, chunks loaded on demand, the style sheet, the
// font under both of its paths, and the icons rasterised from the page's drawing. It holds the page's own
// code alone (build/solo-pagina.ts): the window tests' half is built apart (pruebas/vite.config.ts).
import fs from 'node:fs';
import path from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';
import { comprobarDocumento } from './build/documento';
import { iconoEnMargen, rasterizar } from './build/iconos';
import { soloLaPagina } from './build/solo-pagina';
import { trozosReintentables } from './build/trozos';
import { iconoPlano, iconoSvg } from './src/drawings/icono';

const raiz = path.dirname(new URL(import.meta.url).pathname);

function paginaNerith(): Plugin {
  let salida = '';
  return {
    name: 'pagina-nerith',
    apply: 'build',
    configResolved(config) {
      salida = path.resolve(config.root, config.build.outDir);
    },
    generateBundle() {
      // The icon is the drawing engine's picture.
      this.emitFile({ type: 'asset', fileName: 'icono.svg', source: iconoSvg() });
      // The font also lives under a fixed path beside its licence; both paths serve the same bytes.
      this.emitFile({ type: 'asset', fileName: 'fuentes/mano.woff2', source: fs.readFileSync(path.join(raiz, 'styles/mano.woff2')) });
    },
    writeBundle: {
      order: 'post',
      handler() {
        const svg = iconoPlano(fs.readFileSync(path.join(salida, 'icono.svg'), 'utf8'));
        fs.writeFileSync(path.join(salida, 'icono-192.png'), rasterizar(svg, 192));
        fs.writeFileSync(path.join(salida, 'icono-512.png'), rasterizar(svg, 512));
        fs.writeFileSync(path.join(salida, 'icono-maskable-512.png'), rasterizar(iconoEnMargen(svg, 512, 64), 512));
        // The window's own icon is held by the program, outside the page's files.
        const iconoVentana = process.env.NERITH_ICONO_VENTANA;
        if (iconoVentana) fs.writeFileSync(iconoVentana, rasterizar(svg, 32));
        const fallos = comprobarDocumento(fs.readFileSync(path.join(salida, 'index.html'), 'utf8'));
        if (fallos.length) throw new Error(`the built page document is wrong:\n  ${fallos.join('\n  ')}`);
      },
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [react(), paginaNerith(), soloLaPagina(raiz), trozosReintentables()],
  build: {
    outDir: process.env.NERITH_PAGINA_SALIDA ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        // The chunk loader shared by every lazily loaded chunk goes into a small runtime chunk of its own,
        // which the page document preloads beside the entry module.
        manualChunks: (id) => (id.includes('vite/preload-helper') ? 'runtime' : undefined),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/preparar.ts'],
    // A loaded two-core machine may take seconds over a drawing; a test fails by what it finds, not by time.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
