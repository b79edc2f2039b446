import { act, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Fragment, Unit } from '../../src/core/tipos';
import { esExterna } from '../../src/core/web';
import { ProveedorTextos } from '../../src/contexto/ProveedorTextos';
import { HojaUnidad } from '../../src/reader/HojaUnidad';
import { estadoFacsimil, PaginaFacsimil, type PropsPaginaFacsimil } from '../../src/reader/PaginaFacsimil';
import { localizarPasajes } from '../../src/reader/pasajes';
import { TextoUnidad, type AnotacionEnTexto, type PropsTextoUnidad } from '../../src/reader/TextoUnidad';
import { nuevoDibujo, quitarDibujos } from '../falsos/dibujo';
import { fragmentoDePrueba, unidadDePrueba } from '../falsos/nucleo-falso';

const EMOJI = '\u{1F600}';

afterEach(quitarDibujos);

function dibujar(nodo: ReactNode): HTMLElement {
  const d = nuevoDibujo();
  d.pintar(<ProveedorTextos lengua="es">{nodo}</ProveedorTextos>);
  return d.raiz;
}

const unidad = (cambios: Partial<Unit> = {}) => unidadDePrueba('doc', 3, cambios);

function texto(u: Unit, cambios: Partial<PropsTextoUnidad> = {}) {
  return dibujar(
    <TextoUnidad unidad={u} fragmentos={[]} anotaciones={[]} consulta="" alCitarPasaje={() => {}} alClicAnotacion={() => {}} {...cambios} />,
  );
}

/** An annotation of unit u3 over [desde, hasta) of `t` (code points), quoting what the text holds there. */
const enTexto = (id: string, t: string, desde: number, hasta: number, cambios: Partial<AnotacionEnTexto> = {}): AnotacionEnTexto => {
  const puntos = [...t];
  return {
    id,
    unidad: 'u3',
    desde,
    hasta,
    exacto: puntos.slice(desde, hasta).join(''),
    prefijo: puntos.slice(0, desde).join(''),
    sufijo: puntos.slice(hasta).join(''),
    ...cambios,
  };
};

/** The pieces as [offset, text], in document order. */
const piezas = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>('[data-o]')].map((s) => [Number(s.dataset.o), s.textContent]);

describe('TextoUnidad', () => {
  it.each(['', '\n \n  \n', '   '])('shows the no-text line for %j', (t) => {
    const c = texto(unidad({ text: t }));
    expect(c.querySelector('article p.apagado')?.textContent).toBe('Esta página no tiene texto.');
    expect(c.querySelector('[data-o]')).toBeNull();
  });

  it('writes blocks as headings, quotations and paragraphs with emphasis, each piece with its offset', () => {
    const t = '# Uno\n\n#### Dos\n\n> cita\n> sigue\n\nun **fuerte** y *leve*';
    const c = texto(unidad({ text: t }));
    const article = c.querySelector('article')!;
    expect([...article.querySelectorAll('.pasaje > :last-child')].map((e) => e.tagName)).toEqual(['H2', 'H3', 'BLOCKQUOTE', 'P']);
    expect(article.querySelector('strong')?.textContent).toBe('fuerte');
    expect(article.querySelector('em')?.textContent).toBe('leve');
    for (const [o, s] of piezas(c)) expect(t.slice(o as number, (o as number) + (s as string).length)).toBe(s);
    expect(article.textContent).not.toContain('*');
    expect(article.querySelector('blockquote br')).not.toBeNull();
  });

  it('breaks a line inside a paragraph and counts the line feed in later offsets', () => {
    const c = texto(unidad({ text: 'uno\ndos' }));
    expect(c.querySelector('p br')).not.toBeNull();
    expect(piezas(c)).toEqual([
      [0, 'uno'],
      [4, 'dos'],
    ]);
  });

  it('marks the words of the query', () => {
    const c = texto(unidad({ text: 'El corazón, el Corazon.' }), { consulta: 'CORAZÓN' });
    expect([...c.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['corazón', 'Corazon']);
  });

  it('draws an annotation across an emphasis span as one mark per piece, all with its id', () => {
    const t = 'uno **dos** tres';
    const a = enTexto('a1', t, 2, 13, { nota: 'ojo' });
    const alClic = vi.fn();
    const otras = [enTexto('otra', t, 0, 3, { unidad: 'u9' }), enTexto('sin', t, 0, 0, { desde: -1, hasta: -1 })];
    const c = texto(unidad({ text: t }), { anotaciones: [a, ...otras], alClicAnotacion: alClic });
    const marcas = [...c.querySelectorAll<HTMLElement>('mark.subrayado')];
    expect(marcas.length).toBeGreaterThanOrEqual(3);
    expect(new Set(marcas.map((m) => m.dataset.anotacion))).toEqual(new Set(['a1']));
    expect(marcas.map((m) => m.textContent).join('')).toBe('o dos t');
    expect(marcas[0]!.title).toBe('ojo');
    expect(marcas[0]!.hasAttribute('data-nota')).toBe(true);
    act(() => marcas[1]!.click());
    expect(alClic).toHaveBeenCalledWith(a);
  });

  it('covers a whole astral character with a highlight given in code points', () => {
    const t = `a${EMOJI}b`;
    const c = texto(unidad({ text: t }), { anotaciones: [enTexto('x', t, 1, 2)] });
    expect(c.querySelector('mark.subrayado')?.textContent).toBe(EMOJI);
  });

  it('draws an annotation on its words where the text moved them, and nowhere once they are gone', () => {
    const antes = `El ${EMOJI} lector al que va este libro lee el mar.`;
    const ahora = `El ${EMOJI} editor, al que este libro va, lee el mar.`;
    // Made on «lector» and «lee» of the text before; drawn on the text as it is now.
    const lector = enTexto('lector', antes, 5, 11);
    const lee = enTexto('lee', antes, 33, 36);
    const c = texto(unidad({ text: ahora }), { anotaciones: [lector, lee] });
    const marcas = [...c.querySelectorAll<HTMLElement>('mark.subrayado')];
    expect(marcas.map((m) => [m.dataset.anotacion, m.textContent])).toEqual([['lee', 'lee']]);
    const pieza = marcas[0]!.querySelector<HTMLElement>('[data-o]')!;
    expect(Number(pieza.dataset.o)).toBe(ahora.indexOf(' lee ') + 1);
  });

  it('ties blocks to located passages, highlights one and cites it', () => {
    const u = unidad({ text: 'Primero aquí.\n\nSegundo allí.\n\nTercero.' });
    const f1 = fragmentoDePrueba('doc', u, 1, { text: 'Primero aquí.\n\nSegundo', anchor: { chars: [0, 22] } });
    const f2 = fragmentoDePrueba('doc', u, 2, { unit: 'otra', text: 'Tercero.', anchor: { chars: [0, 3] } });
    const perdido = fragmentoDePrueba('doc', u, 3, { unit: 'otra', text: 'Nada de esto', anchor: {} });
    const alCitar = vi.fn();
    const c = texto(u, { fragmentos: [f1, f2, perdido], destacado: 'f2', alCitarPasaje: alCitar });
    const pasajes = [...c.querySelectorAll<HTMLElement>('.pasaje')];
    expect(pasajes.map((p) => p.dataset.fragmento)).toEqual(['f1', 'f1', 'f2']);
    expect(pasajes.map((p) => p.className)).toEqual(['pasaje', 'pasaje', 'pasaje destacado']);
    const boton = pasajes[2]!.querySelector<HTMLButtonElement>('button.citar-pasaje')!;
    expect(boton.getAttribute('aria-label')).toBe('Citar este pasaje');
    act(() => boton.click());
    expect(alCitar).toHaveBeenCalledWith(f2);
  });

  it('brings the passage named by the address into view once its fragments arrive, and only once', () => {
    const u = unidad({ text: 'Primero.\n\nSegundo.\n\nTercero.' });
    const f3 = fragmentoDePrueba('doc', u, 3, { text: 'Tercero.', anchor: { chars: [18, 26] } });
    const vistos: string[] = [];
    const espia = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      vistos.push((this as HTMLElement).dataset.fragmento ?? '');
    });
    const d = nuevoDibujo();
    const pintar = (fragmentos: Fragment[], consulta = '') =>
      d.pintar(
        <ProveedorTextos lengua="es">
          <TextoUnidad unidad={u} fragmentos={fragmentos} anotaciones={[]} consulta={consulta} destacado="f3" alCitarPasaje={() => {}} alClicAnotacion={() => {}} />
        </ProveedorTextos>,
      );
    pintar([]); // the unit's text first, its passages not yet
    expect(vistos).toEqual([]);
    pintar([f3]);
    expect(vistos).toEqual(['f3']);
    pintar([f3], 'tercero'); // a redraw keeps the reader's own scrolling
    pintar([{ ...f3 }]);
    expect(vistos).toEqual(['f3']);
    espia.mockRestore();
  });

  it('locates or drops fragments of another unit without throwing', () => {
    const u = unidad({ text: 'Hola mundo.' });
    const ajenos = [
      fragmentoDePrueba('doc', u, 1, { unit: 'u1', text: 'mundo', anchor: null as unknown as Fragment['anchor'] }),
      fragmentoDePrueba('doc', u, 2, { unit: 'u1', text: '', anchor: { chars: 'x' } }),
      fragmentoDePrueba('doc', u, 3, { unit: 'u3', text: '', anchor: { chars: [5, 99] } }),
    ];
    expect(localizarPasajes(u.text, u.id, ajenos).map((p) => [p.fragmento.id, p.desde, p.hasta])).toEqual([
      ['f1', 5, 10],
      ['f3', 5, 11],
    ]);
  });
});

describe('HojaUnidad', () => {
  const hoja = (u: Unit) =>
    dibujar(
      <HojaUnidad unidad={u} posicion={4} total={9} fragmentos={[]} anotaciones={[]} consulta="" alCitarPasaje={() => {}} alClicAnotacion={() => {}} />,
    );

  it('shows an inferred folio in brackets with the gold seal, the place, the head, notes and seals', () => {
    const c = hoja(
      unidad({
        printed: 'xii',
        anchor: { type: 'page', source: 'inferred', matter: 'front' },
        header: 'CAPÍTULO I',
        notes: ['Una nota.', { n: 2 }],
        confidence: 0.873,
        reader: 'tesseract',
      }),
    );
    expect(c.querySelector('.hoja')?.getAttribute('data-unidad')).toBe('u3');
    expect(c.querySelector('.margen .folio')?.textContent).toBe('[xii]');
    expect(c.querySelector('.margen .fisica')?.textContent).toBe('4/9');
    expect(c.querySelector('h2.oculto-visual')?.textContent).toBe('Página física 4 de 9, xii');
    expect(c.querySelector('.titulillo')?.textContent).toBe('CAPÍTULO I');
    expect([...c.querySelectorAll('.notas-pie li')].map((l) => l.textContent)).toEqual(['Una nota.', '{"n":2}']);
    expect([...c.querySelectorAll('.sello')].map((s) => [s.className, s.textContent])).toEqual([
      ['sello', 'leído por tesseract'],
      ['sello', 'confianza 87 %'],
      ['sello oro', 'folio inferido'],
      ['sello azul', 'preliminares'],
    ]);
  });

  it('says there is no folio and leaves out the seals that do not apply', () => {
    const c = hoja(unidad({ printed: null, confidence: 0.995, notes: [], anchor: { type: 'page', matter: 'otra' } }));
    expect(c.querySelector('.margen .folio')?.textContent).toBe('sin folio');
    expect(c.querySelector('h2.oculto-visual')?.textContent).toBe('Página física 4 de 9');
    expect(c.querySelector('.notas-pie')).toBeNull();
    expect(c.querySelectorAll('.sello')).toHaveLength(1);
  });
});

describe('PaginaFacsimil', () => {
  const nucleo = { recurso: (id: string, ref: string) => (esExterna(ref) ? ref : `tolm://localhost/${id}/${ref}`) };
  const pagina = (u: Unit | null, cambios: Partial<PropsPaginaFacsimil> = {}) => dibujar(<PaginaFacsimil id="d1" nucleo={nucleo} unidad={u} {...cambios} />);

  it.each<[string | null, boolean, string]>([
    [null, false, 'sin'],
    ['blob:p1.png', false, 'listo'],
    ['data:image/png;base64,AA==', false, 'listo'],
    ['https://ejemplo.org/p.png', false, 'remota'],
    ['https:ejemplo.org/p.png', false, 'remota'],
    ['HTTPS://ejemplo.org/p.png', true, 'listo'],
    ['http://ejemplo.org/p.png', true, 'sin'],
  ])('%s (consent %s) is %s', (ref, consentida, esperado) => {
    expect(estadoFacsimil(ref, consentida)).toBe(esperado);
  });

  it('loads a stored image with its alternative text, and the thumbnail when there is no image', () => {
    const c = pagina(unidad({ printed: '7' }));
    expect(c.querySelector('section.facsimil')?.getAttribute('aria-label')).toBe('Facsímil');
    const img = c.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('tolm://localhost/d1/blob:img/3.png');
    expect(img.alt).toBe('Facsímil: p. 7');
    const otra = pagina(unidad({ image: null, thumbnail: 'blob:mini.png', printed: null }));
    expect(otra.querySelector('img')?.getAttribute('src')).toBe('tolm://localhost/d1/blob:mini.png');
    expect(otra.querySelector('img')?.alt).toBe('Facsímil: página 3 (sin folio)');
  });

  it.each(['https://imagenes.example.org/p/3.jpg', 'https:imagenes.example.org/p/3.jpg'])('asks before loading the web image %s and then loads it', (ref) => {
    const c = pagina(unidad({ image: ref }));
    expect(c.querySelector('img')).toBeNull();
    expect(c.querySelector('.vacio-img p')?.textContent).toBe('La imagen está en imagenes.example.org. Por privacidad no se carga sola.');
    const boton = c.querySelector<HTMLButtonElement>('.vacio-img button')!;
    expect(boton.textContent).toBe('Cargar desde imagenes.example.org');
    act(() => boton.click());
    expect(c.querySelector('img')?.getAttribute('src')).toBe(ref);
    // Asked for and not loaded: the pane says so and names the host, not that the page has no image.
    act(() => {
      c.querySelector('img')!.dispatchEvent(new Event('error'));
    });
    expect(c.querySelector('img')).toBeNull();
    expect(c.querySelector('.vacio-img')?.textContent).toBe('No se pudo cargar la imagen desde imagenes.example.org.');
  });

  it('loads a data image at once and shows no image for a plain-web reference, none, or a failed load', () => {
    expect(pagina(unidad({ image: 'data:image/png;base64,AA==' })).querySelector('img')).not.toBeNull();
    for (const u of [unidad({ image: 'http://ejemplo.org/p.png' }), unidad({ image: null }), null]) {
      expect(pagina(u).querySelector('.vacio-img')?.textContent).toBe('Esta página no tiene imagen.');
    }
    const c = pagina(unidad());
    act(() => {
      c.querySelector('img')!.dispatchEvent(new Event('error'));
    });
    expect(c.querySelector('img')).toBeNull();
    expect(c.querySelector('.vacio-img')?.textContent).toBe('Esta página no tiene imagen.');
  });

  it('zooms in steps of a quarter between 0.5 and 3 and outlines a region', () => {
    const c = pagina(unidad(), { region: { x: 0.1, y: 0.2, w: 0.5, h: 0.25 } });
    const [mas, menos] = [...c.querySelectorAll<HTMLButtonElement>('.zoom button')];
    const zoom = () => Number(c.querySelector<HTMLElement>('.lienzo')!.style.getPropertyValue('--zoom'));
    for (let i = 0; i < 12; i++) act(() => mas!.click());
    expect(zoom()).toBe(3);
    expect(mas!.disabled).toBe(true);
    for (let i = 0; i < 12; i++) act(() => menos!.click());
    expect(zoom()).toBe(0.5);
    const region = c.querySelector<HTMLElement>('.region')!.style;
    expect([region.left, region.top, region.width, region.height]).toEqual(['10%', '20%', '50%', '25%']);
  });
});
