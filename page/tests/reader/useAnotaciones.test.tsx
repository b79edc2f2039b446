import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FalloNucleo, FalloPropio } from '../../src/core/fallo';
import { puntoDeIndice } from '../../src/core/texto';
import type { ResumenDocumento } from '../../src/core/tipos';
import { useApp } from '../../src/contexto/ProveedorApp';
import { analizarAnotaciones, serializarAnotaciones } from '../../src/reader/anotaciones';
import { contextoSeleccion } from '../../src/reader/seleccion';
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

    expect([...u().perdidas]).toEqual(['perdida']);
    expect(u().lista.map((a) => [a.id, a.desde, a.hasta, a.uri])).toEqual([
      ['perdida', 3, 9, 'tolm:x#unit=u1&char=3,9'],
      ['movida', 33, 36, 'tolm:x#unit=u1&char=33,36'],
      ['quieta', 12, 18, 'tolm:x#unit=u2&char=12,18'],
    ]);
    // The two units annotated asked for once, together; nothing written for what was only shown.
    expect(nucleo.llamadas.filter((l) => l.metodo === 'unidades').map((l) => l.argumentos.slice(1))).toEqual([[1, 2]]);
    expect(nucleo.metodos).not.toContain('guardarAnotaciones');
    expect(nucleo.anotaciones.get(nucleo.entradas[0]!.id)).toBe(fichero);

    // The Markdown names the moved one's new place, and says of the lost one that it is not found.
    nucleo.eleccionGuardar = '/tmp/notas.md';
    await act(() => u().exportarMarkdown());
    const md = String(nucleo.escritos.get('/tmp/notas.md'));
    expect(md).toContain('> «lee» Autora de Prueba 1901, 1\n> <tolm:x#unit=u1&char=33,36>\n\nOjo\n');
    expect(md).toContain('> «lector» Autora de Prueba 1901, 1\n> *No se encuentra en esta versión del texto.*\n\n>');
    expect(md).not.toContain('char=3,9');

    // A change saves the moved one at its new place, with the range it was made on, and keeps the lost one as it was.
    await act(() => u().borrar('quieta'));
    expect(guardado().map((a) => [a.id, a.desde, a.hasta, a.exacto, a.uri, a.origen])).toEqual([
      ['perdida', 3, 9, 'lector', 'tolm:x#unit=u1&char=3,9', undefined],
      ['movida', 33, 36, 'lee', 'tolm:x#unit=u1&char=33,36', [31, 34]],
    ]);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'unidades')).toHaveLength(1);
  });
});
