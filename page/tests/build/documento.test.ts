// @vitest-environment node
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { comprobarDocumento } from '../../build/documento';

// The source document with the build's three generated lines in place of the source entry.
const fuente = fs.readFileSync(path.join(__dirname, '../../index.html'), 'utf8');
const construido = fuente.replace(
  /<script type="module" src="[^"]*"><\/script>/,
  '<script type="module" crossorigin src="./assets/index-8L4g2q1B.js"></script>\n' +
    '<link rel="modulepreload" crossorigin href="./assets/runtime-Du-ZIQLl.js">\n' +
    '<link rel="stylesheet" crossorigin href="./assets/index-CzRCWMu6.css">',
);

describe('comprobarDocumento', () => {
  it('accepts the page document as the build makes it', () => {
    expect(comprobarDocumento(construido)).toEqual([]);
  });

  const casos: [string, string, string][] = [
    ['an inline script in the head', construido.replace('</head>', '<script>window.x = 1;</script></head>'), 'el documento lleva un guion en línea'],
    ['an inline script in the body', construido.replace('</body>', '<script>1</script></body>'), 'el documento lleva un guion en línea'],
    ['a script with a source and a body', construido.replace('<script src="./tema.js"></script>', '<script src="./tema.js">x()</script>'), 'el documento lleva un guion en línea'],
    ['the theme script after the entry module', construido.replace('<script src="./tema.js"></script>\n', '').replace('</head>', '<script src="./tema.js"></script></head>'), 'el elemento 10 de la cabecera es <script type="module" crossorigin src="./assets/index-8L4g2q1B.js">'],
    ['no style sheet', construido.replace(/<link rel="stylesheet"[^>]*>/, ''), 'falta el elemento 13 de la cabecera (link)'],
    ['an element too many', construido.replace('</head>', '<meta name="x" content="y"></head>'), 'la cabecera lleva de más <meta name="x" content="y">'],
    ['another title', construido.replace('<title>Nerith TOLM · TOLM Reader</title>', '<title>Nerith</title>'), 'el elemento 6 de la cabecera es <title>'],
    ['no root element', construido.replace('<div id="raiz"></div>', '<div id="app"></div>'), 'falta la raíz vacía <div id="raiz">'],
    ['an unhashed entry module', construido.replace('index-8L4g2q1B.js', 'index.js'), 'el elemento 11 de la cabecera es <script type="module" crossorigin src="./assets/index.js">'],
  ];
  it.each(casos)('refuses %s', (_, html, fallo) => {
    expect(comprobarDocumento(html)).toContain(fallo);
  });
});
