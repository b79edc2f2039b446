import { describe, expect, it } from 'vitest';
import { cargarCsl, limpiarHtml, referenciaFormateada, type EstiloCsl } from '../../src/reader/referencia';

// The metadata of a generated document, and a journal article with a volume given as a number and a
// page range. The expected entries were checked against citeproc-js run outside the page
// (tools/citeproc/render.js) with the same style and locale files.
const generado = {
  id: 'docgen',
  type: 'book',
  title: 'El libro del faro',
  author: [{ family: 'Generada', given: 'Obra' }],
  issued: { 'date-parts': [[2001]] },
  publisher: 'Docgen',
  language: 'es',
};
const articulo = {
  type: 'article-journal',
  title: 'Las mareas de la costa',
  'container-title': 'Revista de Estudios Marinos',
  author: [
    { family: 'Ortega', given: 'Lucía' },
    { family: 'Smith', given: 'John' },
  ],
  issued: { 'date-parts': [[1987, 5]] },
  volume: 12,
  issue: 3,
  page: '45-67',
  tolm: { propio: true },
};

const CASOS: [string, object, EstiloCsl, string, string, string][] = [
  ['generated, APA, es', generado, 'apa', 'es', 'Generada, O. (2001). <i>El libro del faro</i>. Docgen.', 'Generada, O. (2001). El libro del faro. Docgen.'],
  ['generated, APA, en', generado, 'apa', 'en', 'Generada, O. (2001). <i>El libro del faro</i>. Docgen.', 'Generada, O. (2001). El libro del faro. Docgen.'],
  [
    'generated, Chicago, es',
    generado,
    'chicago-author-date',
    'es',
    'Generada, Obra. 2001. <i>El libro del faro</i>. Docgen.',
    'Generada, Obra. 2001. El libro del faro. Docgen.',
  ],
  [
    'generated, Chicago, en',
    generado,
    'chicago-author-date',
    'en',
    'Generada, Obra. 2001. <i>El libro del faro</i>. Docgen.',
    'Generada, Obra. 2001. El libro del faro. Docgen.',
  ],
  [
    'article, APA, es',
    articulo,
    'apa',
    'es',
    'Ortega, L., &#38; Smith, J. (1987). Las mareas de la costa. <i>Revista de Estudios Marinos</i>, <i>12</i>(3), 45-67.',
    'Ortega, L., & Smith, J. (1987). Las mareas de la costa. Revista de Estudios Marinos, 12(3), 45-67.',
  ],
  [
    'article, APA, en',
    articulo,
    'apa',
    'en',
    'Ortega, L., &#38; Smith, J. (1987). Las mareas de la costa. <i>Revista de Estudios Marinos</i>, <i>12</i>(3), 45–67.',
    'Ortega, L., & Smith, J. (1987). Las mareas de la costa. Revista de Estudios Marinos, 12(3), 45–67.',
  ],
  [
    'article, Chicago, es',
    articulo,
    'chicago-author-date',
    'es',
    'Ortega, Lucía, y John Smith. 1987. «Las mareas de la costa». <i>Revista de Estudios Marinos</i> 12 (3): 45-67.',
    'Ortega, Lucía, y John Smith. 1987. «Las mareas de la costa». Revista de Estudios Marinos 12 (3): 45-67.',
  ],
  [
    'article, Chicago, en',
    articulo,
    'chicago-author-date',
    'en',
    'Ortega, Lucía, and John Smith. 1987. “Las Mareas de La Costa.” <i>Revista de Estudios Marinos</i> 12 (3): 45–67.',
    'Ortega, Lucía, and John Smith. 1987. “Las Mareas de La Costa.” Revista de Estudios Marinos 12 (3): 45–67.',
  ],
];

describe('referenciaFormateada', () => {
  it.each(CASOS)('%s', async (_nombre, item, estilo, lengua, html, texto) => {
    const r = await referenciaFormateada(item as Record<string, unknown>, estilo, lengua);
    expect(r).toEqual({ html: `<div class="csl-entry">${html}</div>`, texto });
  });

  it('takes the item whatever id it has, and leaves the given object alone', async () => {
    const copia = structuredClone(articulo);
    const r = await referenciaFormateada(copia, 'apa', 'es');
    expect(r.texto).toContain('12(3), 45-67');
    expect(copia).toEqual(articulo);
  });

  it('formats each item afresh, one after another in a style and language, even under the same id', async () => {
    const uno = { ...generado, id: 'mismo' };
    const otro = { ...uno, title: 'El libro del puerto', issued: { 'date-parts': [[2010]] } };
    for (const [item, texto] of [
      [uno, 'Generada, O. (2001). El libro del faro. Docgen.'],
      [otro, 'Generada, O. (2010). El libro del puerto. Docgen.'],
      [articulo, 'Ortega, L., & Smith, J. (1987). Las mareas de la costa. Revista de Estudios Marinos, 12(3), 45-67.'],
      [uno, 'Generada, O. (2001). El libro del faro. Docgen.'],
    ] as const) {
      expect((await referenciaFormateada(item, 'apa', 'es')).texto).toBe(texto);
    }
  });
});

describe('cargarCsl', () => {
  it('answers each file once, and a missing one fails with its name every time', async () => {
    const a = cargarCsl('apa.csl');
    expect(cargarCsl('apa.csl')).toBe(a);
    expect(await a).toContain('<style');
    const falta = cargarCsl('no-existe.csl');
    await expect(falta).rejects.toThrow('no-existe.csl');
    expect(cargarCsl('no-existe.csl')).toBe(falta);
  });
});

describe('limpiarHtml', () => {
  it.each([
    ['keeps the allowed inline elements and only their class', '<div class="csl-entry" style="x">A <i id="n" class="t">B</i><br></div>', '<div class="csl-entry">A <i class="t">B</i><br></div>'],
    ['shows a link by its text only', 'Ver <a href="https://e.org/x">https://e.org/x</a>.', 'Ver https://e.org/x.'],
    ['drops the markup inside a refused element', '<p>uno <b>dos</b></p><sup>3</sup>', 'uno dos<sup>3</sup>'],
    ['leaves no script, handler or image', '<span onclick="x()">a</span><script>alert(1)</script><img src=x onerror="y()">', '<span>a</span>alert(1)'],
    ['keeps escaped text escaped', 'A &amp; B &lt;i&gt;', 'A &amp; B &lt;i&gt;'],
  ])('%s', (_nombre, entrada, salida) => {
    expect(limpiarHtml(entrada)).toBe(salida);
  });
});
