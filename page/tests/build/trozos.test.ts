import { describe, expect, it } from 'vitest';
import { reescribirImportaciones } from '../../build/trozos';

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
});
