// The document panel drawn with a fake core: its tabs, what each asks the core, and how it shows answers.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Figure, InformeValidacion, Provenance, ResumenDocumento } from '../../src/core/tipos';
import { PanelDocumento, type AnotacionPanel, type PropsPanelDocumento } from '../../src/panels/PanelDocumento';
import { entradaDePrueba, NucleoFalso, resumenDePrueba, unidadDePrueba } from '../falsos/nucleo-falso';
import { textosDe } from '../../src/contexto/textos';
import { escribir, esperar, montar, pulsar, type Montado } from '../library/montar';

const ENTRADA = entradaDePrueba(1, { nombre: 'tesis.tolm', bytes: 1_500_000 });
const UNIDADES = [1, 2, 3].map((o) => unidadDePrueba('doc', o, { id: `u${o}`, printed: o === 2 ? null : `f${o}` }));

function resumen(cambios: Partial<ResumenDocumento> = {}): ResumenDocumento {
  const r = resumenDePrueba(ENTRADA, UNIDADES);
  return {
    ...r,
    meta: { profile: 'libro', generator: 'tolm_docgen 1.0', license_note: 'CC BY 4.0', tolm_version: '5.0' },
    document: {
      ...r.document,
      metadata: {
        title: 'La obra',
        author: [{ given: 'Ana', family: 'Ruiz' }, { literal: 'Grupo X' }],
        issued: { 'date-parts': [[1999, 4]] },
        DOI: '10.1234/abc',
        tolm: { provenance: { titulo: { fuente: 'ocr', confianza: 0.876 } } },
      },
      rights: { license: 'CC BY', holder: '', open: false },
    },
    sections: [
      { id: 's1', document: 'doc', parent: null, level: 1, title: 'Primera parte', unit_from: 'u3', unit_to: null, summary: 'De qué va' },
      { id: 's2', document: 'doc', parent: 's1', level: 2, title: 'Capítulo perdido', unit_from: 'u9', unit_to: null, summary: null },
    ],
    spaces: [
      {
        id: 'gemma-256',
        provider: 'local',
        model: 'embeddinggemma',
        version: '2',
        dims: 256,
        dtype: 'f16',
        normalized: true,
        truncated_from: 768,
        modalities: ['text'],
        task_prefixes: null,
        created: null,
      },
    ],
    figuras: 2,
    extensions: [{ name: 'tolm.audio', version: '1.0', required: true }],
    ...cambios,
  };
}

class Nucleo extends NucleoFalso {
  listaFiguras: Figure[] = [];
  fases: Provenance[] = [];
  informe: InformeValidacion = {
    valid: true,
    version: '5.0',
    profile: ['libro', 'ocr'],
    errors: [],
    warnings: [
      { code: 'W101', message: 'sin miniatura', where: '' },
      { code: 'W110', message: 'folio repetido', where: 'units/u2' },
    ],
  };
  dump: unknown = { units: [{ text: 'x'.repeat(1000) }] };
  constructor() {
    super();
    this.entradas = [ENTRADA];
  }
  override figuras(id: string) {
    return super.figuras(id).then(() => structuredClone(this.listaFiguras));
  }
  override procedencia(id: string) {
    return super.procedencia(id).then(() => structuredClone(this.fases));
  }
  override validar(id: string) {
    return super.validar(id).then(() => structuredClone(this.informe));
  }
  override volcado(id: string) {
    return super.volcado(id).then(() => structuredClone(this.dump));
  }
}

function anotacionesDe(lista: AnotacionPanel[] = []) {
  return {
    lista,
    editar: vi.fn(async () => {}),
    borrar: vi.fn(),
    importar: vi.fn(),
    exportarW3C: vi.fn(),
    exportarMarkdown: vi.fn(),
  };
}

let m: Montado | undefined;
afterEach(() => {
  m?.desmontar();
  m = undefined;
});

async function panel(nucleo: Nucleo, cambios: Partial<PropsPanelDocumento> = {}, lengua: 'es' | 'en' = 'es') {
  const props: PropsPanelDocumento = {
    id: ENTRADA.id,
    resumen: resumen(),
    pestana: 'ficha',
    alPestana: vi.fn(),
    alCerrar: vi.fn(),
    anotaciones: anotacionesDe(),
    alIr: vi.fn(),
    alRevectorizar: vi.fn(),
    ...cambios,
  };
  m = await montar(nucleo, <PanelDocumento {...props} />, lengua);
  return { m, props };
}

const textos = (els: Element[]) => els.map((e) => e.textContent);

describe('the frame of the panel', () => {
  it('shows four tabs with counts and switches through the reader', async () => {
    const a = { id: 'a1', unidad: 'u1', ord: 1, desde: 0, exacto: 'uno', cita: 'Ruiz, p. f1' };
    const { m, props } = await panel(new Nucleo(), { pestana: 'indice', anotaciones: anotacionesDe([a]) });
    expect(m.uno('aside.panel').getAttribute('aria-labelledby')).toBe('titulo-doc');
    // Its width is the style sheet's alone, whose narrow rule has every side panel cover the body.
    expect(m.uno('aside.panel').getAttribute('style')).toBeNull();
    expect(m.uno('#titulo-doc').textContent).toBe('Índice');
    const pestanas = m.todos('[role=tab]');
    expect(textos(pestanas)).toEqual(['Ficha', 'Índice', 'Figuras 2', 'Anotaciones 1']);
    expect(pestanas.map((p) => p.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false', 'false']);
    await pulsar(pestanas[2]!);
    expect(props.alPestana).toHaveBeenCalledWith('figuras');
    await pulsar(m.uno('.panel-cabeza button'));
    expect(props.alCerrar).toHaveBeenCalledOnce();
  });

  it('has no counts for none and an empty heading for an unknown tab', async () => {
    const { m } = await panel(new Nucleo(), { pestana: 'buscar', resumen: resumen({ figuras: 0 }) });
    expect(m.uno('#titulo-doc').textContent).toBe('');
    expect(textos(m.todos('[role=tab]'))).toEqual(['Ficha', 'Índice', 'Figuras', 'Anotaciones']);
    expect(m.uno('[role=tabpanel]').childElementCount).toBe(0);
  });
});

describe('the contents tab', () => {
  it('lists the sections with their places and goes to them', async () => {
    const { m, props } = await panel(new Nucleo(), { pestana: 'indice' });
    const filas = m.todos('.indice > li');
    expect(textos(filas)).toEqual(['Primera partep. f3De qué va', 'Capítulo perdidop. f1']);
    // Indented as a whole, bullet included (a padding would leave the bullet in the chapters' column).
    expect([filas[1]!.style.marginLeft, filas[1]!.style.paddingLeft]).toEqual(['14px', '']);
    // A section whose first unit is unknown stands at ordinal 1.
    await pulsar(filas[1]!.querySelector('button')!);
    expect(props.alIr).toHaveBeenCalledWith(1);
  });

  it('says there are no sections', async () => {
    const { m } = await panel(new Nucleo(), { pestana: 'indice', resumen: resumen({ sections: [] }) });
    expect(m.uno('[role=tabpanel] .apagado').textContent).toBe('Secciones: 0');
  });
});

describe('the figures tab', () => {
  const fig = (n: number, cambios: Partial<Figure>): Figure => ({
    id: `fig${n}`,
    document: 'doc',
    unit: 'u2',
    image: `blob:fig${n}.png`,
    caption: null,
    description: null,
    anchor: { unit: 'u2' },
    ...cambios,
  });

  it('waits for the list, then shows each figure whole or by its region', async () => {
    const nucleo = new Nucleo();
    nucleo.listaFiguras = [
      fig(1, { caption: 'Mapa', description: 'Un mapa de la costa', anchor: { unit: 'u2', region: { x: 0.5, y: 0.5, w: 0.8, h: 0.5 } } }),
      fig(2, { image: 'blob:u3', unit: 'u3', anchor: { region: { x: 0.1, y: 0.1, w: 0.2, h: 0.2 } } }),
    ];
    let soltar = () => {};
    const espera = new Promise<void>((r) => (soltar = r));
    const figuras = nucleo.figuras.bind(nucleo);
    nucleo.figuras = (id) => espera.then(() => figuras(id));
    const { m, props } = await panel(nucleo, { pestana: 'figuras' });
    expect(m.todos('[role=tabpanel] .progreso')).toHaveLength(1);
    soltar();
    await esperar();

    const items = m.todos('ol.resultados > li');
    expect(items).toHaveLength(2);
    expect(items[0]!.querySelector('.etiqueta')!.textContent).toBe('Figura 1 · #2');
    expect(items[1]!.querySelector('.etiqueta')!.textContent).toBe('Figura 2 · p. f3');
    expect(items[0]!.textContent).toContain('Descripción: Un mapa de la costa');

    // The second figure is its unit's own picture: shown whole, whatever its region.
    const entera = items[1]!.querySelector('img')!;
    expect(entera.alt).toBe('Figura 2');
    expect(entera.getAttribute('src')).toBe(nucleo.recurso(ENTRADA.id, 'blob:u3'));

    // The first waits for the image's size, then shows the region that lies on the image.
    const oculta = items[0]!.querySelector('img')!;
    expect(oculta.hidden).toBe(true);
    Object.defineProperties(oculta, { naturalWidth: { value: 1000 }, naturalHeight: { value: 500 } });
    await act(async () => {
      oculta.dispatchEvent(new Event('load'));
    });
    const marco = items[0]!.querySelector<HTMLElement>('[role=img]')!;
    expect(marco.getAttribute('aria-label')).toBe('Un mapa de la costa');
    expect(marco.style.aspectRatio).toBe(String((0.5 * 1000) / (0.5 * 500)));
    const img = marco.querySelector('img')!;
    expect([img.style.width, img.style.left, img.style.top]).toEqual(['200%', '-100%', '-100%']);

    await pulsar(items[0]!.querySelector('button')!);
    expect(props.alIr).toHaveBeenCalledWith(2, { x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
  });

  // Without slashes the view still reads the address as https://imagenes.ejemplo.org/a.png.
  it.each(['https://imagenes.ejemplo.org/a.png', 'https:imagenes.ejemplo.org/a.png'])('asks before loading the web image %s', async (ref) => {
    const nucleo = new Nucleo();
    nucleo.listaFiguras = [fig(1, { image: ref })];
    const { m } = await panel(nucleo, { pestana: 'figuras' });
    expect(m.todos('ol img')).toHaveLength(0);
    expect(m.uno('ol button').textContent).toBe('Cargar desde imagenes.ejemplo.org');
    await pulsar(m.uno('ol button'));
    expect(m.uno<HTMLImageElement>('ol img').getAttribute('src')).toBe(ref);
  });

  // The page's security policy never loads a plain-web image: no consent is offered for one, nor an image shown.
  it.each(['http://imagenes.ejemplo.org/a.png', 'HTTP:imagenes.ejemplo.org/a.png'])('neither offers nor shows the plain-web image %s', async (ref) => {
    const nucleo = new Nucleo();
    nucleo.listaFiguras = [fig(1, { image: ref }), fig(2, { image: ref, anchor: { unit: 'u2', region: { x: 0, y: 0, w: 0.5, h: 0.5 } } })];
    const { m } = await panel(nucleo, { pestana: 'figuras' });
    expect(m.todos('ol img')).toHaveLength(0);
    expect(m.todos('ol button').map((b) => b.textContent)).toEqual(['Ver en la página', 'Ver en la página']);
  });

  it('shows the empty margin; a list that fails ends its bar, shows why and asks again', async () => {
    const { m } = await panel(new Nucleo(), { pestana: 'figuras' });
    expect(m.uno('.vacio > p').textContent).toBe('Este documento no tiene figuras.');
    expect(m.todos('.vacio .boceto')).toHaveLength(1);
    m.desmontar();
    const nucleo = new Nucleo();
    nucleo.fallos.figuras = 'roto';
    const otro = await panel(nucleo, { pestana: 'figuras' });
    expect(otro.m.todos('[role=tabpanel] .progreso')).toHaveLength(0);
    expect(textos(otro.m.todos('[role=tabpanel] [role=alert] p'))).toEqual(['No se pudieron cargar las figuras', 'Ocurrió un error inesperado.roto']);
    expect(otro.m.uno('[role=tabpanel] [role=alert] .detalle-fallo').textContent).toBe('roto');
    delete nucleo.fallos.figuras;
    await pulsar(otro.m.uno('[role=tabpanel] [role=alert] button'));
    expect(otro.m.todos('[role=tabpanel] [role=alert]')).toHaveLength(0);
    expect(otro.m.uno('.vacio > p').textContent).toBe('Este documento no tiene figuras.');
  });
});

describe('the record tab', () => {
  it.each([
    ['es', { fragmentos: 3, figuras: 2 }, ['Unidades', '3 · 3 fragmentos · 2 figuras']],
    ['en', { fragmentos: 3, figuras: 2 }, ['Units', '3 · 3 fragments · 2 figures']],
    ['en', { fragmentos: 1, figuras: 1 }, ['Units', '3 · 1 fragment · 1 figure']],
    ['es', { fragmentos: 1, figuras: 0 }, ['Unidades', '3 · 1 fragmento · 0 figuras']],
  ] as const)('counts units, fragments and figures in the interface language (%s, %j)', async (lengua, cuenta, fila) => {
    const { m } = await panel(new Nucleo(), { resumen: resumen(cuenta) }, lengua);
    const filas = [...m.todos('table.tabla')[2]!.querySelectorAll('tr')].map((tr) => [tr.cells[0]!.textContent, tr.cells[1]!.textContent]);
    expect(filas[3]).toEqual(fila);
  });

  it('shows metadata with provenance, rights, the file and the spaces', async () => {
    const { m, props } = await panel(new Nucleo());
    const tablas = m.todos('table.tabla');
    const filas = (t: Element) => [...t.querySelectorAll('tr')].map((tr) => [tr.cells[0]!.textContent, tr.cells[1]!.textContent]);
    expect(filas(tablas[0]!)).toEqual([
      ['Título', 'La obraocr · 88 %'],
      ['Autoría', 'Ana Ruiz; Grupo X'],
      ['Fecha', '1999-4'],
      ['DOI', '10.1234/abc'],
    ]);
    const doi = tablas[0]!.querySelector('a')!;
    expect([doi.href, doi.target, doi.rel]).toEqual(['https://doi.org/10.1234/abc', '_blank', 'noreferrer noopener']);
    expect(filas(tablas[1]!)).toEqual([['license', 'CC BY']]);
    expect(filas(tablas[2]!)).toEqual([
      ['Versión', 'TOLM 5.0'],
      ['Perfil', 'libro'],
      ['Tipo', 'scanned_pdf · application/pdf'],
      ['Unidades', '3 · 3 fragmentos · 2 figuras'],
      ['Generador', 'tolm_docgen 1.0'],
      ['Creado', '2024-01-01T00:00:00Z'],
      ['Huella', ENTRADA.source_sha256],
      ['Tamaño', '1,5 MB · tesis.tolm'],
      ['Derechos', 'CC BY 4.0'],
    ]);
    expect(filas(tablas[3]!)).toEqual([
      ['gemma-256', 'local · embeddinggemma 2256 dimensiones · f16 · recortado de 768 · normalizado · text'],
    ]);
    await pulsar(m.todos('.bloque')[3]!.querySelector('button')!);
    expect(props.alRevectorizar).toHaveBeenCalledOnce();
    expect(m.uno('.bloque ul').textContent).toBe('tolm.audio 1.0 (required)');
  });

  it('validates on showing, with warnings after errors, and again on request', async () => {
    const nucleo = new Nucleo();
    nucleo.informe.errors = [{ code: 'E040', message: 'falta algo', where: 'units/u1' }];
    nucleo.informe.valid = false;
    const { m } = await panel(nucleo);
    const bloque = m.todos('.bloque').find((b) => b.querySelector('h3')!.textContent === 'Validación')!;
    const sellos = [...bloque.querySelectorAll('.sello')].map((s) => `${s.className}:${s.textContent}`);
    expect(sellos).toEqual(['sello rojo:no válido', 'sello rojo:E040', 'sello oro:W101', 'sello oro:W110']);
    expect(bloque.textContent).toContain('E040 falta algo · units/u1');
    expect(bloque.textContent).toContain('W101 sin miniatura');
    expect(bloque.textContent).not.toContain('sin miniatura ·');
    expect(nucleo.metodos.filter((x) => x === 'validar')).toHaveLength(1);

    // While a validation runs, the bar shows above the last report and the button waits.
    let soltar = () => {};
    nucleo.validar = () => new Promise((r) => (soltar = () => r({ ...nucleo.informe, valid: true, errors: [] })));
    const boton = bloque.querySelector<HTMLButtonElement>(':scope > button')!;
    await pulsar(boton);
    expect(boton.disabled).toBe(true);
    expect(bloque.querySelector('.progreso')).not.toBeNull();
    expect(bloque.querySelector('.sello')!.textContent).toBe('no válido');
    soltar();
    await esperar();
    expect(boton.disabled).toBe(false);
    expect(bloque.querySelector('.progreso')).toBeNull();
    expect(bloque.querySelector('.sello')!.className).toBe('sello azul');
  });

  it('clears the waiting flag when the validation fails', async () => {
    const nucleo = new Nucleo();
    nucleo.fallos.validar = 'No está en la biblioteca.';
    const { m } = await panel(nucleo);
    const bloque = m.todos('.bloque').find((b) => b.querySelector('h3')!.textContent === 'Validación')!;
    expect(bloque.querySelector('.progreso')).toBeNull();
    expect(bloque.querySelector('.sello')).toBeNull();
    expect(bloque.querySelector('button')!.disabled).toBe(false);
  });

  it('shows the first 200 stages and the number left out', async () => {
    const nucleo = new Nucleo();
    nucleo.fases = Array.from({ length: 250 }, (_, i) => ({
      document: 'doc',
      stage: `fase${i}`,
      provider: i === 0 ? 'tesseract' : null,
      model: i === 0 ? 'spa' : null,
      detail: null,
      ms: i === 0 ? 1234 : null,
      at: '2024-01-01T00:00:00Z',
    }));
    const { m } = await panel(nucleo);
    const bloque = m.todos('.bloque').find((b) => b.querySelector('h3')!.textContent === 'Fases del proceso')!;
    const filas = bloque.querySelectorAll('tr');
    expect(filas).toHaveLength(200);
    expect(filas[0]!.textContent).toBe('fase02024-01-01T00:00:00Ztesseract · spa · 1,2 s');
    expect(bloque.querySelector('p.apagado')!.textContent).toBe('… 50');
  });

  it('shows an empty stages table when provenance fails', async () => {
    const nucleo = new Nucleo();
    nucleo.fallos.procedencia = 'roto';
    const { m } = await panel(nucleo);
    const bloque = m.todos('.bloque').find((b) => b.querySelector('h3')!.textContent === 'Fases del proceso')!;
    expect(bloque.querySelector('.progreso')).toBeNull();
    expect(bloque.querySelectorAll('tr')).toHaveLength(0);
  });

  it('shows the dump only when asked, with long texts cut', async () => {
    const nucleo = new Nucleo();
    const { m } = await panel(nucleo);
    expect(nucleo.metodos).not.toContain('volcado');
    const bloque = () => m.todos('.bloque').find((b) => b.querySelector('h3')!.textContent === 'Volcado')!;
    await pulsar(bloque().querySelector('button')!);
    const pre = bloque().querySelector('pre.codigo')!;
    expect(JSON.parse(pre.textContent!).units[0].text).toBe(`${'x'.repeat(240)}…`);
    expect(bloque().querySelector('button')).toBeNull();
  });

  it('keeps the dump button when the dump fails', async () => {
    const nucleo = new Nucleo();
    nucleo.fallos.volcado = 'roto';
    const { m } = await panel(nucleo);
    const bloque = m.todos('.bloque').find((b) => b.querySelector('h3')!.textContent === 'Volcado')!;
    await pulsar(bloque.querySelector('button')!);
    expect(bloque.querySelector('pre')).toBeNull();
    expect(bloque.querySelector('button')).not.toBeNull();
  });

  it('reads a legacy file, a missing metadata record and a recording', async () => {
    const r = resumen({ legacy: true, version: '4.2', spaces: [], extensions: [], meta: {} });
    r.document = { ...r.document, metadata: null, rights: null, duration: 75 };
    const { m } = await panel(new Nucleo(), { resumen: r });
    expect(m.todos('.bloque h3').map((h) => h.textContent)).not.toContain('Derechos');
    // Without a metadata record the document counts as of CSL type "document".
    expect([...m.uno('table.tabla').querySelectorAll('tr')].map((tr) => tr.textContent)).toEqual(['Tipo CSLdocument']);
    const fichero = [...m.todos('table.tabla')[1]!.querySelectorAll('tr')].map((tr) => tr.textContent);
    expect(fichero).toContain('VersiónTOLM 4.2 · legado 4.2');
    expect(fichero).toContain('Duración1:15');
    expect(fichero).toContain('Perfil—');
    expect(m.uno('.bloque:nth-of-type(3) p.apagado').textContent).toBe('sin vectores');
  });
});

describe('the annotations tab', () => {
  const a = (id: string, unidad: string, desde: number, nota?: string): AnotacionPanel => ({
    id,
    unidad,
    ord: 0,
    desde,
    exacto: `texto ${id}`,
    cita: `cita ${id}`,
    ...(nota ? { nota } : {}),
  });

  it('lists the annotations in reading order and edits one note at a time', async () => {
    const anotaciones = anotacionesDe([a('b', 'u3', 0, 'vieja'), a('a', 'u1', 5), a('c', 'u1', 2)]);
    const { m, props } = await panel(new Nucleo(), { pestana: 'anotaciones', anotaciones });
    const items = () => m.todos('ol.resultados > li.afirmacion');
    expect(items().map((i) => i.querySelector('.cita')!.textContent)).toEqual(['cita c', 'cita a', 'cita b']);
    expect(items()[2]!.querySelector('.fragmento')!.textContent).toBe('«texto b»');

    await pulsar(items()[2]!.querySelector('button.resultado')!);
    expect(props.alIr).toHaveBeenCalledWith(3);

    const notaDe = (i: number) => [...items()[i]!.querySelectorAll('button')].find((b) => b.textContent === 'Nota')!;
    await pulsar(notaDe(2));
    expect(m.uno<HTMLTextAreaElement>('textarea').value).toBe('vieja');
    await pulsar(notaDe(0));
    expect(m.todos('textarea')).toHaveLength(1);
    const area = m.uno<HTMLTextAreaElement>('textarea');
    expect(area.value).toBe('');
    await escribir(area, '  nueva nota \n');
    await act(async () => {
      area.form!.requestSubmit();
    });
    await esperar();
    expect(anotaciones.editar).toHaveBeenCalledWith('c', 'nueva nota');
    expect(m.todos('textarea')).toHaveLength(0);

    await pulsar(items()[1]!.querySelector('[aria-label="Borrar la anotación"]')!);
    expect(anotaciones.borrar).toHaveBeenCalledWith('a');
  });

  it.each([
    ['es', 'No se encuentra en esta versión del texto'],
    ['en', 'Not found in this version of the text'],
  ] as const)('says which annotations this version of the text no longer holds (%s)', async (lengua, dicho) => {
    const anotaciones = { ...anotacionesDe([a('a', 'u1', 0), a('b', 'u1', 4)]), perdidas: new Set(['b']) };
    const { m } = await panel(new Nucleo(), { pestana: 'anotaciones', anotaciones }, lengua);
    const items = m.todos('ol.resultados > li.afirmacion');
    expect(items.map((i) => i.querySelector('.sello')?.textContent ?? null)).toEqual([null, dicho]);
    // Part of the button's name, so a screen reader says it with the quote.
    expect(items[1]!.querySelector('button.resultado')!.textContent).toBe(`cita b «texto b» ${dicho}`);
  });

  it('keeps the form open when saving fails', async () => {
    const anotaciones = anotacionesDe([a('a', 'u1', 0)]);
    anotaciones.editar.mockRejectedValueOnce('disco lleno');
    const { m } = await panel(new Nucleo(), { pestana: 'anotaciones', anotaciones });
    await pulsar([...m.todos('button')].find((b) => b.textContent === 'Nota')!);
    await act(async () => m.uno<HTMLFormElement>('form').requestSubmit());
    await esperar();
    expect(m.todos('textarea')).toHaveLength(1);
  });

  it('imports the same file twice and exports both ways', async () => {
    const anotaciones = anotacionesDe();
    const { m } = await panel(new Nucleo(), { pestana: 'anotaciones', anotaciones });
    expect(m.uno('.vacio > p').textContent).toBe(textosDe('es')('sinAnotaciones'));
    const entrada = m.uno<HTMLInputElement>('input[type=file]');
    expect(entrada.accept).toBe('.json,.tolma.json,application/ld+json');
    for (let i = 0; i < 2; i += 1) {
      const f = new File(['{"type":"AnnotationCollection"}'], 'notas.tolma.json');
      // jsdom's files cannot read themselves; the web view's can.
      Object.assign(f, { text: async () => '{"type":"AnnotationCollection"}' });
      Object.defineProperty(entrada, 'files', { value: [f], configurable: true });
      await act(async () => {
        entrada.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await esperar();
    }
    expect(anotaciones.importar).toHaveBeenCalledTimes(2);
    expect(anotaciones.importar).toHaveBeenLastCalledWith('{"type":"AnnotationCollection"}');
    const botones = m.todos('button');
    await pulsar(botones.find((b) => b.textContent?.includes('.tolma.json'))!);
    await pulsar(botones.find((b) => b.textContent?.includes('.md'))!);
    expect(anotaciones.exportarW3C).toHaveBeenCalledOnce();
    expect(anotaciones.exportarMarkdown).toHaveBeenCalledOnce();
  });
});
