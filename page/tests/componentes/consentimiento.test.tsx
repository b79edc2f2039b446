// Consent to load a document's web images and media, one rule in every place that shows one: the place's
// button covers every web reference of the document there; another document, or the place drawn anew, asks
// again.
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Figure, ResumenDocumento } from '../../src/core/tipos';
import { esWeb } from '../../src/core/web';
import { PestanaFiguras } from '../../src/panels/FigurasDocumento';
import { Medio } from '../../src/reader/Medio';
import { PaginaFacsimil } from '../../src/reader/PaginaFacsimil';
import { quitarDibujos } from '../falsos/dibujo';
import { entradaDePrueba, NucleoFalso, resumenDePrueba, unidadDePrueba } from '../falsos/nucleo-falso';
import { montar, pulsar, type Montado } from '../library/montar';

const A = entradaDePrueba(1, { tipo: 'audio', unidades: 2 });
const B = entradaDePrueba(2, { tipo: 'audio', unidades: 2 });
const REFS_A = ['https://uno.example.org/1.png', 'https:dos.example.org/2.png'];
const REFS_B = ['https://tres.example.org/3.png'];

/** A core whose documents' figures are their web references, one figure each. */
class Nucleo extends NucleoFalso {
  refs = new Map<string, string[]>();
  constructor() {
    super();
    this.entradas = [A, B];
  }
  override figuras(id: string): Promise<Figure[]> {
    return super.figuras(id).then(() =>
      (this.refs.get(id) ?? []).map((image, i) => ({ id: `f${i}`, document: 'doc', unit: `u${i + 1}`, image, caption: null, description: null, anchor: {} })),
    );
  }
}

function resumen(id: string, medio: string | null = null): ResumenDocumento {
  const e = id === A.id ? A : B;
  const r = resumenDePrueba(e, [unidadDePrueba('doc', 1), unidadDePrueba('doc', 2)]);
  return { ...r, document: { ...r.document, duration: 30 }, medio: medio === null ? null : { ref: medio, mime: 'audio/mpeg' } };
}

/**
 * Each place drawn for document `id`, whose web references are `refs`, showing the i-th where it shows one
 * at a time (the figures tab lists them all).
 */
type Lugar = (nucleo: Nucleo, id: string, refs: string[], i: number) => ReactNode;

const LUGARES: [string, Lugar][] = [
  ['the facsimile pane', (nucleo, id, refs, i) => <PaginaFacsimil id={id} nucleo={nucleo} unidad={unidadDePrueba('doc', i + 1, { image: refs[i]! })} />],
  [
    'the figures tab',
    (nucleo, id, refs) => {
      nucleo.refs.set(id, refs);
      const sinAnotaciones = { lista: [], editar() {}, borrar() {}, importar() {}, exportarW3C() {}, exportarMarkdown() {} };
      return (
        <PestanaFiguras
          id={id}
          resumen={resumen(id)}
          pestana="figuras"
          alPestana={() => {}}
          alCerrar={() => {}}
          anotaciones={sinAnotaciones}
          alIr={() => {}}
          alRevectorizar={() => {}}
        />
      );
    },
  ],
  ['the media player', (_, id, refs, i) => <Medio id={id} resumen={resumen(id, refs[i]!)} consulta="" alCitar={() => {}} />],
];

let m: Montado | undefined;
afterEach(() => {
  m?.desmontar();
  m = undefined;
  quitarDibujos();
});

/** The web addresses the place has loaded. */
const cargadas = (m: Montado) =>
  m
    .todos('img, audio, video')
    .map((e) => e.getAttribute('src') ?? '')
    .filter(esWeb);
const botones = (m: Montado) => m.todos<HTMLButtonElement>('button').filter((b) => b.textContent?.startsWith('Cargar desde'));

describe('consent to load a web image or medium', () => {
  it.each(LUGARES)('in %s lasts for the document while the place shows it', async (_, lugar) => {
    const nucleo = new Nucleo();
    m = await montar(nucleo, lugar(nucleo, A.id, REFS_A, 0));
    expect(cargadas(m)).toEqual([]);
    expect(botones(m).map((b) => b.textContent)).toContain('Cargar desde uno.example.org');

    // One consent loads what is shown and every later web reference of the same document, at once.
    await pulsar(botones(m)[0]!);
    expect(cargadas(m)).toContain(REFS_A[0]);
    await m.dibujar(lugar(nucleo, A.id, REFS_A, 1));
    expect(cargadas(m)).toContain(REFS_A[1]);
    expect(botones(m)).toEqual([]);

    // Another document asks again, and so does the first one after it.
    await m.dibujar(lugar(nucleo, B.id, REFS_B, 0));
    expect(cargadas(m)).toEqual([]);
    expect(botones(m).map((b) => b.textContent)).toEqual(['Cargar desde tres.example.org']);
    await m.dibujar(lugar(nucleo, A.id, REFS_A, 0));
    expect(cargadas(m)).toEqual([]);

    // The place drawn anew for the same document asks again.
    await pulsar(botones(m)[0]!);
    expect(cargadas(m)).toContain(REFS_A[0]);
    m.desmontar();
    m = await montar(nucleo, lugar(nucleo, A.id, REFS_A, 0));
    expect(cargadas(m)).toEqual([]);
    expect(botones(m)).not.toEqual([]);
  });
});
