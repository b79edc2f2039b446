// The build's half of the page's chunk loader (src/core/trozos.ts): every dynamic import of a chunk of the
// page, as the bundler writes it ("import('./X-hash.js')"), becomes a call of the loader, which can ask for a
// chunk that failed under a fresh address. Done on the finished chunks, after the bundler has laid out its
// preloading, which stays as it was.
import type { Plugin } from 'vite';
import { NOMBRE_CARGADOR } from '../src/core/trozos';

const IMPORTACION = /(?<![\w$.])import\((["'])(\.{1,2}\/[^"'\s]+?\.js)\1\)/g;

/** `codigo` with each dynamic import of a chunk by its relative path turned into a call of the loader. */
export function reescribirImportaciones(codigo: string): string {
  return codigo.replace(IMPORTACION, (_, comilla: string, ruta: string) => `${NOMBRE_CARGADOR}(${comilla}${ruta}${comilla},import.meta.url)`);
}

/** The rewriting as a build step. */
export function trozosReintentables(): Plugin {
  return {
    name: 'trozos-reintentables',
    apply: 'build',
    generateBundle: {
      order: 'post',
      handler(_, paquete) {
        for (const salida of Object.values(paquete)) {
          if (salida.type === 'chunk') salida.code = reescribirImportaciones(salida.code);
        }
      },
    },
  };
}
