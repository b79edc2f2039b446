// The modules of src/ import each other without a circle, counting `import()` and re-exports too. The
// linter holds the direction between folders (eslint.config.js); this holds it inside a folder as well.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = path.resolve(__dirname, '../src');
const RELATIVA = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)'(\.{1,2}\/[^']+)'/g;

function modulos(carpeta: string): string[] {
  return fs.readdirSync(carpeta, { withFileTypes: true }).flatMap((e) => {
    const ruta = path.join(carpeta, e.name);
    if (e.isDirectory()) return modulos(ruta);
    return /\.tsx?$/.test(e.name) && !e.name.endsWith('.d.ts') ? [ruta] : [];
  });
}

/** The modules of src/ that `fichero` imports; a specifier that names no module of src/ (a style sheet) is left out. */
function importados(fichero: string, codigo: string): string[] {
  return [...codigo.matchAll(RELATIVA)].flatMap(([, especificador]) => {
    const base = path.resolve(path.dirname(fichero), especificador!);
    return [base, `${base}.ts`, `${base}.tsx`].filter((r) => r.startsWith(SRC) && fs.existsSync(r) && fs.statSync(r).isFile());
  });
}

/** Each circle of the graph as the chain of modules that closes it, found by a depth-first walk. */
function circulos(grafo: Map<string, string[]>): string[][] {
  const hallados: string[][] = [];
  const estado = new Map<string, 'abierto' | 'cerrado'>();
  const camino: string[] = [];
  const visitar = (nodo: string) => {
    estado.set(nodo, 'abierto');
    camino.push(nodo);
    for (const siguiente of grafo.get(nodo) ?? []) {
      if (estado.get(siguiente) === 'abierto') hallados.push([...camino.slice(camino.indexOf(siguiente)), siguiente]);
      else if (!estado.has(siguiente)) visitar(siguiente);
    }
    camino.pop();
    estado.set(nodo, 'cerrado');
  };
  for (const nodo of grafo.keys()) if (!estado.has(nodo)) visitar(nodo);
  return hallados;
}

describe('the import graph of src/', () => {
  it('finds a circle when there is one, and none in a chain', () => {
    expect(circulos(new Map([['a', ['b']], ['b', ['c']], ['c', []]]))).toEqual([]);
    expect(circulos(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']]]))).toEqual([['a', 'b', 'c', 'a']]);
  });

  it('has no circle', () => {
    const grafo = new Map(modulos(SRC).map((f) => [f, importados(f, fs.readFileSync(f, 'utf8'))]));
    expect(grafo.size).toBeGreaterThan(50);
    expect(grafo.get(path.join(SRC, 'frame/Aplicacion.tsx'))).toContain(path.join(SRC, 'library/PantallaBiblioteca.tsx'));
    const vistos = circulos(grafo).map((c) => c.map((f) => path.relative(SRC, f)).join(' → '));
    expect(vistos).toEqual([]);
  });
});
