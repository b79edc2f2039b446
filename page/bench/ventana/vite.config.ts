// Builds the web-view measurement of the library screen into NERITH_MEDIDA_SALIDA.
import path from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

export default defineConfig({
  root: path.dirname(new URL(import.meta.url).pathname),
  base: './',
  plugins: [react()],
  logLevel: 'warn',
  build: { outDir: process.env.NERITH_MEDIDA_SALIDA ?? 'dist', emptyOutDir: true, target: 'es2022' },
});
