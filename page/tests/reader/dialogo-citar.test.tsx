import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResumenDocumento, Unit } from '../../src/core/tipos';
import { CLAVE_FORMATO, DialogoCitar } from '../../src/reader/DialogoCitar';
import { falloEn } from '../falsos/dibujo';
import { montar, type Montado } from '../falsos/montar';
import { entradaDePrueba, NucleoFalso, resumenDePrueba } from '../falsos/nucleo-falso';

const copias = vi.hoisted(() => ({ lista: [] as [string, string | undefined][] }));
vi.mock('../../src/componentes/portapapeles', () => ({
  copiarAlPortapapeles: async (texto: string, html?: string) => {
    copias.lista.push([texto, html]);
    return true;
  },
}));

// The formatter runs for real unless a test makes it answer otherwise.
const formateador = vi.hoisted(() => ({ sustituto: null as null | ((...a: unknown[]) => Promise<{ html: string; texto: string }>) }));
vi.mock('../../src/reader/referencia', async (original) => {
  const real = await original<typeof import('../../src/reader/referencia')>();
  return {
    ...real,
    referenciaFormateada: (...a: Parameters<typeof real.referenciaFormateada>) =>
      formateador.sustituto ? formateador.sustituto(...a) : real.referenciaFormateada(...a),
  };
});

let montado: Montado | null = null;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
  copias.lista = [];
  formateador.sustituto = null;
});
afterEach(() => {
  montado?.desmontar();
  montado = null;
  vi.useRealTimers();
});

const asentar = async (veces = 6) => {
  for (let i = 0; i < veces; i++) await act(async () => new Promise<void>((r) => setTimeout(r, 0)));
};

/** Waits until `prueba` holds, letting answers arrive (the real formatter loads its files first). */
async function hasta(prueba: () => boolean) {
  for (let i = 0; i < 400 && !prueba(); i++) await act(async () => new Promise<void>((r) => setTimeout(r, 25)));
  expect(prueba()).toBe(true);
}

function preparar() {
  const nucleo = new NucleoFalso();
  const e = entradaDePrueba(1);
  nucleo.entradas = [e];
  const unidades = nucleo.unidadesDeEntrada(e.id);
  const resumen: ResumenDocumento = {
    ...resumenDePrueba(e, unidades),
    document: {
      ...resumenDePrueba(e, unidades).document,
      metadata: { type: 'book', title: 'El faro', author: [{ family: 'Generada', given: 'Obra' }], issued: { 'date-parts': [[2001]] }, publisher: 'Docgen', volume: 2 },
    },
  };
  return { nucleo, id: e.id, resumen, unidad: unidades[2]! };
}

async function abrir(nucleo: NucleoFalso, id: string, resumen: ResumenDocumento, unidad: Unit | null) {
  montado = await montar(nucleo, <DialogoCitar id={id} resumen={resumen} unidad={unidad} alCerrar={() => {}} />);
  await asentar();
  return montado.raiz.ownerDocument;
}

const bloques = (d: Document) => [...d.querySelectorAll<HTMLElement>('dialog section')];
const boton = (d: Document, nombre: string) =>
  [...d.querySelectorAll<HTMLButtonElement>('dialog button')].find((b) => b.textContent === nombre || b.getAttribute('aria-label') === nombre)!;

describe('DialogoCitar', () => {
  it('shows the short citation, the reference in APA and the URI, and copies each', async () => {
    const { nucleo, id, resumen, unidad } = preparar();
    const d = await abrir(nucleo, id, resumen, unidad);
    await hasta(() => !!d.querySelector('dialog div.codigo'));
    const [corta, referencia, uri] = bloques(d);
    expect(corta!.querySelector('.cita-grande')!.textContent).toBe('Autora de Prueba, Documento 1');
    expect(referencia!.querySelector('div.codigo')!.innerHTML).toBe('<div class="csl-entry">Generada, O. (2001). <i>El faro</i> (Vol. 2). Docgen.</div>');
    expect(uri!.querySelector('pre')!.textContent).toBe(`tolm:sha256-${entradaDePrueba(1).source_sha256}#u`);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'citar' || l.metodo === 'uriAncla').map((l) => l.argumentos)).toEqual([
      [id, unidad.anchor, 'es', null],
      [id, unidad.anchor, null],
    ]);
    expect(boton(d, 'APA 7').getAttribute('aria-pressed')).toBe('true');

    await act(async () => boton(d, 'Copiar: Referencia').click());
    await act(async () => boton(d, 'Copiar: URI').click());
    expect(copias.lista).toEqual([
      ['Generada, O. (2001). El faro (Vol. 2). Docgen.', '<div class="csl-entry">Generada, O. (2001). <i>El faro</i> (Vol. 2). Docgen.</div>'],
      [`tolm:sha256-${entradaDePrueba(1).source_sha256}#u`, undefined],
    ]);
    expect(boton(d, 'Copiar: URI').textContent).toBe('Copiado');
  }, 60_000);

  it('for a recording shows "…" and no URI, and the reference still works', async () => {
    const { nucleo, id, resumen } = preparar();
    localStorage.setItem(CLAVE_FORMATO, 'bibtex');
    const d = await abrir(nucleo, id, resumen, null);
    const [corta, referencia, uri] = bloques(d);
    expect(corta!.querySelector('.cita-grande')!.textContent).toBe('…');
    expect(uri!.querySelector('pre')!.textContent).toBe('');
    expect(referencia!.querySelector('pre')!.textContent).toContain('@book');
    expect(nucleo.metodos).not.toContain('citar');
  });

  it('remembers the chosen format: reopened, it asks for CSL-JSON again without a choice', async () => {
    const { nucleo, id, resumen, unidad } = preparar();
    formateador.sustituto = async () => ({ html: '<i>x</i>', texto: 'x' });
    let d = await abrir(nucleo, id, resumen, unidad);
    await act(async () => boton(d, 'CSL-JSON').click());
    await asentar();
    expect(localStorage.getItem(CLAVE_FORMATO)).toBe('csl');
    expect(bloques(d)[1]!.querySelector('pre')!.textContent).toBe(JSON.stringify({ title: 'Documento 1' }, null, 2));
    montado!.desmontar();
    nucleo.llamadas = [];
    d = await abrir(nucleo, id, resumen, unidad);
    expect(nucleo.llamadas.filter((l) => l.metodo === 'referencia').map((l) => l.argumentos)).toEqual([[id, 'csl']]);
    expect(boton(d, 'CSL-JSON').getAttribute('aria-pressed')).toBe('true');
  });

  it('shows only the answer of the format chosen last', async () => {
    const { nucleo, id, resumen, unidad } = preparar();
    const pendientes: ((v: string) => void)[] = [];
    vi.spyOn(nucleo, 'referencia').mockImplementation(() => new Promise<string>((r) => pendientes.push(r)));
    const estilos: ((v: { html: string; texto: string }) => void)[] = [];
    formateador.sustituto = () => new Promise((r) => estilos.push(r));
    const d = await abrir(nucleo, id, resumen, unidad);
    await act(async () => boton(d, 'BibTeX').click());
    await act(async () => boton(d, 'APA 7').click());
    await asentar();
    expect(estilos).toHaveLength(2);
    // The second APA answer comes first, then the stale BibTeX and the stale first APA.
    await act(async () => estilos[1]!({ html: '<b>nueva</b>', texto: 'nueva' }));
    await act(async () => pendientes[0]!('@book{vieja}'));
    await act(async () => estilos[0]!({ html: '<b>primera</b>', texto: 'primera' }));
    await asentar();
    expect(bloques(d)[1]!.querySelector('div.codigo')!.innerHTML).toBe('<b>nueva</b>');
    expect(localStorage.getItem(CLAVE_FORMATO)).toBe('apa');
  });

  it('shows a link by its text only while the copy keeps it; a failure shows what failed and why, without a copy', async () => {
    const { nucleo, id, resumen, unidad } = preparar();
    const html = 'Obra. <a href="https://e.org/x">https://e.org/x</a>';
    formateador.sustituto = async () => ({ html, texto: 'Obra. https://e.org/x' });
    const d = await abrir(nucleo, id, resumen, unidad);
    expect(bloques(d)[1]!.querySelector('div.codigo')!.innerHTML).toBe('Obra. https://e.org/x');
    await act(async () => boton(d, 'Copiar: Referencia').click());
    expect(copias.lista).toEqual([['Obra. https://e.org/x', html]]);

    formateador.sustituto = async () => {
      throw new Error('apa.csl');
    };
    await act(async () => boton(d, 'Chicago (autor-fecha)').click());
    await asentar();
    expect(falloEn(bloques(d)[1]!.querySelector('[role=alert]'))).toEqual(['No se pudo hacer la referencia: ocurrió un error inesperado', 'apa.csl']);
    expect(bloques(d)[1]!.querySelector('button.copiar')).toBeNull();
  });
});
