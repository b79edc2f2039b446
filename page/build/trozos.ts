// The build's half of the page's chunk loader (src/core/trozos.ts): every dynamic import of a chunk of the
// page, as the bundler writes it ("import('./X-hash.js')"), becomes a call of the loader, which can ask for a
// chunk that failed under a fresh address, with the chunks that one imports (read anew before it is asked for
// again). Done on the finished chunks, after the bundler has laid out its preloading, which stays as it was.
import path from 'node:path';
import type { Plugin, Rollup } from 'vite';
import { NOMBRE_CARGADOR } from '../src/core/trozos';

const IMPORTACION = /(?<![\w$.])import\((["'])(\.{1,2}\/[^"'\s]+?\.js)\1\)/g;

/**
 * `codigo` with each dynamic import of a chunk by its relative path turned into a call of the loader, given
 * the chunks that one imports (`dependencias` of its path, relative paths too) when there are any.
 */
export function reescribirImportaciones(codigo: string, dependencias: (ruta: string) => readonly string[] = () => []): string {
  return codigo.replace(IMPORTACION, (_, comilla: string, ruta: string) => {
    const de = dependencias(ruta);
    const lista = de.length ? `,[${de.map((d) => `${comilla}${d}${comilla}`).join(',')}]` : '';
    return `${NOMBRE_CARGADOR}(${comilla}${ruta}${comilla},import.meta.url${lista})`;
  });
}

/**
 * The chunks that the chunk `fichero` of `paquete` imports statically, directly or through others, by file
 * name, in the order first met.
 */
export function importadosPor(fichero: string, paquete: Rollup.OutputBundle): string[] {
  const vistos = new Set<string>();
  const pendientes = [fichero];
  while (pendientes.length) {
    const salida = paquete[pendientes.shift()!];
    if (salida?.type !== 'chunk') continue;
    for (const d of salida.imports) {
      if (d !== fichero && !vistos.has(d)) {
        vistos.add(d);
        pendientes.push(d);
      }
    }
  }
  return [...vistos];
}

/** The rewriting as a build step. */
export function trozosReintentables(): Plugin {
  return {
    name: 'trozos-reintentables',
    apply: 'build',
    generateBundle: {
      order: 'post',
      handler(_, paquete) {
        // The entry chunks and what they import are loaded before anything asks for a chunk: never read anew.
        const cargados = new Set<string>();
        for (const s of Object.values(paquete)) {
          if (s.type === 'chunk' && s.isEntry) for (const f of [s.fileName, ...importadosPor(s.fileName, paquete)]) cargados.add(f);
        }
        for (const salida of Object.values(paquete)) {
          if (salida.type !== 'chunk') continue;
          const carpeta = path.posix.dirname(salida.fileName);
          salida.code = reescribirImportaciones(salida.code, (ruta) =>
            importadosPor(path.posix.join(carpeta, ruta), paquete)
              .filter((f) => !cargados.has(f))
              .map((f) => {
                const relativa = path.posix.relative(carpeta, f);
                return relativa.startsWith('.') ? relativa : `./${relativa}`;
              }),
          );
        }
      },
    },
  };
}
