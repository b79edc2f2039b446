import { describe, expect, it } from 'vitest';
import { puntoDeIndice } from '../../src/core/texto';
import {
  analizarAnotaciones,
  markdownAnotaciones,
  pedidosDeUnidades,
  reanclar,
  serializarAnotaciones,
  situarAnotaciones,
  uuid,
  type Anotacion,
} from '../../src/reader/anotaciones';
import { distanciaLado, lado } from '../../src/reader/lugares/lado';
import { lugarDeAnotacion } from '../../src/reader/lugares/lugar';
import { contextoSeleccion } from '../../src/reader/seleccion';
import { ordenarAnotaciones } from '../../src/panels/documento';

const SHA = 'ab'.repeat(32);
const datos = { titulo: 'El faro', sha256: SHA, lengua: 'es' };

const anotacion = (cambios: Partial<Anotacion> = {}): Anotacion => ({
  id: '11111111-2222-4333-8444-555555555555',
  tipo: 'nota',
  unidad: 'u3',
  ord: 3,
  desde: 4,
  hasta: 9,
  exacto: 'mar  de\nfondo',
  prefijo: 'El ',
  sufijo: ' azul',
  nota: 'Mirar luego.',
  uri: `tolm:sha256-${SHA}#unit=u3&char=4,9`,
  cita: 'Generada 2001, 3',
  creada: '2026-12-14T10:00:00.123Z',
  ...cambios,
});

describe('serializarAnotaciones', () => {
  it('writes the collection member by member, in order, with a line feed at the end', () => {
    const texto = serializarAnotaciones([anotacion(), anotacion({ id: 'b', tipo: 'subrayado', nota: undefined })], datos);
    expect(texto.endsWith('}\n')).toBe(true);
    expect(texto).toContain('\n  "type": "AnnotationCollection"');
    const v = JSON.parse(texto);
    expect(Object.keys(v)).toEqual(['@context', 'type', 'tolm_annotations', 'label', 'generator', 'total', 'first']);
    expect(v).toMatchObject({
      '@context': 'http://www.w3.org/ns/anno.jsonld',
      tolm_annotations: '1.0',
      label: 'El faro',
      generator: 'tolm-reader/0.1.0',
      total: 2,
      first: { type: 'AnnotationPage' },
    });
    const [nota, subrayado] = v.first.items;
    expect(Object.keys(nota)).toEqual(['id', 'type', 'motivation', 'created', 'body', 'target', 'tolm:unit', 'tolm:citation']);
    expect(nota).toEqual({
      id: 'urn:uuid:11111111-2222-4333-8444-555555555555',
      type: 'Annotation',
      motivation: 'commenting',
      created: '2026-12-14T10:00:00.123Z',
      body: { type: 'TextualBody', value: 'Mirar luego.', format: 'text/plain', language: 'es' },
      target: {
        source: `tolm:sha256-${SHA}`,
        selector: [
          { type: 'TolmAnchorSelector', value: `tolm:sha256-${SHA}#unit=u3&char=4,9` },
          { type: 'TextQuoteSelector', exact: 'mar  de\nfondo', prefix: 'El ', suffix: ' azul' },
        ],
      },
      'tolm:unit': 'u3',
      'tolm:citation': 'Generada 2001, 3',
    });
    expect(subrayado.motivation).toBe('highlighting');
    expect('body' in subrayado).toBe(false);
  });

  it('reads back what it wrote; an annotation keeps its id and time, its note takes the new language', () => {
    const lista = [anotacion(), anotacion({ id: 'b', tipo: 'subrayado', nota: undefined })];
    const leidas = analizarAnotaciones(serializarAnotaciones(lista, datos));
    expect(leidas).toEqual(lista.map((a) => ({ ...a, ord: 0 })));
    const otra = JSON.parse(serializarAnotaciones(leidas, { ...datos, lengua: 'en' }));
    expect(otra.first.items[0].body.language).toBe('en');
    expect(otra.first.items[0].created).toBe('2026-12-14T10:00:00.123Z');
  });
});

describe('analizarAnotaciones', () => {
  const item = (cambios: Record<string, unknown> = {}) => ({
    id: 'urn:uuid:x1',
    created: '2020-01-01T00:00:00.000Z',
    body: [{ value: 'nota' }],
    target: { selector: { type: 'TextQuoteSelector', exact: 'ex' } },
    ...cambios,
  });

  it.each([
    ['a bare list', [item()]],
    ['a single page', { type: 'AnnotationPage', items: [item()] }],
    ['a collection', { type: 'AnnotationCollection', first: { items: [item()] } }],
  ])('reads %s', (_n, valor) => {
    expect(analizarAnotaciones(JSON.stringify(valor))).toEqual([
      { id: 'x1', tipo: 'nota', unidad: '', ord: 0, desde: -1, hasta: -1, exacto: 'ex', prefijo: '', sufijo: '', nota: 'nota', uri: '', cita: '', creada: '2020-01-01T00:00:00.000Z' },
    ]);
  });

  it('takes the range from "char=" after "#" or "&", and none without it', () => {
    const con = (uri: string) => analizarAnotaciones(JSON.stringify([item({ target: { selector: [{ type: 'TolmAnchorSelector', value: uri }] } })]))[0]!;
    expect([con('tolm:x#char=3,7')].map((a) => [a.desde, a.hasta])).toEqual([[3, 7]]);
    expect([con('tolm:x#unit=u1&char=10,12')].map((a) => [a.desde, a.hasta])).toEqual([[10, 12]]);
    expect([con('tolm:x#unit=u1')].map((a) => [a.desde, a.hasta, a.uri])).toEqual([[-1, -1, 'tolm:x#unit=u1']]);
  });

  it('skips each unreadable annotation and keeps the others; an empty body is a highlight', () => {
    const lista = analizarAnotaciones(JSON.stringify([item({ id: 'a' }), 7, null, item({ id: 42 }), item({ id: 'b', body: { value: '' } }), item({ id: undefined })]));
    expect(lista.map((a) => [a.id.length > 0, a.tipo])).toEqual([
      [true, 'nota'],
      [true, 'subrayado'],
      [true, 'nota'],
    ]);
    expect(lista[0]!.id).toBe('a');
    expect(lista[1]!.id).toBe('b');
    expect(lista[2]!.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('gives nothing for JSON that holds no annotations, and throws on a text that is not JSON', () => {
    expect(analizarAnotaciones('{"viejo":true}')).toEqual([]);
    expect(analizarAnotaciones('"texto"')).toEqual([]);
    expect(() => analizarAnotaciones('notas a mano')).toThrow();
  });
});

describe('uuid', () => {
  it('makes version 4 ids also without randomUUID', () => {
    const propio = crypto.randomUUID;
    try {
      (crypto as { randomUUID?: unknown }).randomUUID = undefined;
      const ids = new Set(Array.from({ length: 50 }, uuid));
      expect(ids.size).toBe(50);
      for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      (crypto as { randomUUID?: unknown }).randomUUID = propio;
    }
  });
});

describe('markdownAnotaciones', () => {
  const base = { titulo: 'El faro', autores: 'Obra Generada', anio: 2001, lengua: 'es', anotaciones: [anotacion()], referencia: ' Generada, O. (2001). El faro. ' };

  it('writes the title, the authorship, each quotation with its citation, URI and note, and the reference', () => {
    expect(markdownAnotaciones(base)).toBe(
      [
        '# El faro',
        '',
        '*Obra Generada, 2001*',
        '',
        '## Subrayados y notas',
        '',
        '> «mar de fondo» Generada 2001, 3',
        `> <tolm:sha256-${SHA}#unit=u3&char=4,9>`,
        '',
        'Mirar luego.',
        '',
        '## Referencia',
        '',
        'Generada, O. (2001). El faro.',
        '',
      ].join('\n'),
    );
  });

  it.each([
    ['no authors, no year: no authorship line', { autores: '', anio: null }, 'es', null],
    ['authors without year, Spanish', { anio: null }, 'es', '*Obra Generada, s. f.*'],
    ['authors without year, English', { anio: null }, 'en', '*Obra Generada, n.d.*'],
    ['a year without authors', { autores: '' }, 'es', '*2001*'],
  ])('%s', (_n, cambios, lengua, linea) => {
    const md = markdownAnotaciones({ ...base, ...cambios, lengua, anotaciones: [] });
    const lineas = md.split('\n');
    expect(lineas[2]).toBe(linea ?? `## ${lengua === 'es' ? 'Referencia' : 'Reference'}`);
    expect(md).not.toContain('Subrayados');
    expect(md.endsWith('\n')).toBe(true);
  });

  it('lists annotations made on units 3 and 1, read back from the file, under unit 1 first', () => {
    const hechas = [anotacion({ id: 'c', unidad: 'u3', ord: 3, exacto: 'tres' }), anotacion({ id: 'a', unidad: 'u1', ord: 1, exacto: 'uno', uri: '' })];
    const leidas = analizarAnotaciones(serializarAnotaciones(hechas, datos));
    const ordenadas = ordenarAnotaciones(leidas, { ids: ['u1', 'u2', 'u3'], folios: [] });
    const md = markdownAnotaciones({ ...base, lengua: 'en', anotaciones: ordenadas });
    expect(md.indexOf('«uno»')).toBeGreaterThan(0);
    expect(md.indexOf('«uno»')).toBeLessThan(md.indexOf('«tres»'));
    expect(md).toContain('## Highlights and notes');
    // Without a URI the quotation stands alone.
    expect(md).toContain('> «uno» Generada 2001, 3\n\nMirar luego.');
  });
});

describe('where an annotation lies once its unit\'s text changed', () => {
  const ASTRAL = '\u{1D504}'; // 𝔄, two code units
  /**
   * The annotation the reader makes on the `n`th occurrence (from 1) of `palabra` in `antes`: its range in
   * code points, the words and up to 32 code units around them, as a selection gives them.
   */
  const hecha = (antes: string, palabra: string, n = 1): Anotacion => {
    let i = -1;
    for (let k = 0; k < n; k++) i = antes.indexOf(palabra, i + 1);
    if (i < 0) throw new Error(`no ${palabra} in ${antes}`);
    const s = { desde: i, hasta: i + palabra.length };
    return anotacion({
      desde: puntoDeIndice(antes, s.desde),
      hasta: puntoDeIndice(antes, s.hasta),
      exacto: palabra,
      ...contextoSeleccion(antes, s),
      uri: `tolm:sha256-${SHA}#unit=u3&char=${puntoDeIndice(antes, s.desde)},${puntoDeIndice(antes, s.hasta)}`,
    });
  };
  const relleno = 'Un párrafo largo que separa las dos apariciones de la palabra. ';

  // [case, the text it was made on, the annotation, the text now, where it lies now: [state, UTF-16 start]
  // (null for no range), the code points stored after a save]
  const casos: [string, string, (antes: string) => Anotacion, string, [string, number | null], [number, number]][] = [
    ['unchanged: at its place', 'El lector al que va este libro.', (t) => hecha(t, 'lector'), 'El lector al que va este libro.', ['sitio', 3], [3, 9]],
    [
      'the words around it changed a few words away on both sides, not the quote: at its place',
      'El lector al que va dirigido esta obra es aquel que desea aprender archivos de órdenes.',
      (t) => hecha(t, 'aquel'),
      'Un lector al que va dirigida esta obra es aquel que desea escribir archivos de órdenes.',
      ['sitio', 42],
      [42, 47],
    ],
    ['the quoted word replaced by another of its size: nowhere', 'El lector al que va este libro.', (t) => hecha(t, 'lector'), 'El editor al que va este libro.', ['perdida', null], [3, 9]],
    ['the quote gone and its range past the end: nowhere', 'El lector al que va este libro.', (t) => hecha(t, 'libro'), 'El lector.', ['perdida', null], [25, 30]],
    ['words before it grew: where it moved', 'This book is for the reader who reads slowly.', (t) => hecha(t, 'reader'), 'This book is written for the reader who reads slowly.', ['movida', 29], [29, 35]],
    ['words before it shrank: where it moved', 'This book is written for the reader who reads.', (t) => hecha(t, 'reader'), 'This book is for the reader who reads.', ['movida', 21], [21, 27]],
    [
      'repeated, the prefix chooses over the nearest',
      `${relleno}Uno mar. ${relleno}Dos mar. ${relleno}`,
      (t) => hecha(t, 'mar', 2),
      `${relleno}Dos mar. ${relleno}Unos mar. ${relleno}`,
      ['movida', relleno.length + 4],
      [relleno.length + 4, relleno.length + 7],
    ],
    [
      'repeated, the suffix chooses over the nearest',
      `${relleno}mar gris. ${relleno}mar azul. ${relleno}`,
      (t) => hecha(t, 'mar', 2),
      `${relleno}mar azul. ${relleno}mar gris y verde. ${relleno}`,
      ['movida', relleno.length],
      [relleno.length, relleno.length + 3],
    ],
    [
      'repeated with the same surroundings: the nearest to the old place',
      'la ola, '.repeat(20),
      (t) => hecha(t, 'ola', 10),
      `y ${'la ola, '.repeat(20)}`,
      ['movida', 2 + 9 * 8 + 3],
      [2 + 9 * 8 + 3, 2 + 9 * 8 + 6],
    ],
    [
      'a character outside the BMP put before it: code points stored, code units drawn',
      'Mira el faro de noche.',
      (t) => hecha(t, 'faro'),
      `Mira ${ASTRAL} el faro de noche.`,
      ['movida', 11],
      [10, 14],
    ],
    [
      'a character outside the BMP taken out before it',
      `Mira ${ASTRAL}${ASTRAL} el faro de noche.`,
      (t) => hecha(t, 'faro'),
      `Mira ${ASTRAL} el faro de noche.`,
      ['movida', 11],
      [10, 14],
    ],
    [
      'a quote holding a character outside the BMP',
      `Dice ${ASTRAL}lfa y calla.`,
      (t) => hecha(t, `${ASTRAL}lfa`),
      `Ya dice ${ASTRAL}lfa y calla.`,
      ['movida', 8],
      [8, 12],
    ],
    [
      // 𝔄 and 𝔅 share their first code unit: the context tells them apart by the second.
      'repeated, surroundings that differ in a character outside the BMP choose',
      `${relleno}${ASTRAL} ola. ${relleno}\u{1D505} ola. ${relleno}`,
      (t) => hecha(t, 'ola', 2),
      `${relleno}\u{1D505} ola. ${relleno}${ASTRAL}  ola. ${relleno}`,
      ['movida', relleno.length + 3],
      [relleno.length + 2, relleno.length + 5],
    ],
  ];

  it.each(casos)('%s', (_n, antes, hacer, ahora, [estado, desde], guardado) => {
    const a = hacer(antes);
    const lugar = lugarDeAnotacion(ahora, a);
    expect(lugar.estado).toBe(estado);
    if (desde === null) {
      expect('desde' in lugar).toBe(false);
    } else {
      expect(lugar).toEqual({ estado, desde, hasta: desde + a.exacto.length });
      expect(ahora.slice(desde, desde + a.exacto.length)).toBe(a.exacto);
    }
    // Saved, a moved annotation keeps its new range in code points, in its URI too; any other stays as made.
    const r = reanclar(a, ahora);
    expect([r.desde, r.hasta]).toEqual(guardado);
    expect(r.uri).toBe(`tolm:sha256-${SHA}#unit=u3&char=${guardado[0]},${guardado[1]}`);
    if (estado !== 'movida') expect(r).toBe(a);
    expect(lugarDeAnotacion(ahora, r)).toEqual(estado === 'movida' ? { ...lugar, estado: 'sitio' } : lugar);
  });

  it.each([
    ['with a range the text reaches: at its range', 3, 9, 'El lector al que.', { estado: 'sitio', desde: 3, hasta: 9 }],
    ['with a range the text no longer reaches: nowhere', 3, 90, 'El lector al que.', { estado: 'perdida' }],
    ['without a range: no place', -1, -1, 'El lector al que.', { estado: 'sin-lugar' }],
    ['a range over a character outside the BMP, in code units', 1, 2, `a${ASTRAL}b`, { estado: 'sitio', desde: 1, hasta: 3 }],
  ])('an empty quote, %s', (_n, desde, hasta, texto, lugar) => {
    expect(lugarDeAnotacion(texto, { desde, hasta, exacto: '', prefijo: '', sufijo: '' })).toEqual(lugar);
  });

  it('finds a quote that came with no range, and keeps it without one', () => {
    const a = anotacion({ desde: -1, hasta: -1, exacto: 'faro', prefijo: 'el ', sufijo: ' de', uri: 'tolm:x#unit=u3' });
    expect(lugarDeAnotacion('Mira el faro de noche y otro faro.', a)).toEqual({ estado: 'movida', desde: 8, hasta: 12 });
    expect(reanclar(a, 'Mira el faro de noche y otro faro.')).toBe(a);
    expect(lugarDeAnotacion('Mira el mar.', a)).toEqual({ estado: 'perdida' });
  });

  it('places the annotations of the units whose text it has, and names those the text no longer holds', () => {
    const antes = 'El lector al que va este libro lee despacio.';
    const ahora = 'El editor, al que va este libro, lee despacio.';
    const lista = [
      { ...hecha(antes, 'lector'), id: 'perdida' },
      { ...hecha(antes, 'lee'), id: 'movida' },
      { ...hecha(antes, 'lee'), id: 'otra-unidad', unidad: 'u4' },
    ];
    const { lista: situadas, perdidas } = situarAnotaciones(lista, new Map([['u3', ahora]]));
    expect([...perdidas]).toEqual(['perdida']);
    expect(situadas.map((a) => [a.id, a.desde])).toEqual([
      ['perdida', 3],
      ['movida', 33],
      ['otra-unidad', 31],
    ]);
    expect(situadas[0]).toBe(lista[0]);
    expect(situadas[2]).toBe(lista[2]);
  });

  it.each([
    ['es', 'No se encuentra en esta versión del texto.'],
    ['en', 'Not found in this version of the text.'],
  ])('says in the Markdown (%s) that an annotation this version of the text no longer holds is not found, for its URI', (lengua, dicho) => {
    const a = anotacion();
    const md = markdownAnotaciones({ titulo: 'T', autores: '', anio: null, lengua, anotaciones: [a, { ...a, id: 'otra' }], perdidas: new Set([a.id]), referencia: 'R' });
    expect(md).toContain(`> «mar de fondo» Generada 2001, 3\n> *${dicho}*\n\nMirar luego.\n\n> «mar de fondo» Generada 2001, 3\n> <${a.uri}>\n`);
    expect(md.split(`> <${a.uri}>`).length).toBe(2);
    expect(md.split(dicho).length).toBe(2);
  });

  it.each([
    ['one unit', [4], [1, 2, 3, 4, 5], [[4, 4]]],
    ['runs of neighbours, one request each', [1, 2, 3, 7, 9, 10], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], [[1, 3], [7, 7], [9, 10]]],
    ['gapped and repeated ords', [2, 3, 5], [10, 20, 20, 30, 40], [[20, 20], [40, 40]]],
  ])('asks for the units annotated, %s', (_n, posiciones, ords, pedidos) => {
    expect(pedidosDeUnidades(posiciones, ords)).toEqual(pedidos);
  });
});

describe('which copy of its words an annotation lies on (sentences of the Debian Reference)', () => {
  /** A text with the annotated words, or the words expected, between ⟦ and ⟧; the text and their UTF-16 range. */
  const marcado = (t: string) => {
    const texto = t.replace(/[⟦⟧]/g, '');
    const desde = t.indexOf('⟦');
    return { texto, desde, hasta: desde < 0 ? -1 : t.indexOf('⟧') - 1 };
  };
  /** The annotation the reader makes on the words between the marks of `t`. */
  const hechaEn = (t: string): Anotacion => {
    const { texto, desde, hasta } = marcado(t);
    const [a, b] = [puntoDeIndice(texto, desde), puntoDeIndice(texto, hasta)];
    return anotacion({ desde: a, hasta: b, exacto: texto.slice(desde, hasta), ...contextoSeleccion(texto, { desde, hasta }), uri: `tolm:sha256-${SHA}#unit=u3&char=${a},${b}` });
  };
  /** `n` characters of words put before a text (a sentence of the manual, cut), which hold no copy of the quotes below. */
  const puesto = (n: number) => `${'Generalmente existe un motor de sonido común para '.repeat(3).slice(0, n - 1)} `;

  const DEBIAN =
    'La Guía de referencia de Debian (version 2.100) (2023-02-04 11:59:01 UTC) pretende aportar una visión amplia del sistema ⟦Debian⟧ y servir de guía al usuario después de la instalación.\n\nEl lector al que va dirigido esta obra es aquel que desea aprender archivos de órdenes.';
  const DISPLAYED =
    'Number punctuation are different for locales. For example, in English locale, one thousand point one ⟦is⟧ displayed as "1,000.1" while in German locale, it is displayed as "1.000,1".';
  const SITUATION = 'For infinite loop or frozen keyboard situation, you can force ⟦it⟧ to crash by pressing Ctrl-\\ or Ctrl-C.';
  const MANPAGES =
    'Las referencia en línea está disponible escribiendo «man nombre» tras instalar los paquetes manpages y ⟦manpages⟧-dev. La referencia en línea para las herramientas GNU están disponibles escribiendo «info nombre_de_programa».';
  const CLEAN =
    'apt purge foo | aptitude purge foo | apt-get purge foo | elimina el paquete «foo» y sus archivos de configuración\n\napt ⟦clean⟧ | aptitude clean | apt-get clean | limpia por completo el repositorio local de los archivos de paquetes descargados\n\napt autoclean | aptitude autoclean | apt-get autoclean | limpia el repositorio local de los archivos de paquetes descargados que son obsoletos';
  const LIBRE =
    'Debian es 100% software libre ya que:\n\nDebian instala por defecto únicamente ⟦software libre⟧ para respetar las libertades del usuario.\n\nDebian proporciona únicamente software libre en el área principal.';
  const FILAS =
    'lynx | V:12, I:124 | 1935 | html→text | conversor de HTML a texto con la orden «lynx -dump»\n\nelinks | V:4, I:24 | 1742 | html→text | conversor ⟦de⟧ HTML a texto con la orden «elinks -dump»\n\nlinks | V:4, I:33 | 2314 | html→text | conversor de HTML a texto con la orden «links -dump»';
  const RELEASE =
    'La integrdidad de todos los archivos de «Packages» y «Sources» son verificados usando valores MD5sum del archivo de la raíz «⟦Release⟧». La integridad de todos los archivos de paquetes son comprobados usando los valores de MD5sum en los archivos«Packages» and «Sources».\n\nYa que la verificación de la firma criptográfica es un proceso intensivo en uso de la CPU, el uso del valor MD5sum para cada paquete mientra se usa el archivo de firma criptográfica de la raíz «Release» proporciona buena seguridad y eficiencia.\n\nLos archivos de nivel «Release» son usados para establecer las instrucciones de apt_preferences(5).';
  const USUARIO =
    'Los nombres de usuario son sensibles a mayúsculas. El nombre de usuario normalmente se elige de tal modo que esté ⟦compuesto⟧ únicamente por minúsculas.';
  const HTML =
    'lynx | V:12, I:124 | 1935 | html→text | conversor de HTML a texto con la orden «lynx -dump»\n\nelinks | V:4, I:24 | 1742 | ⟦html→text⟧ | conversor de HTML a texto con la orden «elinks -dump»\n\nlinks | V:4, I:33 | 2314 | html→text | conversor de HTML a texto con la orden «links -dump»';
  // 657 characters from the first «Debian» of a sentence of the English manual to the one a far sentence holds in
  // the same words: the two share " of the " before them and " system " after.
  const OVERVIEW =
    'This Debian Reference (version 2.100) (2023-02-04 11:59:01 UTC) is intended to provide a broad overview of the ⟦Debian⟧ system administration as a post-installation user guide.\n\nThe target reader is someone who is willing to learn shell scripts but who is not ready to read all the C sources to figure out how the GNU/Linux system works.\n\nFor installation instructions, see:\n\nDebian GNU/Linux Installation Guide for current stable system\n\nDebian GNU/Linux Installation Guide for current testing system\n\n1. Disclaimer\n\nAll warranties are disclaimed. All trademarks are property of their respective trademark owners.\n\nThe Debian system itself is a moving target. This makes its documentation difficult to be current and correct. Although the current testing version of the Debian system was used as the basis for writing this, some contents may be already outdated by the time you read this.';
  const UPDATE =
    'Aquí hay un resumen simplificado del flujo de eventos de las órdenes de gestión de paquetes con APT:\n\n«Update» («⟦apt⟧ update», «aptitude update» o «apt-get update»):\n\nRecupera los metadatos del archivo remoto';
  const JAPONES =
    'コンピューターシステムを学ぶことは新しい外国語を学ぶことに似ていると考えます。チュートリアルブックは有用ですが、実際に自ら使って学ぶことが必要です。円滑なスタートが出きるように、⟦いくつかの基本的なポイント⟧を説明します。';
  const CHINO = '我认为学习一个计算机系统，就像学习一门新的外语。虽然教程和文档是有帮助的，但你必须自己练习。为了帮助你平滑起步，⟦我详细说明⟧一些基本要点。';
  const SIN = (t: string) => t.replace(/[⟦⟧]/g, '');
  const JAPONES_SIN = SIN(JAPONES);
  const CHINO_SIN = SIN(CHINO);
  const marca = (t: string, palabra: string, n = 1) => {
    let i = -1;
    for (let k = 0; k < n; k++) i = t.indexOf(palabra, i + 1);
    return `${t.slice(0, i)}⟦${palabra}⟧${t.slice(i + palabra.length)}`;
  };
  // Unit 177 of the Spanish manual, whole, and rows of a table of unit 273.
  const SCREEN = "Screen(1) no solo permite trabajar con múltiples procesos en un único terminal, si no que también que el proceso del intérprete de órdenes remoto sobreviva a la interrupción de las conexiones. Aquí está un escenario típico de utilización de screen(1).\n\nUsted acceda a un equipo remoto.\n\nInici screen en una única consola.\n\nEjecute múlitples programas en la ventana de screen con ^A c («Control-A« seguido por «c«).\n\nPuede cambiar entre las múltiples ventanas de screen con ^A n («Control-A« seguido de «n«).\n\nSi repentinamente necesita dejar su terminal, pero no quiere perder su trabajo activo por la mantener la conexión.\n\nSe puede separar la sesión screen por cualquier método.\n\nDesconexión forzada de su conexión de red\n\nPulse ^A d («Control-A« seguido de «d«) y cierre manualmente la conexión remota\n\nPulse ^A DD («Control-A« seguido de «DD«) para que screen separe y cierre su sesión\n\nSi inicia la sesión otra vez al mismo equipo remoto (incluso desde un terminal diferente).\n\nInicie screen con «screen -r».\n\nScreen magicamente reconecta con todas las ventanas anteriores de screen con todos los programas activos ejecutandose.\n\nPuede guardar la entrada de la conexión con screen para la conexión de red amedida como de marcado y de paquete, ya que puede dejar el proceso activo mientras esta desconectado, y entonces recuperarlo más tarde cuando se conecte de nuevo.\n\nEn una sesión de screen, todas las entradas de teclado son enviadas a la ventana actual excepto las que son combinaciones de teclado de órdenes. Todas las combinaciones de teclas de órdenes screen se inician pulsando ^A («Control-A«) más otra tecla [más algunos parámetros]. Aquí estan algunos importantes a recordar.\n\nTabla 9.2. Relación de los atajos de teclado para screen\n\nfunción | significado\n\n^A ? | muestra la ayuda de screen (muestra los atajos de teclado)\n\n^A c | crea una nueva ventana y cambia a ella\n\n^A n | ir a la siguiente ventana\n\n^A p | ir a la ventana anterior";
  const COMPILADORES = "Tabla 12.10. List of compiler related packages\n\npaquete | popularidad | tamaño | descripción\n\ngcc | V:153, I:565 | 47 | GNU C compiler\n\nlibc6-dev | V:246, I:581 | 11954 | GNU C Library: Development Libraries and Header Files\n\ng++ | V:56, I:503 | 14 | GNU C++ compiler\n\nlibstdc++-10-dev | V:38, I:269 | 17587 | GNU Standard C++ Library v3 (development files)\n\ncpp | V:317, I:727 | 30 | GNU C preprocessor\n\ngettext | V:55, I:278 | 5825 | GNU Internationalization utilities\n\nglade | V:0, I:6 | 1209 | GTK User Interface Builder\n\nvalac | V:0, I:5 | 717 | C# like language for the GObject system";
  const SOURCES =
    'Para el acceso normal mediante HTTP el archivo está definido en el archivo «/etc/apt/sources.list» de la siguiente manera, p. ej. para la sistema actual stable = bullseye.\n\ndeb http://deb.debian.org/debian/ bullseye main non-free-firmware contrib non-free\n\ndeb http://security.debian.org/debian-security bullseye-security main non-free-firmware contrib non-free';
  const PERMISOS = '如果你把“ls -l”命令输出的前几列（2-10），看成以二进制（底为2）表示文件的权限（“-”看成0，“rwx”看成1），你应该可以理解用数字模式值的最后3位数字对文件权限的八进制表示。';
  const PIPA = '名前付きパイプに書き込む場合、パイプに書き込むプロセスは情報がパイプから読出されるまで終了しません。名前付きパイプから読み出す場合、読出すプロセスは何か読出すものが書き込まれるまで待ちます。';
  const VIM =
    'The Vim comes with the Netrw package. Netrw supports reading files, writing files, browsing directories over a network, and local browsing! Try Netrw with "vim ." (a period as the argument) and read its manual at ":help netrw".\n\nFor the advanced configuration of vim, see Section 9.2, “Customizing vim”.\n\nThe output of the shell command may roll off your screen and may be lost forever.';
  const GIT =
    'Files inside of the .git/ directory hold the index, the local repository data, and some git configuration text files.\n\nHere is an overview of main Git commands.\n\nTable 10.12. Main Git commands\n\ngit init | create the (local) repository\n\ngit clone URL | clone the remote repository to a local repository with the working tree\n\nThe other commands are described in the manual pages.';
  // The last rows of unit 213 of the Spanish manual, to its end; the start of unit 158, whose two tables have the
  // same header; unit 51's rows that print the first and the last lines.
  const NCURSES =
    'paquete | popularidad | tamaño | descripción\n\nbuild-essential | I:485 | 20 | paquetes fundamentales para la construcción de paquetes Debian: make, gcc, …\n\nbzip2 | V:161, I:970 | 121 | utilidades de compresión y decompresión de archivos bz2\n\nlibncurses5-dev | I:93 | 6 | bibliotecas de desaroollo y documentación de ncurses';
  const TABLAS =
    "paquete | popularidad | tamaño del paquete | descripción\n\nmutter | V:3, I:99 | 199 | GNOME's mutter window manager [auto]\n\nxwayland | V:176, I:240 | 2336 | An X server running on top of wayland [auto]\n\ngnome-tweaks | V:16, I:200 | 1202 | Advanced configuration settings for GNOME\n\nAquí hay una lista de aplicaciones GUI que me llamaron la atención.\n\nTabla 7.3. Lista de aplicaciones GUI destacadas\n\npaquete | popularidad | tamaño del paquete | tipo | descripción\n\nevolution | V:28, I:226 | 470 | GNOME | Gestor de información personal (trabajo en grupo y correo electrónico)";
  const LINEAS =
    "| sed -n -e 2p | imprime la segunda línea\n\n| head -n 2 - | imprimer las primeras dos líneas\n\n| tail -n 2 - | imprime las últimas dos líneas\n\nUn archivo de órdenes de una sola línea puede repetirse sobre varios archivos";
  // Sections 2.7.5 and 2.7.6 of the English manual (debian-reference-en 2.100), from the first of their warnings.
  const PINNING =
    'Use of apt-pinning by a novice user is sure call for major troubles. You must avoid using apt-pinning except when you absolutely need it.\n\nIf you wish not to pull in particular packages automatically by "Recommends", you must create the "/etc/apt/preferences" file and explicitly list all those packages at the top of it as the following.\n\nPackage: package-1 Pin: version * Pin-Priority: -1\n\nPackage: package-2 Pin: version * Pin-Priority: -1\n\n2.7.6. Tracking testing with some packages from unstable\n\nWarning\n\nUse of apt-pinning by a novice user is sure call for major troubles. You must avoid using apt-pinning except when you absolutely need it.\n\nHere is an example of apt-pinning technique to include specific newer';
  // Unit 45 of the Spanish manual: two lines that end alike, each followed by its own example.
  const ALIAS =
    "Se pueden enumerar los alias existentes mediante alias (consulte el epígrafe «SHELL BUILTIN COMMANDS» de bash(1)).\n\n$ alias\n...\nalias la='ls -la'\n\nSe puede determinar la ruta exacta o la identidad de la orden mediante «type» (consulte el epígrafe «SHELL BUILTIN COMMANDS» de bash(1)).\n\nPor ejemplo, intente lo siguiente";
  const DISPOSITIVOS = 'cdrom | CD-ROM, DVD+/-RW 驱动器\n\naudio | 音频设备\n\nvideo | 视频设备\n\nscanner | 扫描仪\n\nadm | 系统监控日志';
  /** `t` with its paragraph (or table row) that holds `que` moved to its end, or to its start. */
  const mover = (t: string, que: string, alFinal = true) => {
    const bloques = t.split('\n\n');
    const [bloque] = bloques.splice(bloques.findIndex((b) => b.includes(que)), 1);
    return (alFinal ? [...bloques, bloque] : [bloque, ...bloques]).join('\n\n');
  };
  // The distance from the «it» inside «situation» to the annotated «it»: put before it, the stored range holds the former.
  const haciaSituation = SITUATION.indexOf('⟦') - (SITUATION.indexOf('situation') + 1);

  // [case, the text the annotation was made on (its words marked), the text now (the words expected marked; none
  // marked: nowhere), the state]
  const casos: [string, string, string, 'sitio' | 'movida' | 'perdida'][] = [
    ['unchanged: at its place', DEBIAN, DEBIAN, 'sitio'],
    ['96 characters put before the second «Debian»: the first lies at its range, the second is drawn', DEBIAN, puesto(96) + DEBIAN, 'movida'],
    ['`is` whose word before was deleted: not the «is» of «displayed» at its range', DISPLAYED, DISPLAYED.replace('one ⟦is⟧', '⟦is⟧'), 'movida'],
    ['`it` with words put before: not the «it» of «situation» at its range', SITUATION, puesto(haciaSituation) + SITUATION, 'movida'],
    ['the `manpages` of «manpages-dev»: not the first one, at its range', MANPAGES, puesto('manpages y '.length) + MANPAGES, 'movida'],
    ['«clean» whose row was removed: not inside «autoclean» 127 characters away', CLEAN, CLEAN.replace(/\n\napt ⟦clean⟧[^\n]*/, ''), 'perdida'],
    ['the same, a letter outside the BMP put before it: inside a longer word, not the others', CLEAN, CLEAN.replace('apt ⟦clean⟧', 'apt \u{1D504}clean'), 'perdida'],
    ['an emoji put before it, no letter: its words', CLEAN, CLEAN.replace('apt ⟦clean⟧', 'apt 😀⟦clean⟧'), 'movida'],
    ['its sentence removed: not a far copy sharing 13 characters of its context', LIBRE, LIBRE.replace(/Debian instala[^\n]*\n\n/, ''), 'perdida'],
    ['not a copy sharing 2 characters of its context either', LIBRE, LIBRE.replace(/Debian instala[^\n]*\n\n/, '').replace(' únicamente software', ' software'), 'perdida'],
    [
      'a table row whose word before it was deleted: its row, which keeps the whole suffix, over the row before sharing more',
      FILAS,
      FILAS.replace('conversor ⟦de⟧', '⟦de⟧'),
      'movida',
    ],
    ['its own capital taken away: not the other «Debian»', DEBIAN, SIN(DEBIAN).replace('sistema Debian', 'sistema debian'), 'perdida'],
    ['a capital put in the words before: its words', DEBIAN, DEBIAN.replace('una visión amplia del', 'Una Visión Amplia Del'), 'sitio'],
    ['the whole text annotated, words put after it: at the start, where its empty prefix holds', '⟦Debian⟧', '⟦Debian⟧ GNU/Linux', 'sitio'],
    ['the whole text annotated, words put on both sides: nothing of its surroundings repeated, nowhere', '⟦Debian⟧', 'Sistema Debian GNU/Linux', 'perdida'],
    ['its sentence duplicated: the copy where it was, of two that keep its whole context', DEBIAN, DEBIAN.replace('instalación.', `instalación. ${SIN(DEBIAN).split('\n')[0]}`), 'sitio'],
    // One character changed on each side, the words kept: its words, also with other copies far away.
    ['its marks «» made “”: its words, not another «Release» further on', RELEASE, RELEASE.replace('«⟦Release⟧»', '“⟦Release⟧”'), 'sitio'],
    ['its marks «» made “”, the text\'s only copy: its words', MANPAGES.replace('⟦manpages⟧', 'manpages').replace('«man nombre»', '«⟦man nombre⟧»'), MANPAGES.replace('⟦manpages⟧', 'manpages').replace('«man nombre»', '“⟦man nombre⟧”'), 'sitio'],
    ['its words put in quotation marks: its words', DEBIAN, DEBIAN.replace('⟦Debian⟧', '“⟦Debian⟧”'), 'movida'],
    ['a typographic pass over the whole text: its words between the new marks', DISPLAYED.replace('⟦is⟧', 'is').replace('1,000.1', '⟦1,000.1⟧'), DISPLAYED.replace('⟦is⟧', 'is').replace('"1,000.1"', '“⟦1,000.1⟧”').replace('"1.000,1"', '“1.000,1”'), 'sitio'],
    ['the unit in decomposed accents (NFD) around words without accents: its words', USUARIO, USUARIO.normalize('NFD'), 'movida'],
    ['a table\'s " | " made a tab, a word every row holds: its row', HTML, HTML.replaceAll(' | ', '\t'), 'movida'],
    // Both neighbouring words replaced: its words, not another copy that kept one of them.
    ['both neighbouring words of a phrase replaced: its words, not the copy after «únicamente» a line further', LIBRE, LIBRE.replace('únicamente ⟦software libre⟧ para', 'solamente ⟦software libre⟧ con'), 'movida'],
    ['both neighbouring words of a short word replaced: its words, not the «is» still before « displayed as "1.»', DISPLAYED, DISPLAYED.replace('one ⟦is⟧ displayed', 'zero ⟦is⟧ shown'), 'movida'],
    // A few common words shared are no match.
    ['the words deleted: not the «Debian» 657 characters away that shares " of the " and " system "', OVERVIEW, SIN(OVERVIEW).replace('the Debian system administration', 'the system administration'), 'perdida'],
    [
      'its line put twice: the copy where it was, not the one after it that repeats more of its context',
      SIN(OVERVIEW).replace('installation instructions', 'installation ⟦instructions⟧'),
      SIN(OVERVIEW).replace('For installation instructions, see:', 'For installation ⟦instructions⟧, see:\n\nFor installation instructions, see:'),
      'sitio',
    ],
    // Text put before the words moves another copy onto their range, a line unlike theirs: its words, where their whole context stands.
    [
      'a paragraph put before the two «bash(1)» lines so that the first stands at the second\'s range: the second, not the line now there',
      marca(ALIAS, 'bash', 2),
      `${'Generalmente existe un motor de sonido común para '.repeat(4).slice(0, ALIAS.indexOf('bash', ALIAS.indexOf('bash') + 1) - ALIAS.indexOf('bash') - 2)}\n\n${marca(ALIAS, 'bash', 2)}`,
      'movida',
    ],
    // A paragraph, a table row or a clause moved: its words, whatever lies beyond their paragraph or clause now.
    ['its paragraph moved to the end of its unit: its words, which the text\'s end follows 2 characters after', marca(SCREEN, 'incluso desde un terminal diferente'), mover(marca(SCREEN, 'incluso desde un terminal diferente'), 'incluso desde'), 'movida'],
    ['its paragraph moved to the start of its unit: its words', marca(SCREEN, 'incluso desde un terminal diferente'), mover(marca(SCREEN, 'incluso desde un terminal diferente'), 'incluso desde', false), 'movida'],
    ['its table row sorted to the end: its words, whose suffix crossed the row\'s break', marca(COMPILADORES, 'preprocessor'), mover(marca(COMPILADORES, 'preprocessor'), 'cpp |'), 'movida'],
    ['another table row sorted to the end: its words', marca(COMPILADORES, 'GNU C++'), mover(marca(COMPILADORES, 'GNU C++'), 'g++ |'), 'movida'],
    ['Japanese: the clauses of its sentence swapped around the comma: its words', marca(JAPONES_SIN, '有用です'), marca(JAPONES_SIN.replace('チュートリアルブックは有用ですが、実際に自ら使って学ぶことが必要です。', '実際に自ら使って学ぶことが必要です、チュートリアルブックは有用ですが。'), '有用です'), 'movida'],
    ['Chinese: the clauses of its sentence swapped around the comma: its words', marca(CHINO_SIN, '自己练习'), marca(CHINO_SIN.replace('虽然教程和文档是有帮助的，但你必须自己练习。', '但你必须自己练习，虽然教程和文档是有帮助的。'), '自己练习'), 'movida'],
    ['English: the clauses of its sentence swapped around the comma: its words', marca(SIN(SITUATION), 'frozen keyboard'), marca('You can force it to crash by pressing Ctrl-\\ or Ctrl-C, for infinite loop or frozen keyboard situation.', 'frozen keyboard'), 'movida'],
    // Its word replaced: nowhere, not a copy a few characters away that sees the old context shifted onto it.
    ['the «manpages» of «manpages-dev» renamed: nowhere, not the «manpages» 11 characters before', marca(SIN(MANPAGES), 'manpages', 2), SIN(MANPAGES).replace('manpages-dev', 'glibc-doc'), 'perdida'],
    ['the host «deb» of «http://deb.debian.org» renamed: nowhere, not the line\'s «deb»', marca(SOURCES, 'deb', 2), SOURCES.replace('deb http://deb.debian.org', 'deb http://ftp.debian.org'), 'perdida'],
    // Its words deleted in Chinese or Japanese: nowhere, not a copy in a phrase of the same shape nearby.
    ['Chinese: its words deleted: nowhere, not the «看成» of the same phrase 9 characters before', marca(PERMISOS, '看成', 3), PERMISOS.replace('“rwx”看成1', '“rwx”1'), 'perdida'],
    ['Japanese: its words deleted: nowhere, not the «パイプに» of the same phrase 11 characters before', marca(PIPA, 'パイプに', 2), PIPA.replace('、パイプに書き込む', '、書き込む'), 'perdida'],
    // On both sides of the least evidence a copy must give.
    ['both neighbours of «of vim» replaced: its words, just over the least evidence', marca(VIM, 'of vim'), marca(VIM.replace('advanced configuration of vim, see', 'advanced which of vim, commandname'), 'of vim'), 'movida'],
    ['its «commands» replaced: nowhere, not «main Git commands» of the line before, just under the least evidence', marca(GIT, 'commands', 2), GIT.replace('Main Git commands', 'Main Git and'), 'perdida'],
    // In scripts written without spaces, a quote is never inside a longer word.
    ['Japanese: 2 characters put right before words that began after a comma: its words', JAPONES, JAPONES.replace('、⟦', '、まず⟦'), 'movida'],
    ['Japanese: both neighbours replaced: its words', JAPONES, JAPONES.replace('、⟦いくつかの基本的なポイント⟧を', '。⟦いくつかの基本的なポイント⟧だけを'), 'sitio'],
    ['Chinese: 2 characters put right before words that began after a comma: its words', CHINO, CHINO.replace('，⟦', '，下面⟦'), 'movida'],
    ['Chinese: both neighbours replaced: its words', CHINO, CHINO.replace('起步，⟦我详细说明⟧一些', '起步：⟦我详细说明⟧这些'), 'sitio'],
    // A copy that ends inside a longer word where the quote did not is no match.
    ['`apt` of «apt update» made «aptitude update»: not the first letters of «aptitude» at its range', UPDATE, SIN(UPDATE).replace('«apt update»', '«aptitude update»'), 'perdida'],
    // The text's edge is context: words that ended the text and still do keep that side whole.
    ['«de ncurses», the text\'s last words, «en general» put before them: its words, still at the end', marca(NCURSES, 'de ncurses'), marca(NCURSES.replace('documentación de', 'documentación en general de'), 'de ncurses'), 'movida'],
    // Words in place, one side whole, are not given to a twin whose side the text's edge cuts.
    ['the apt-pinning warning put twice, «in general» after «a novice» of the second: its words, not the first warning at the text\'s start', marca(PINNING, 'a novice', 2), marca(PINNING, 'a novice', 2).replace('novice⟧', 'novice⟧ in general'), 'sitio'],
    ['«paquete» of the second table\'s header, «en general» put before it: its words, not the first header at the text\'s start', marca(TABLAS, 'paquete', 3), marca(TABLAS, 'paquete', 3).replace('⟦paquete⟧ | popularidad | tamaño del paquete | tipo', 'en general ⟦paquete⟧ | popularidad | tamaño del paquete | tipo'), 'movida'],
    [
      '«Debian GNU/Linux» of the "current stable system" guide, «in general» put after it: its words, not the "current testing system" line',
      marca(SIN(OVERVIEW), 'Debian GNU/Linux'),
      marca(SIN(OVERVIEW).replace('Debian GNU/Linux Installation Guide for current stable', 'Debian GNU/Linux in general Installation Guide for current stable'), 'Debian GNU/Linux'),
      'sitio',
    ],
    // Words gone or moved: never drawn beside 2 characters or fewer of what surrounded them.
    ['«las» of «imprimer las primeras dos líneas» made part of a longer word: nowhere, not «imprime las últimas dos líneas»', marca(LINEAS, 'las'), LINEAS.replace('imprimer las primeras', 'imprimer lasitude primeras'), 'perdida'],
    ['the `audio` row put after the `video` row: its «频设备», not the `video` row\'s', marca(DISPOSITIVOS, '频设备'), marca(DISPOSITIVOS.replace('audio | 音频设备\n\nvideo | 视频设备', 'video | 视频设备\n\naudio | 音频设备'), '频设备', 2), 'movida'],
  ];

  it.each(casos)('%s', (_n, antes, ahora, estado) => {
    const a = hechaEn(antes);
    const esperado = marcado(ahora);
    const lugar = lugarDeAnotacion(esperado.texto, a);
    expect(lugar).toEqual(estado === 'perdida' ? { estado } : { estado, desde: esperado.desde, hasta: esperado.hasta });
  });

  it('the words where it was made put back after a move was saved: its first words, the range and origin saved in the file', () => {
    // The two lines hold «con» with the same 32 code units on each side: only where it was made tells them apart.
    const MCM =
      '"MCMATC" significa "métrica compatible ⟦con⟧ las fuentes proporcionadas por Microsoft: Arial, Times New Roman, Courier New"\n\n"MCAHTC" significa "métrica compatible con las fuentes proporcionadas por Adobe: Helvetica, Times, Courier"';
    for (const [antes, editado] of [
      [MCM, marca(SIN(MCM).replace('fuentes proporcionadas por Microsoft', 'fuentes dadas por Microsoft'), 'con', 2)],
      [DEBIAN, puesto(96) + DEBIAN],
      [DISPLAYED, DISPLAYED.replace('one ⟦is⟧', '⟦is⟧')],
    ] as const) {
      const a = hechaEn(antes);
      const original = marcado(antes);
      const ahora = marcado(editado);
      // Moved and saved: its range where it lies now, the quote and its context as made, its first range kept.
      const guardada = analizarAnotaciones(serializarAnotaciones([reanclar(a, ahora.texto)], datos))[0]!;
      expect(lugarDeAnotacion(ahora.texto, guardada)).toEqual({ estado: 'sitio', desde: ahora.desde, hasta: ahora.hasta });
      expect([guardada.exacto, guardada.prefijo, guardada.sufijo, guardada.origen]).toEqual([a.exacto, a.prefijo, a.sufijo, [a.desde, a.hasta]]);
      expect(guardada.uri).toBe(`tolm:sha256-${SHA}#unit=u3&char=${guardada.desde},${guardada.hasta}`);
      // The text put back: the words it was made on, and saved there it is as it was made.
      expect(lugarDeAnotacion(original.texto, guardada)).toEqual({ estado: 'movida', desde: original.desde, hasta: original.hasta });
      expect(reanclar(guardada, original.texto)).toEqual({ ...a, ord: 0 });
    }
  });

  it('measures how much of a side of its context the text beside a copy repeats as the plain edit distance does', () => {
    const BORDE = '\uFFFF';
    /** The least edits turning `contexto` into the text from the quote outwards, taken as far as fits best. */
    const plana = (contexto: string, texto: string): number => {
      let fila = Array.from({ length: contexto.length + 1 }, (_, r) => r);
      let menor = fila[contexto.length]!;
      for (const c of texto) {
        const nueva = [fila[0]! + 1];
        for (let r = 1; r <= contexto.length; r++) nueva[r] = Math.min(fila[r]! + 1, nueva[r - 1]! + 1, fila[r - 1]! + (contexto[r - 1] === c ? 0 : 1));
        fila = nueva;
        menor = Math.min(menor, fila[contexto.length]!);
      }
      return menor;
    };
    /**
     * A side as compared: its first 31 code units from the quote outwards, and one that stands for the text's edge
     * when it is shorter than a selection keeps; the text beside the copy up to 16 units past that, its edge
     * standing as that same unit. A side longer than the text there is compared as far as the text reaches.
     */
    const patron = (lado: string) => lado.slice(0, 31) + (lado.length < 31 ? BORDE : '');
    const textoJunto = (resto: string, largo: number) => (resto.length < largo + 16 ? resto + BORDE : resto).slice(0, largo + 16);
    const al = (t: string) => [...t].reverse().join('');
    // Sentences without paragraph breaks or clause marks, which the measure treats apart.
    const frases = [SIN(DEBIAN), SIN(DISPLAYED), SIN(LIBRE), SIN(FILAS), SIN(OVERVIEW), SIN(USUARIO).normalize('NFD')].map((f) => f.replace(/[,;:.!?\n]/g, ' '));
    let casos = 0;
    for (const antes of frases) {
      for (const ahora of frases) {
        for (let i = 0; i < antes.length - 40; i += 37) {
          // Every length of context up to the 32 code units a selection keeps, against text at every 53rd place.
          const prefijo = antes.slice(Math.max(0, i - (i % 33)), i);
          const sufijo = antes.slice(i, i + 32);
          for (let j = 0; j <= ahora.length; j += 53) {
            const p = patron(al(prefijo));
            const s = patron(sufijo);
            const antesDe = textoJunto(al(ahora.slice(0, j)), p.length);
            const despuesDe = textoJunto(ahora.slice(j), s.length);
            expect(distanciaLado(ahora, j, -1, lado(prefijo, true))).toBe(plana(p.slice(0, antesDe.length), antesDe));
            expect(distanciaLado(ahora, j, 1, lado(sufijo, false))).toBe(plana(s.slice(0, despuesDe.length), despuesDe));
            casos++;
          }
        }
      }
    }
    expect(casos).toBeGreaterThan(1000);
  });

  it('reads an origin only beside a range, and writes none for an annotation at the range it was made on', () => {
    const a = anotacion();
    expect(serializarAnotaciones([a], datos)).not.toContain('tolm:origin');
    const conOrigen = serializarAnotaciones([{ ...a, origen: [1, 6] }], datos);
    expect(conOrigen).toContain('"tolm:origin": "char=1,6"');
    expect(analizarAnotaciones(conOrigen)[0]!.origen).toEqual([1, 6]);
    expect(analizarAnotaciones(conOrigen.replace('&char=4,9', ''))[0]!.origen).toBeUndefined();
    expect(analizarAnotaciones(conOrigen.replace('char=1,6', 'chars 1 to 6'))[0]!.origen).toBeUndefined();
  });
});
