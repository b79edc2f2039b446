import { act, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FalloNucleo, FalloPropio } from '../../src/core/fallo';
import { puntoDeIndice } from '../../src/core/texto';
import type { Entrada, Fragment, ResumenDocumento, Unit } from '../../src/core/tipos';
import { useApp } from '../../src/contexto/ProveedorApp';
import { analizarAnotaciones, serializarAnotaciones, type Anotacion } from '../../src/reader/anotaciones';
import { anclaSeleccion, contextoSeleccion } from '../../src/reader/seleccion';
import { useAnotaciones, type NuevaAnotacion, type UsoAnotaciones } from '../../src/reader/useAnotaciones';
import { montar, type Montado } from '../falsos/montar';
import { entradaDePrueba, NucleoFalso, resumenDePrueba, unidadDePrueba } from '../falsos/nucleo-falso';

let montado: Montado | null = null;
afterEach(() => {
  montado?.desmontar();
  montado = null;
});

const asentar = async (veces = 4) => {
  for (let i = 0; i < veces; i++) await act(async () => new Promise<void>((r) => setTimeout(r, 0)));
};

let uso: UsoAnotaciones | null = null;
let avisos: string[] = [];
function Sonda({ id, resumen }: { id: string; resumen: ResumenDocumento }) {
  uso = useAnotaciones(id, resumen);
  avisos = useApp().avisos.map((a) => a.texto);
  return null;
}

const nueva = (exacto: string, unidad = 'u1', desde = 0): NuevaAnotacion => ({
  tipo: 'subrayado',
  unidad,
  ord: Number(unidad.slice(1)),
  desde,
  hasta: desde + exacto.length,
  exacto,
  prefijo: '',
  sufijo: '',
  uri: `tolm:x#char=${desde},${desde + exacto.length}`,
  cita: 'Autora de Prueba 1901, 1',
});

async function preparar(fichero?: string, cambiar: (r: ResumenDocumento) => ResumenDocumento = (r) => r, textos: string[] = []) {
  const nucleo = new NucleoFalso();
  const e = entradaDePrueba(1);
  nucleo.entradas = [e];
  if (textos.length) nucleo.unidadesDe.set(e.id, textos.map((text, i) => unidadDePrueba('doc', i + 1, { text })));
  if (fichero !== undefined) nucleo.anotaciones.set(e.id, fichero);
  const resumen = cambiar(resumenDePrueba(e, nucleo.unidadesDeEntrada(e.id)));
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
  montado = await montar(nucleo, <Sonda id={e.id} resumen={resumen} />);
  await asentar();
  return { nucleo, id: e.id, guardado: () => analizarAnotaciones(nucleo.anotaciones.get(e.id) ?? '[]') };
}

const u = () => uso!;

describe('useAnotaciones', () => {
  it('reads the file, and saves the whole list after each change', async () => {
    const previa = { ...nueva('antes'), id: 'p1', creada: '2020-01-01T00:00:00.000Z' };
    const { nucleo, guardado } = await preparar(serializarAnotaciones([previa], { titulo: 'x', sha256: 's', lengua: 'en' }));
    expect(u().lista.map((a) => a.id)).toEqual(['p1']);
    await act(() => u().anadir(nueva('uno')));
    expect(guardado().map((a) => a.exacto)).toEqual(['antes', 'uno']);
    const hecha = u().lista[1]!;
    expect(hecha.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(hecha.creada).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const texto = JSON.parse(nucleo.anotaciones.values().next().value!);
    expect(texto.label).toBe('Documento 1');
    expect(texto.first.items[0].target.source).toBe(`tolm:sha256-${entradaDePrueba(1).source_sha256}`);

    await act(() => u().editar(hecha.id, 'Una nota'));
    expect(guardado()[1]).toMatchObject({ tipo: 'nota', nota: 'Una nota' });
    await act(() => u().editar(hecha.id, ''));
    const sinNota = JSON.parse(nucleo.anotaciones.values().next().value!).first.items[1];
    expect(sinNota.motivation).toBe('highlighting');
    expect('body' in sinNota).toBe(false);
    await act(() => u().borrar('p1'));
    expect(guardado().map((a) => a.exacto)).toEqual(['uno']);
  });

  it('sends saves one at a time in the order of the changes, so the file ends with the last list', async () => {
    const { nucleo, id, guardado } = await preparar();
    // The first save is slow and the second quick: without the queue the first would land last.
    const pendientes: (() => void)[] = [];
    const enviados: string[][] = [];
    const original = nucleo.guardarAnotaciones.bind(nucleo);
    vi.spyOn(nucleo, 'guardarAnotaciones').mockImplementation((i, json, apartar) => {
      enviados.push(analizarAnotaciones(json).map((a) => a.exacto));
      return new Promise<void>((listo) => pendientes.push(() => void original(i, json, apartar).then(listo)));
    });
    let a: Promise<void>, b: Promise<void>, c: Promise<void>;
    act(() => {
      a = u().anadir(nueva('uno'));
    });
    await asentar();
    act(() => {
      b = u().anadir(nueva('dos'));
      c = u().borrar('nadie');
    });
    await asentar();
    // Shown at once, sent one at a time.
    expect(u().lista.map((x) => x.exacto)).toEqual(['uno', 'dos']);
    expect(enviados).toEqual([['uno']]);
    pendientes.shift()!();
    await act(() => a);
    await asentar();
    expect(enviados).toEqual([['uno'], ['uno', 'dos']]);
    pendientes.shift()!();
    await act(() => b);
    await asentar();
    pendientes.shift()!();
    await act(() => c);
    expect(enviados).toEqual([['uno'], ['uno', 'dos'], ['uno', 'dos']]);
    expect(guardado().map((x) => x.exacto)).toEqual(['uno', 'dos']);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'guardarAnotaciones').every((l) => l.argumentos[0] === id)).toBe(true);
  });

  it('keeps going after a failed save, which leaves the list shown and rejects the change', async () => {
    const { nucleo, guardado } = await preparar();
    nucleo.fallos.guardarAnotaciones = 'No space left on device (os error 28)';
    let fallo: unknown = null;
    await act(() => u().anadir(nueva('uno')).catch((e: unknown) => void (fallo = e)));
    expect(fallo).toBe('No space left on device (os error 28)');
    expect(u().lista.map((x) => x.exacto)).toEqual(['uno']);
    expect(nucleo.anotaciones.size).toBe(0);
    delete nucleo.fallos.guardarAnotaciones;
    await act(() => u().anadir(nueva('dos')));
    expect(guardado().map((x) => x.exacto)).toEqual(['uno', 'dos']);
  });

  it('never replaces a file it could not read: a change reads it again first, and is refused while it cannot', async () => {
    const previa = { ...nueva('antes'), id: 'p1', creada: '2020-01-01T00:00:00.000Z' };
    const fichero = serializarAnotaciones([previa], { titulo: 'x', sha256: 's', lengua: 'es' });
    const nucleo = new NucleoFalso();
    const e = entradaDePrueba(1);
    nucleo.entradas = [e];
    nucleo.anotaciones.set(e.id, fichero);
    const ilegible = new FalloNucleo('Input/output error (os error 5)', 'entrada_salida');
    nucleo.fallos.leerAnotaciones = ilegible;
    localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
    montado = await montar(nucleo, <Sonda id={e.id} resumen={resumenDePrueba(e, nucleo.unidadesDeEntrada(e.id))} />);
    await asentar();
    expect(u().fallo).toBe(ilegible);
    expect(avisos).toEqual(['No se pudieron leer las anotaciones: el disco no pudo leer o escribir']);

    await act(() => expect(u().anadir(nueva('uno'))).rejects.toBe(ilegible));
    expect(nucleo.metodos.filter((x) => x === 'leerAnotaciones')).toHaveLength(2);
    expect(nucleo.metodos).not.toContain('guardarAnotaciones');
    expect(nucleo.anotaciones.get(e.id)).toBe(fichero);

    delete nucleo.fallos.leerAnotaciones;
    await act(() => u().anadir(nueva('uno')));
    expect(u().fallo).toBeNull();
    expect(analizarAnotaciones(nucleo.anotaciones.get(e.id)!).map((x) => x.exacto)).toEqual(['antes', 'uno']);
  });

  it('replaces an annotation added again under its id, keeping its creation time', async () => {
    const { nucleo, guardado } = await preparar();
    nucleo.fallos.guardarAnotaciones = 'Permission denied (os error 13)';
    await act(() => u().anadir({ ...nueva('uno'), id: 'r1' }).catch(() => {}));
    const creada = u().lista[0]!.creada;
    delete nucleo.fallos.guardarAnotaciones;
    await act(() => u().anadir({ ...nueva('uno'), id: 'r1', tipo: 'nota', nota: 'Al final, nota' }));
    expect(guardado().map((x) => [x.id, x.tipo, x.nota, x.creada])).toEqual([['r1', 'nota', 'Al final, nota', creada]]);
  });

  it('never overwrites a file that is not JSON: the user is told and the first save sets it aside', async () => {
    const { nucleo, id, guardado } = await preparar('notas a mano');
    expect(u().lista).toEqual([]);
    expect(avisos).toEqual([expect.stringContaining('no se puede leer')]);
    await act(() => u().anadir(nueva('uno')));
    expect(nucleo.anotacionesApartadas).toEqual(['notas a mano']);
    expect(guardado().map((x) => x.exacto)).toEqual(['uno']);
    await act(() => u().anadir(nueva('dos')));
    const llamadas = nucleo.llamadas.filter((l) => l.metodo === 'guardarAnotaciones').map((l) => l.argumentos.length);
    // Only the first save asks for the set-aside.
    expect(llamadas).toEqual([3, 2]);
    expect(nucleo.llamadas.find((l) => l.metodo === 'guardarAnotaciones')!.argumentos.slice(0, 1)).toEqual([id]);
  });

  it('asks for the set-aside after the program refused a file the page never saw', async () => {
    const { nucleo, guardado } = await preparar();
    // A file that is not UTF-8 reads as none, and the program refuses to replace it.
    nucleo.anotaciones.set(nucleo.entradas[0]!.id, 'notas a mano');
    let fallo = false;
    await act(() => u().anadir(nueva('uno')).catch(() => void (fallo = true)));
    expect(fallo).toBe(true);
    expect(avisos).toEqual([expect.stringContaining('no se puede leer')]);
    await act(() => u().anadir(nueva('dos')));
    expect(nucleo.anotacionesApartadas).toEqual(['notas a mano']);
    expect(guardado().map((x) => x.exacto)).toEqual(['uno', 'dos']);
  });

  it('imports the annotations it lacks, twice adds nothing, and refuses a text that is not JSON, changing nothing', async () => {
    const { nucleo, guardado } = await preparar();
    const fichero = serializarAnotaciones(
      [
        { ...nueva('a'), id: 'i1', creada: '2020-01-01T00:00:00.000Z' },
        { ...nueva('b'), id: 'i2', creada: '2020-01-01T00:00:00.000Z' },
      ],
      { titulo: '', sha256: '', lengua: 'es' },
    );
    await act(() => u().importar(fichero));
    await act(() => u().importar(fichero));
    expect(u().lista.map((x) => x.id)).toEqual(['i1', 'i2']);
    expect(guardado().map((x) => x.id)).toEqual(['i1', 'i2']);
    const antes = nucleo.llamadas.length;
    await act(() => expect(u().importar('no es JSON')).rejects.toEqual(new FalloPropio('noSonAnotaciones')));
    expect(nucleo.llamadas.length).toBe(antes);
  });

  it('names the document in the file as the reader does, its own title before the entry’s', async () => {
    const sinMetadatos = (r: ResumenDocumento): ResumenDocumento => ({ ...r, document: { ...r.document, metadata: null, title: 'El título del fichero' } });
    const { nucleo } = await preparar(undefined, sinMetadatos);
    await act(() => u().anadir(nueva('uno')));
    expect(JSON.parse(nucleo.anotaciones.values().next().value!).label).toBe('El título del fichero');
  });

  it('exports the file and the Markdown under the entry’s name', async () => {
    const { nucleo } = await preparar();
    nucleo.eleccionGuardar = '/tmp/salida';
    await act(() => u().anadir({ ...nueva('uno'), tipo: 'nota', nota: 'Ojo' }));
    await act(() => u().exportarW3C());
    await act(() => u().exportarMarkdown());
    const guardados = nucleo.llamadas.filter((l) => l.metodo === 'guardarComo').map((l) => [l.argumentos[0], l.argumentos[2]]);
    expect(guardados).toEqual([
      ['documento-1.tolma.json', 'application/ld+json'],
      ['documento-1.md', 'text/markdown'],
    ]);
    const md = String(nucleo.escritos.get('/tmp/salida'));
    expect(md).toContain('# Documento 1\n\n*Autora de Prueba, 1901*\n\n## Subrayados y notas\n\n> «uno» Autora de Prueba 1901, 1\n');
    expect(md).toContain('\nOjo\n');
    // The fake document's metadata has only a title, so the reference is that title made by APA.
    expect(md).toMatch(/## Referencia\n\n.*Documento 1.*\n$/);
  }, 60_000);

  it('lists each annotation where this version of the text holds its words, and saves that only with a change', async () => {
    const antes = 'El lector al que va este libro lee despacio.';
    const ahora = 'El editor, al que va este libro, lee despacio.';
    const otra = 'Texto de la unidad 2.';
    // Made on the text before, as the reader makes them.
    const sobre = (texto: string, palabra: string, id: string, unidad = 'u1') => {
      const i = texto.indexOf(palabra);
      const chars = `${puntoDeIndice(texto, i)},${puntoDeIndice(texto, i + palabra.length)}`;
      return {
        ...nueva(palabra, unidad, puntoDeIndice(texto, i)),
        ...contextoSeleccion(texto, { desde: i, hasta: i + palabra.length }),
        id,
        uri: `tolm:x#unit=${unidad}&char=${chars}`,
        creada: '2020-01-01T00:00:00.000Z',
      };
    };
    const hechas = [sobre(antes, 'lector', 'perdida'), { ...sobre(antes, 'lee', 'movida'), tipo: 'nota' as const, nota: 'Ojo' }, sobre(otra, 'unidad', 'quieta', 'u2')];
    const fichero = serializarAnotaciones(hechas, { titulo: 'x', sha256: 's', lengua: 'es' });
    const { nucleo, guardado } = await preparar(fichero, undefined, [ahora, otra, 'Tres.']);

    // The moved one cited anew where it lies (the fake program's anchor of the whole unit's one passage).
    const uriNueva = `tolm:sha256-${entradaDePrueba(1).source_sha256}#u&char=33,36`;
    const citaNueva = 'Autora de Prueba, Documento 1';
    expect([...u().perdidas]).toEqual(['perdida']);
    expect(u().lista.map((a) => [a.id, a.desde, a.hasta, a.uri, a.cita])).toEqual([
      ['perdida', 3, 9, 'tolm:x#unit=u1&char=3,9', 'Autora de Prueba 1901, 1'],
      ['movida', 33, 36, uriNueva, citaNueva],
      ['quieta', 12, 18, 'tolm:x#unit=u2&char=12,18', 'Autora de Prueba 1901, 1'],
    ]);
    // The two units annotated asked for once, together; nothing written for what was only shown.
    expect(nucleo.llamadas.filter((l) => l.metodo === 'unidades').map((l) => l.argumentos.slice(1))).toEqual([[1, 2]]);
    expect(nucleo.metodos).not.toContain('guardarAnotaciones');
    expect(nucleo.anotaciones.get(nucleo.entradas[0]!.id)).toBe(fichero);

    // The Markdown names the moved one's new place, and says of the lost one that it is not found.
    nucleo.eleccionGuardar = '/tmp/notas.md';
    await act(() => u().exportarMarkdown());
    const md = String(nucleo.escritos.get('/tmp/notas.md'));
    expect(md).toContain(`> «lee» ${citaNueva}\n> <${uriNueva}>\n\nOjo\n`);
    expect(md).toContain('> «lector» Autora de Prueba 1901, 1\n> *No se encuentra en esta versión del texto.*\n\n>');
    expect(md).not.toContain('char=3,9');

    // A change saves the moved one at its new place, with the range it was made on, and keeps the lost one as it was.
    await act(() => u().borrar('quieta'));
    expect(guardado().map((a) => [a.id, a.desde, a.hasta, a.exacto, a.uri, a.origen])).toEqual([
      ['perdida', 3, 9, 'lector', 'tolm:x#unit=u1&char=3,9', undefined],
      ['movida', 33, 36, 'lee', uriNueva, [31, 34]],
    ]);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'unidades')).toHaveLength(1);
  });
});

// A unit of four paragraphs, each a passage whose anchor names its section and paragraph, as a converted web
// page has them; a note on words of one of them, made as the reader makes it.
const SECCION = { type: 'web', url: 'https://example.org/manual.html#_reglas', path: ['Prefacio', '3. Acerca de este documento'] };
const PARRAFOS = [
  'Este documento pretende ser una guía rápida del sistema.',
  'Las órdenes se escriben en letra monoespaciada.',
  'Haga copias de seguridad de sus datos antes de cada actualización.',
  'Las estadísticas de uso vienen de «popcon».',
];

const OTRA = 'Otra unidad, con una nota que no se mueve.';

/** Unit u1 holding the paragraphs in `orden` (indices of PARRAFOS), and its passages numbered in that order. */
function unidadDeParrafos(orden: readonly number[]): { unidad: Unit; fragmentos: Fragment[] } {
  const text = orden.map((i) => PARRAFOS[i]!).join('\n\n');
  const unidad = unidadDePrueba('doc', 1, { anchor: { ...SECCION }, text });
  let desde = 0;
  const fragmentos = orden.map((i, k): Fragment => {
    const parrafo = PARRAFOS[i]!;
    const chars = [puntoDeIndice(text, desde), puntoDeIndice(text, desde + parrafo.length)];
    desde += parrafo.length + 2;
    return { n: k + 1, id: `u1-p${k + 1}`, document: 'doc', unit: 'u1', ord: k + 1, text: parrafo, context: '', section: null, anchor: { ...SECCION, paragraph: k + 1, chars }, anchor_end: null, search_text: null };
  });
  return { unidad, fragmentos };
}

/** What the fake program answers for words of paragraph `p` at code points [a, b). */
const uriFalsa = (e: Entrada, p: number, [a, b]: readonly number[]) => `tolm:sha256-${e.source_sha256}#u&para=${p}&char=${a},${b}`;
const citaFalsa = (e: Entrada, p: number) => `${e.autores}, ${e.titulo}, párr. ${p}`;

/** A note on `palabras` of the unit laid out as `orden`, with the URI and citation the reader gave it there. */
function notaSobre(e: Entrada, orden: readonly number[], palabras: string, id = 'n1') {
  const { unidad, fragmentos } = unidadDeParrafos(orden);
  const i = unidad.text.indexOf(palabras);
  const ancla = anclaSeleccion(unidad, fragmentos, { desde: i, hasta: i + palabras.length });
  const p = ancla.paragraph as number;
  return {
    ...nueva(palabras, 'u1', ancla.chars[0]),
    ...contextoSeleccion(unidad.text, { desde: i, hasta: i + palabras.length }),
    id,
    tipo: 'nota' as const,
    nota: 'Ojo',
    uri: uriFalsa(e, p, ancla.chars),
    cita: citaFalsa(e, p),
    creada: '2020-01-01T00:00:00.000Z',
  };
}

/** Entry 1 whose file holds `notas`, its unit u1 laid out as `orden` (and a unit u2) in the program. */
function nucleoCon(notas: readonly Anotacion[], orden: readonly number[]) {
  const nucleo = new NucleoFalso();
  const e = entradaDePrueba(1);
  nucleo.entradas = [e];
  ponerUnidad(nucleo, e, orden);
  nucleo.anotaciones.set(e.id, serializarAnotaciones(notas, { titulo: 'x', sha256: 's', lengua: 'es' }));
  return { nucleo, e };
}

function ponerUnidad(nucleo: NucleoFalso, e: Entrada, orden: readonly number[]) {
  const { unidad, fragmentos } = unidadDeParrafos(orden);
  nucleo.unidadesDe.set(e.id, [unidad, unidadDePrueba('doc', 2, { text: OTRA })]);
  nucleo.fragmentosDe.set(e.id, fragmentos);
}

const llamadasA = (nucleo: NucleoFalso, metodo: string) => nucleo.llamadas.filter((l) => l.metodo === metodo).map((l) => l.argumentos);

describe('useAnotaciones: a moved note cited where it lies', () => {
  const e1 = entradaDePrueba(1);
  it.each([
    ['the third paragraph put first', 'copias de seguridad', [2, 0, 1, 3], 3, 1],
    ['the first paragraph put last', 'guía rápida', [1, 2, 3, 0], 1, 4],
  ])('%s: the list, the saved file and both exports name the new paragraph; put back, the old one', async (_, palabras, orden, antes, ahora) => {
    const hecha = notaSobre(e1, [0, 1, 2, 3], palabras);
    const quieta = { ...nueva('nota', 'u2', 21), ...contextoSeleccion(OTRA, { desde: 21, hasta: 25 }), id: 'q1', creada: '2020-01-01T00:00:00.000Z' };
    const { nucleo, e } = nucleoCon([hecha, quieta], orden);
    localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
    montado = await montar(nucleo, <Sonda id={e.id} resumen={resumenDePrueba(e, nucleo.unidadesDeEntrada(e.id))} />);
    await asentar();

    const texto = nucleo.unidadesDeEntrada(e.id)[0]!.text;
    const i = texto.indexOf(palabras);
    const rango = [puntoDeIndice(texto, i), puntoDeIndice(texto, i + palabras.length)];
    expect(rango).not.toEqual([hecha.desde, hecha.hasta]);
    const [movida, sinMover] = u().lista;
    expect([movida!.desde, movida!.hasta, movida!.uri, movida!.cita]).toEqual([...rango, uriFalsa(e, ahora, rango), citaFalsa(e, ahora)]);
    expect(sinMover).toEqual({ ...quieta, ord: 0 });
    expect(u().perdidas.size).toBe(0);
    // Asked for the moved note only: its unit's passages once, its place once.
    expect(llamadasA(nucleo, 'fragmentos')).toEqual([[e.id, 'u1']]);
    expect(llamadasA(nucleo, 'citar').map((a) => [(a[1] as { paragraph: number }).paragraph, a[2]])).toEqual([[ahora, 'es']]);
    expect(llamadasA(nucleo, 'uriAncla')).toHaveLength(1);

    nucleo.eleccionGuardar = '/tmp/notas.md';
    await act(() => u().exportarMarkdown());
    const md = String(nucleo.escritos.get('/tmp/notas.md'));
    expect(md).toContain(`> «${palabras}» ${citaFalsa(e, ahora)}\n> <${uriFalsa(e, ahora, rango)}>\n\nOjo\n`);
    expect(md).not.toContain(`para=${antes}&`);
    expect(md).not.toContain(`párr. ${antes}`);
    nucleo.eleccionGuardar = '/tmp/notas.tolma.json';
    await act(() => u().exportarW3C());
    const [w3c] = JSON.parse(String(nucleo.escritos.get('/tmp/notas.tolma.json'))).first.items;
    expect([w3c['tolm:citation'], w3c.target.selector[0].value]).toEqual([citaFalsa(e, ahora), uriFalsa(e, ahora, rango)]);

    // A change saves it cited where it lies, with the range it was made on.
    await act(() => u().editar('q1', 'Sigue aquí'));
    const [guardada] = analizarAnotaciones(nucleo.anotaciones.get(e.id)!);
    expect([guardada!.desde, guardada!.hasta, guardada!.uri, guardada!.cita, guardada!.origen]).toEqual([
      ...rango,
      uriFalsa(e, ahora, rango),
      citaFalsa(e, ahora),
      [hecha.desde, hecha.hasta],
    ]);
    expect(llamadasA(nucleo, 'citar')).toHaveLength(1);

    // The text put back as it was: the note is cited where it was made again, as it was made.
    ponerUnidad(nucleo, e, [0, 1, 2, 3]);
    await act(async () => u().recargar());
    await asentar();
    const vuelta = u().lista[0]!;
    expect([vuelta.desde, vuelta.hasta, vuelta.uri, vuelta.cita, vuelta.origen]).toEqual([hecha.desde, hecha.hasta, hecha.uri, hecha.cita, undefined]);
    await act(() => u().editar('q1', ''));
    expect(analizarAnotaciones(nucleo.anotaciones.get(e.id)!)[0]).toMatchObject({ desde: hecha.desde, hasta: hecha.hasta, uri: hecha.uri, cita: hecha.cita });
  });

  it('cites anew a note an earlier save moved with its old citation; asks nothing for one lost or in a unit not read', async () => {
    // Saved moved by a build that rewrote only the range of its URI: the new range, the old paragraph.
    const hecha = notaSobre(e1, [0, 1, 2, 3], 'copias de seguridad');
    const { unidad } = unidadDeParrafos([2, 0, 1, 3]);
    const i = unidad.text.indexOf('copias de seguridad');
    const rango = [puntoDeIndice(unidad.text, i), puntoDeIndice(unidad.text, i + 19)];
    const vieja = { ...hecha, desde: rango[0]!, hasta: rango[1]!, uri: uriFalsa(e1, 3, rango), origen: [hecha.desde, hecha.hasta] as [number, number] };
    const fuera = { ...nueva('algo', 'u9', 0), id: 'fuera', origen: [5, 9] as [number, number], creada: '2020-01-01T00:00:00.000Z' };
    const perdida = { ...nueva('inexistente', 'u2', 0), id: 'perdida', origen: [5, 16] as [number, number], creada: '2020-01-01T00:00:00.000Z' };
    const { nucleo, e } = nucleoCon([vieja, fuera, perdida], [2, 0, 1, 3]);
    localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
    montado = await montar(nucleo, <Sonda id={e.id} resumen={resumenDePrueba(e, nucleo.unidadesDeEntrada(e.id))} />);
    await asentar();

    expect(u().lista.map((a) => [a.id, a.desde, a.uri, a.cita])).toEqual([
      ['n1', rango[0], uriFalsa(e, 1, rango), citaFalsa(e, 1)],
      ['fuera', 0, fuera.uri, fuera.cita],
      ['perdida', 0, perdida.uri, perdida.cita],
    ]);
    expect(llamadasA(nucleo, 'citar')).toHaveLength(1);
    nucleo.eleccionGuardar = '/tmp/notas.md';
    await act(() => u().exportarMarkdown());
    expect(String(nucleo.escritos.get('/tmp/notas.md'))).toContain(`> «copias de seguridad» ${citaFalsa(e, 1)}\n> <${uriFalsa(e, 1, rango)}>\n`);
    await act(() => u().borrar('fuera'));
    expect(analizarAnotaciones(nucleo.anotaciones.get(e.id)!).map((a) => [a.id, a.cita, a.origen])).toEqual([
      ['n1', citaFalsa(e, 1), [hecha.desde, hecha.hasta]],
      ['perdida', perdida.cita, [5, 16]],
    ]);
  });

  it('saves a moved note as it was while its citation cannot be had, fails the export meanwhile, and asks again', async () => {
    const hecha = notaSobre(e1, [0, 1, 2, 3], 'copias de seguridad');
    const { nucleo, e } = nucleoCon([hecha], [2, 0, 1, 3]);
    nucleo.fallos.citar = 'El documento ya no está abierto.';
    localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
    montado = await montar(nucleo, <Sonda id={e.id} resumen={resumenDePrueba(e, nucleo.unidadesDeEntrada(e.id))} />);
    await asentar();
    // Drawn where its words lie.
    expect(u().lista[0]!.desde).not.toBe(hecha.desde);

    // Saved as it was made: no range cited as another place, and its place found again the next time.
    await act(() => u().anadir(nueva('Otra', 'u2', 0)));
    const [guardada, otra] = analizarAnotaciones(nucleo.anotaciones.get(e.id)!);
    expect(guardada).toEqual({ ...hecha, ord: 0 });
    expect(otra!.exacto).toBe('Otra');
    expect(u().lista[0]!.desde).not.toBe(hecha.desde);

    nucleo.eleccionGuardar = '/tmp/notas.md';
    await act(() => expect(u().exportarMarkdown()).rejects.toBe('El documento ya no está abierto.'));
    await act(() => expect(u().exportarW3C()).rejects.toBe('El documento ya no está abierto.'));
    expect(nucleo.escritos.size).toBe(0);

    delete nucleo.fallos.citar;
    await act(() => u().exportarMarkdown());
    expect(String(nucleo.escritos.get('/tmp/notas.md'))).toContain(`> «copias de seguridad» ${citaFalsa(e, 1)}\n`);
    expect(u().lista[0]!.cita).toBe(citaFalsa(e, 1));
    // The passages, read once, are not asked for again.
    expect(llamadasA(nucleo, 'fragmentos')).toHaveLength(1);
  });

  it('drops the citation that comes for a document no longer shown', async () => {
    // Two documents with the same unit id, the same move and the same range: only the citation tells them apart.
    const e2 = entradaDePrueba(2);
    const nucleo = new NucleoFalso();
    nucleo.entradas = [e1, e2];
    for (const e of [e1, e2]) {
      ponerUnidad(nucleo, e, [2, 0, 1, 3]);
      nucleo.anotaciones.set(e.id, serializarAnotaciones([notaSobre(e, [0, 1, 2, 3], 'copias de seguridad')], { titulo: 'x', sha256: 's', lengua: 'es' }));
    }
    let mostrarOtro: () => void = () => {};
    function Cambiante() {
      const [e, setE] = useState(e1);
      mostrarOtro = () => setE(e2);
      return <Sonda id={e.id} resumen={resumenDePrueba(e, nucleo.unidadesDeEntrada(e.id))} />;
    }
    nucleo.demoras.citar = 40;
    localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
    montado = await montar(nucleo, <Cambiante />);
    await asentar();
    expect(llamadasA(nucleo, 'citar').map((a) => a[0])).toEqual([e1.id]);
    delete nucleo.demoras.citar;
    act(() => mostrarOtro());
    await asentar();
    expect(u().lista[0]!.cita).toBe(citaFalsa(e2, 1));
    await act(async () => new Promise<void>((r) => setTimeout(r, 60)));
    expect(u().lista[0]!.cita).toBe(citaFalsa(e2, 1));
  });
});
