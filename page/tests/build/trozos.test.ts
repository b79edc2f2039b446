import { describe, expect, it } from 'vitest';
import type { Rollup } from 'vite';
import { importadosPor, reescribirImportaciones, trozosReintentables } from '../../build/trozos';

describe('reescribirImportaciones', () => {
  it.each<[string, string, string]>([
    ['a chunk beside', 'B(()=>import("./PanelBuscar-B5avIvGz.js"),x)', 'B(()=>__nerithTrozo("./PanelBuscar-B5avIvGz.js",import.meta.url),x)'],
    ['single quotes, a folder up', "import('../assets/a.js')", "__nerithTrozo('../assets/a.js',import.meta.url)"],
    ['two in a line', 'import("./a.js");import("./b.js")', '__nerithTrozo("./a.js",import.meta.url);__nerithTrozo("./b.js",import.meta.url)'],
    ['a package is not a chunk', 'import("react")', 'import("react")'],
    ['an address made at run time', 'import(d)', 'import(d)'],
    ['a method of that name', 'x.import("./a.js")', 'x.import("./a.js")'],
    ['a longer name', '__vite__import("./a.js")', '__vite__import("./a.js")'],
    ['a static import', 'import{a as b}from"./a.js"', 'import{a as b}from"./a.js"'],
    ['a style sheet', 'import("./a.css")', 'import("./a.css")'],
  ])('%s', (_caso, codigo, esperado) => {
    expect(reescribirImportaciones(codigo)).toBe(esperado);
  });

  it('gives the loader the chunks each one imports', () => {
    const dependencias = (ruta: string) => (ruta === './a.js' ? ['./s.js', './t.js'] : []);
    expect(reescribirImportaciones('import("./a.js");import(\'./b.js\')', dependencias)).toBe(
      '__nerithTrozo("./a.js",import.meta.url,["./s.js","./t.js"]);__nerithTrozo(\'./b.js\',import.meta.url)',
    );
  });
});

// A bundle as the bundler hands it over: file names, static imports and code.
function paquete(trozos: Record<string, { imports?: string[]; code?: string; isEntry?: boolean }>): Rollup.OutputBundle {
  return Object.fromEntries(
    Object.entries(trozos).map(([fileName, t]) => [fileName, { type: 'chunk', fileName, imports: t.imports ?? [], code: t.code ?? '', isEntry: t.isEntry ?? false }]),
  ) as unknown as Rollup.OutputBundle;
}

describe('the chunks a chunk imports', () => {
  const p = paquete({
    'assets/index.js': { isEntry: true, imports: ['assets/runtime.js'], code: 'import("./Panel.js")' },
    'assets/runtime.js': {},
    'assets/Panel.js': { imports: ['assets/index.js', 'assets/Marco.js', 'assets/Barra.js'], code: 'import("./dibujo.js")' },
    'assets/Marco.js': { imports: ['assets/index.js', 'assets/progreso.js'] },
    'assets/Barra.js': { imports: ['assets/progreso.js', 'assets/Panel.js'] },
    'assets/progreso.js': {},
    'assets/dibujo.js': {},
  });

  it('follows the static imports through the others, each once, a circle included', () => {
    expect(importadosPor('assets/Panel.js', p)).toEqual(['assets/index.js', 'assets/Marco.js', 'assets/Barra.js', 'assets/runtime.js', 'assets/progreso.js']);
    expect(importadosPor('assets/dibujo.js', p)).toEqual([]);
    expect(importadosPor('assets/nada.js', p)).toEqual([]);
  });

  it('names in each call those that the page may not hold yet: never the entry module or what it imports', () => {
    const paso = trozosReintentables().generateBundle as { handler: (o: unknown, b: Rollup.OutputBundle) => void };
    paso.handler({}, p);
    const codigo = (f: string) => (p[f] as Rollup.OutputChunk).code;
    expect(codigo('assets/index.js')).toBe('__nerithTrozo("./Panel.js",import.meta.url,["./Marco.js","./Barra.js","./progreso.js"])');
    expect(codigo('assets/Panel.js')).toBe('__nerithTrozo("./dibujo.js",import.meta.url)');
  });
});
