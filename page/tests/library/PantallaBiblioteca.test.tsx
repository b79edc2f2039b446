// The library screen drawn with a fake core: cards, filter and order, collections and their manifests,
// removal with confirmation, import and the welcome.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Coleccion, Entrada } from '../../src/core/tipos';
import { Aplicacion } from '../../src/frame/Aplicacion';
import { lugarMenu } from '../../src/library/FichaLibro';
import { PantallaBiblioteca } from '../../src/library/PantallaBiblioteca';
import { entradaDePrueba, NucleoFalso } from '../falsos/nucleo-falso';
import { escribir, esperar, montar, pulsar, type Montado } from './montar';

const h = (c: string) => c.repeat(64);

const LIBRO: Entrada[] = [
  entradaDePrueba(1, { titulo: 'Cien años de soledad', autores: 'Gabriel García Márquez', anio: 1967, source_sha256: h('a'), ultimaUnidad: 12 }),
  entradaDePrueba(2, { titulo: 'Zama', autores: '', anio: null, tipo: 'audio', unidades: 7, espacios: ['gemma-768', 'gemini-3072', 'otro'] }),
  entradaDePrueba(3, { titulo: 'Ábaco', autores: 'Ana Ruiz', anio: 1999, tipo: 'scanned_pdf', unidades: 120, legacy: true, version: '4.2', bytes: 1_500_000, miniatura: 'data:image/png;base64,AAAA' }),
];

let m: Montado | undefined;
beforeEach(() => {
  history.replaceState(null, '', '#/');
});
afterEach(() => {
  m?.desmontar();
  m = undefined;
  vi.restoreAllMocks();
});

function nucleoCon(entradas: Entrada[] = LIBRO, colecciones: Coleccion[] = []) {
  const n = new NucleoFalso();
  n.entradas = structuredClone(entradas);
  n.listaColecciones = structuredClone(colecciones);
  return n;
}

async function pantalla(n: NucleoFalso, arbol = <PantallaBiblioteca />) {
  m = await montar(n, arbol);
  return m;
}

const titulos = () => m!.todos('.ficha-libro h3').map((e) => e.textContent);
const boton = (texto: string) => m!.todos('button').find((b) => b.textContent?.trim() === texto || b.getAttribute('aria-label') === texto)!;

describe('the cards', () => {
  it('shows each entry with its facts and seals', async () => {
    await pantalla(nucleoCon());
    const [cien, zama, abaco] = m!.todos('.ficha-libro');
    expect(cien!.getAttribute('aria-label')).toBe('Cien años de soledad. Gabriel García Márquez');
    expect(cien!.style.getPropertyValue('--i')).toBe('0');
    expect([...zama!.querySelectorAll('.datos')[0]!.children].map((e) => e.textContent)).toEqual(['s. f.', '7 unidades', '2 KB']);
    expect(zama!.querySelector('.autor')!.textContent).toBe('\u00a0');
    expect([...zama!.querySelectorAll('.datos')[1]!.children].map((e) => `${e.className}:${e.textContent}`)).toEqual([
      'sello:TOLM 5.0',
      'sello azul:gemma-768',
      'sello azul:gemini-3072',
    ]);
    expect([...abaco!.querySelectorAll('.datos')[0]!.children].map((e) => e.textContent)).toEqual(['1999', '120 pp.', '1,5 MB']);
    expect(abaco!.querySelector('.sello')!.className).toBe('sello oro');
    expect(abaco!.querySelector('.sello')!.textContent).toBe('legado 4.2');
    expect(abaco!.querySelector<HTMLImageElement>('img.miniatura')!.getAttribute('loading')).toBe('lazy');
    expect(cien!.querySelector('.miniatura.tipo')!.textContent).toBe('scanned pdf');
    expect(cien!.querySelector('.sello:last-child')!.textContent).toBe('sin vectores');
    // With no collection at all, cards have no collection button.
    expect(m!.todos('[aria-label="Añadir a una colección"]')).toHaveLength(0);
  });

  it('takes the entrance off a card once it has ended, not when something inside it ends', async () => {
    await pantalla(nucleoCon());
    const cien = m!.todos('.ficha-libro')[0]!;
    expect(cien.className).toBe('ficha-libro');
    await act(async () => cien.querySelector('h3')!.dispatchEvent(new Event('animationend', { bubbles: true })));
    expect(cien.className).toBe('ficha-libro');
    await act(async () => cien.dispatchEvent(new Event('animationend', { bubbles: true })));
    expect(cien.className).toBe('ficha-libro asentada');
  });

  it('shows "s. f." and English counts in English', async () => {
    m = await montar(nucleoCon(), <PantallaBiblioteca />, 'en');
    const zama = m.todos('.ficha-libro')[1]!;
    expect(zama.querySelector('.datos')!.textContent).toBe('s. f.7 units2 KB');
  });

  it('opens the reader at the last unit read, by click or Enter, but not from its actions', async () => {
    await pantalla(nucleoCon());
    const cien = m!.todos('.ficha-libro')[0]!;
    await pulsar(cien.querySelector('[aria-label="Quitar de la biblioteca"]')!);
    expect(location.hash).toBe('#/');
    await pulsar(boton('Cancelar'));
    await pulsar(cien.querySelector('h3')!);
    expect(location.hash).toBe(`#/leer/${LIBRO[0]!.id}/12`);
    history.replaceState(null, '', '#/');
    await act(async () => {
      m!.todos('.ficha-libro')[1]!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(location.hash).toBe(`#/leer/${LIBRO[1]!.id}`);
  });

  it('shown again after reading, opens a card where its document was left and lists it among the recently read', async () => {
    const n = nucleoCon();
    await pantalla(n, <Aplicacion />);
    const abaco = LIBRO[2]!;
    expect(titulos()).toEqual(['Cien años de soledad', 'Zama', 'Ábaco']);
    await pulsar(m!.todos('.ficha-libro h3')[2]!);
    expect(location.hash).toBe(`#/leer/${abaco.id}`);
    await vi.waitFor(() => expect(m!.raiz.querySelector('.hoja')).not.toBeNull(), 10_000);
    // The reader records where the document was left, as it does a while after each unit shows.
    await act(async () => n.recordarPosicion(abaco.id, 37));
    await pulsar(m!.uno('[aria-label="Volver a la biblioteca"]'));
    await vi.waitFor(() => expect(titulos()).toEqual(['Ábaco', 'Cien años de soledad', 'Zama']), 10_000);
    await pulsar(m!.todos('.ficha-libro h3')[0]!);
    expect(location.hash).toBe(`#/leer/${abaco.id}/37`);
  });

  it('filters as the text is typed and orders by the chosen key', async () => {
    await pantalla(nucleoCon());
    expect(titulos()).toEqual(['Cien años de soledad', 'Zama', 'Ábaco']);
    await escribir(m!.uno('#filtro'), 'garcia');
    expect(titulos()).toEqual(['Cien años de soledad']);
    await escribir(m!.uno('#filtro'), 'ABACO');
    expect(titulos()).toEqual(['Ábaco']);
    await escribir(m!.uno('#filtro'), 'nada');
    expect(m!.uno('.estante > .vacio').textContent).toBe('Nada coincide con «nada».');
    await escribir(m!.uno('#filtro'), '');
    expect(m!.todos('#orden option').map((o) => o.textContent)).toEqual(['Leídos hace poco', 'Título', 'Autor', 'Año']);
    await escribir(m!.uno('#orden'), 'anio');
    expect(titulos()).toEqual(['Cien años de soledad', 'Ábaco', 'Zama']);
    await escribir(m!.uno('#orden'), 'titulo');
    expect(titulos()).toEqual(['Ábaco', 'Cien años de soledad', 'Zama']);
  });

  it('keeps the library search in the shared state', async () => {
    await pantalla(nucleoCon());
    await escribir(m!.uno('#q-biblioteca'), 'rey');
    expect(m!.uno<HTMLInputElement>('#q-biblioteca').value).toBe('rey');
    await act(async () => m!.uno<HTMLFormElement>('form[role=search]').requestSubmit());
    expect(m!.uno<HTMLInputElement>('#q-biblioteca').value).toBe('rey');
  });

  it('closes the search panel by Escape from its field or the panel, then empties the field', async () => {
    await pantalla(nucleoCon());
    const campo = () => m!.uno<HTMLInputElement>('#q-biblioteca');
    const escape = async (el: Element) => {
      await act(async () => {
        el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      });
      await esperar();
    };
    const abrirPanel = async () => {
      await escribir(campo(), 'rey');
      await act(async () => m!.uno<HTMLFormElement>('form[role=search]').requestSubmit());
      // The panel is a chunk of its own.
      for (const fin = Date.now() + 10000; Date.now() < fin && m!.todos('aside.panel #q').length === 0; ) {
        await act(async () => {
          await new Promise((r) => setTimeout(r, 20));
        });
      }
      expect(m!.todos('aside.panel')).toHaveLength(1);
    };
    await abrirPanel();
    await escape(campo());
    expect(m!.todos('aside.panel')).toHaveLength(0);
    expect(document.activeElement).toBe(campo());
    expect(campo().value).toBe('rey');
    await escape(campo());
    expect(campo().value).toBe('');
    // From the panel's own field.
    await abrirPanel();
    await escape(m!.uno('aside.panel #q'));
    expect(m!.todos('aside.panel')).toHaveLength(0);
    expect(document.activeElement).toBe(campo());
    // The filter keeps its Escape.
    await escribir(m!.uno('#filtro'), 'za');
    await escape(m!.uno('#filtro'));
    expect(m!.uno<HTMLInputElement>('#filtro').value).toBe('za');
    expect(campo().value).toBe('rey');
  });
});

describe('a long shelf', () => {
  // An observer the test triggers: the shelf asks for the next batch when its end comes near the view.
  let vistos: ((e: { isIntersecting: boolean }[]) => void)[] = [];
  let raices: (Element | null | undefined)[] = [];
  // Animation frames the test gives, one at a time: what a frame draws never depends on the clock or on how
  // busy the machine is.
  let pendientes = new Map<number, FrameRequestCallback>();
  let ultimoCuadro = 0;
  beforeEach(() => {
    vistos = [];
    raices = [];
    pendientes = new Map();
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => {
      pendientes.set(++ultimoCuadro, f);
      return ultimoCuadro;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => void pendientes.delete(id));
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(alVer: (e: { isIntersecting: boolean }[]) => void, o: IntersectionObserverInit) {
          vistos.push(alVer);
          raices.push(o.root as Element | null | undefined);
        }
        observe() {}
        disconnect() {}
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());
  // A batch comes in a few cards per frame: let frames go by, each running what was asked of it before it
  // began, then letting the page settle.
  const cuadros = async (veces = 8) => {
    for (let i = 0; i < veces; i += 1) {
      const estos = [...pendientes.values()];
      pendientes.clear();
      await act(async () => {
        for (const f of estos) f(performance.now());
      });
      await esperar(1);
    }
  };
  const acercar = async () => {
    await act(async () => vistos.at(-1)!([{ isIntersecting: true }]));
    await esperar();
    await cuadros();
  };
  const largo = Array.from({ length: 60 }, (_, i) => entradaDePrueba(i + 1, { autores: i % 2 ? 'Par' : 'Impar' }));

  it('draws a batch at a time as its end comes near', async () => {
    await pantalla(nucleoCon(largo));
    expect(m!.todos('.ficha-libro')).toHaveLength(24);
    // A batch is not all drawn in one frame, and the next is not asked for before it is in.
    await act(async () => vistos.at(-1)!([{ isIntersecting: true }]));
    await cuadros(1);
    expect(m!.todos('.ficha-libro').length).toBeGreaterThan(24);
    expect(m!.todos('.ficha-libro').length).toBeLessThan(48);
    const observadores = vistos.length;
    await cuadros();
    expect(m!.todos('.ficha-libro')).toHaveLength(48);
    expect(vistos.length).toBe(observadores + 1);
    await acercar();
    expect(m!.todos('.ficha-libro')).toHaveLength(60);
    expect(m!.todos('.estante > [aria-hidden=true]')).toHaveLength(0);
  });

  it('watches its end in the shelf when the shelf scrolls, else in the window', async () => {
    await pantalla(nucleoCon(largo));
    expect(raices.at(-1)).toBeNull();
    const alto = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('estante') ? 2000 : 0;
    });
    await acercar();
    expect(raices.at(-1)).toBe(m!.uno('main.estante'));
    alto.mockRestore();
  });

  it('keeps its place when the same view is reloaded after a change', async () => {
    await pantalla(nucleoCon(largo, [{ id: 'c0ffee00', nombre: 'Tesis', items: [] }]));
    await acercar();
    expect(m!.todos('.ficha-libro')).toHaveLength(48);
    // A card deep in the shelf put in a collection: the library is read again, the shelf stays.
    const honda = m!.todos('.ficha-libro')[40]!;
    await pulsar(honda.querySelector('[aria-label="Añadir a una colección"]')!);
    await pulsar(honda.querySelector('[role=menuitemcheckbox]')!);
    await cuadros();
    expect(m!.uno('.rail').textContent).toContain('Tesis 1');
    expect(m!.todos('.ficha-libro')).toHaveLength(48);
    // An entry removed: one card less, the rest still there.
    const quitada = titulos()[41]!;
    await pulsar(m!.todos('.ficha-libro')[41]!.querySelector('[aria-label="Quitar de la biblioteca"]')!);
    await pulsar(m!.uno('.dialogo-pie .boton.minio'));
    await cuadros();
    expect(m!.todos('.ficha-libro')).toHaveLength(48);
    expect(titulos()).not.toContain(quitada);
    // Another order shows the cards otherwise: from the top again.
    await escribir(m!.uno('#orden'), 'titulo');
    await cuadros();
    expect(m!.todos('.ficha-libro')).toHaveLength(24);
  });

  describe('laid out', () => {
    // A laid-out shelf: a view 700 pixels high, the grid 200 pixels below the shelf's top, three columns of
    // cards 150 high with a gap of 18, so a row every 168 pixels. `desplazado` is the shelf's scroll.
    const FILA = 168;
    let desplazado = 0;
    let columnas = 3;
    const posicion = (el: HTMLElement) => largo.findIndex((e) => el.getAttribute('aria-label')?.startsWith(`${e.titulo}.`));
    const caja = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 960, width: 960 }) as DOMRect;
    beforeEach(() => {
      desplazado = 0;
      columnas = 3;
      const original = window.getComputedStyle;
      vi.spyOn(window, 'getComputedStyle').mockImplementation((el: Element) =>
        el.classList.contains('fichas')
          ? ({ gridTemplateColumns: Array(columnas).fill('300px').join(' '), rowGap: '18px', paddingTop: (el as HTMLElement).style.paddingTop || '0px' } as CSSStyleDeclaration)
          : original(el),
      );
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
        if (this.classList.contains('estante')) return caja(0, 700);
        if (this.classList.contains('fichas')) return caja(200 - desplazado, 20 * FILA);
        return caja(0, 0);
      });
      vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
        return Math.floor(posicion(this) / columnas) * FILA;
      });
      vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(150);
    });
    const desplazar = async (y: number) => {
      desplazado = y;
      await act(async () => m!.uno('main.estante').dispatchEvent(new Event('scroll')));
      await cuadros(2);
    };
    const dibujadas = () => m!.todos('.ficha-libro').map(posicion);
    const de = (a: number, b: number) => Array.from({ length: b - a }, (_, k) => a + k);

    it('draws only the rows near the view and keeps the others as space', async () => {
      await pantalla(nucleoCon(largo));
      // The view and half of it below: rows 0–5 of the first batch.
      expect(dibujadas()).toEqual(de(0, 18));
      await acercar();
      await acercar();
      expect(m!.todos('.estante > [aria-hidden=true]')).toHaveLength(0);
      const rejilla = m!.uno<HTMLElement>('.fichas');
      // Scrolled 1,500 pixels, the band from 950 to 2,350 pixels of the grid: rows 5–13.
      await desplazar(1500);
      expect(dibujadas()).toEqual(de(15, 42));
      expect([rejilla.style.paddingTop, rejilla.style.paddingBottom]).toEqual([`${5 * FILA}px`, `${6 * FILA}px`]);
      // At the end, nothing below.
      await desplazar(3000);
      expect(dibujadas()).toEqual(de(42, 60));
      expect([rejilla.style.paddingTop, rejilla.style.paddingBottom]).toEqual([`${14 * FILA}px`, '']);
      await desplazar(0);
      expect(dibujadas()).toEqual(de(0, 18));
      expect([rejilla.style.paddingTop, rejilla.style.paddingBottom]).toEqual(['', `${14 * FILA}px`]);
      // Each card says where it stands in the whole list.
      expect(['aria-posinset', 'aria-setsize'].map((a) => m!.todos('.ficha-libro')[4]!.getAttribute(a))).toEqual(['5', '60']);
    });

    // The grid's size watched: what the test's observer was given, and its callback.
    let vigiladas: { alCambiar: () => void; elementos: Element[] }[] = [];
    beforeEach(() => {
      vigiladas = [];
      vi.stubGlobal(
        'ResizeObserver',
        class {
          elementos: Element[] = [];
          constructor(alCambiar: () => void) {
            vigiladas.push({ alCambiar, elementos: this.elementos });
          }
          observe(el: Element) {
            this.elementos.push(el);
          }
          unobserve(el: Element) {
            this.elementos.splice(this.elementos.indexOf(el), 1);
          }
          disconnect() {
            this.elementos.length = 0;
          }
        },
      );
    });

    it.each([
      ['the window is resized', () => window.dispatchEvent(new Event('resize'))],
      ['the shelf alone narrows (a panel opens beside it)', () => vigiladas.at(-1)!.alCambiar()],
    ])('lays the rows out again in another number of columns when %s', async (_, cambiar) => {
      await pantalla(nucleoCon(largo));
      await acercar();
      await acercar();
      await desplazar(1500);
      expect(dibujadas()).toEqual(de(15, 42));
      expect(vigiladas.at(-1)!.elementos).toEqual([m!.uno('.fichas')]);
      columnas = 2;
      await act(async () => cambiar());
      await cuadros(2);
      // Rows 5–13 of two cards; the thirty rows keep the height of those measured.
      expect(dibujadas()).toEqual(de(10, 28));
      const rejilla = m!.uno<HTMLElement>('.fichas');
      expect([rejilla.style.paddingTop, rejilla.style.paddingBottom]).toEqual([`${5 * FILA}px`, `${16 * FILA}px`]);
    });

    it('brings a card back into view without its entrance', async () => {
      await pantalla(nucleoCon(largo));
      await acercar();
      const [cero, uno] = m!.todos('.ficha-libro');
      await act(async () => cero!.dispatchEvent(new Event('animationend', { bubbles: true })));
      await desplazar(1500);
      expect(dibujadas()).not.toContain(0);
      await desplazar(0);
      const [otraCero, otraUno] = m!.todos('.ficha-libro');
      expect(otraCero).not.toBe(cero);
      expect(otraUno).not.toBe(uno);
      expect([otraCero!.className, otraUno!.className]).toEqual(['ficha-libro asentada', 'ficha-libro']);
    });

    it('hands the focus to the shelf when the card holding it is left out', async () => {
      await pantalla(nucleoCon(largo));
      await acercar();
      const cero = m!.todos('.ficha-libro')[0]!;
      await act(async () => cero.focus());
      // Still near the view: the card keeps the focus.
      await desplazar(400);
      expect(document.activeElement).toBe(cero);
      await desplazar(1500);
      expect(dibujadas()).not.toContain(0);
      expect(document.activeElement).toBe(m!.uno('main.estante'));
    });

    it('ignores scrolling that does not move the shelf', async () => {
      await pantalla(nucleoCon(largo));
      await acercar();
      desplazado = 1500;
      const otro = document.createElement('div');
      document.body.append(otro);
      await act(async () => otro.dispatchEvent(new Event('scroll')));
      await cuadros(2);
      otro.remove();
      expect(dibujadas()).toEqual(de(0, 18));
    });
  });

  it('starts again from the first batch for other cards, and keeps the shelf for the same ones', async () => {
    await pantalla(nucleoCon(largo));
    await acercar();
    await escribir(m!.uno('#filtro'), 'impa');
    expect(m!.todos('.ficha-libro')).toHaveLength(24);
    await acercar();
    expect(m!.todos('.ficha-libro')).toHaveLength(30);
    const antes = m!.todos('.ficha-libro');
    await escribir(m!.uno('#filtro'), 'impar');
    expect(m!.todos('.ficha-libro')).toEqual(antes);
  });
});

describe('the screen forms', () => {
  it('shows the loading state until the library answers', async () => {
    const n = nucleoCon();
    let soltar = () => {};
    const espera = new Promise<void>((r) => (soltar = r));
    const biblioteca = n.biblioteca.bind(n);
    n.biblioteca = () => espera.then(biblioteca);
    await pantalla(n);
    expect(m!.uno('.vacio[role=status]').textContent).toBe('Cargando…');
    expect(m!.todos('header.barra')).toHaveLength(1);
    soltar();
    await esperar();
    expect(m!.todos('.ficha-libro')).toHaveLength(3);
  });

  it('welcomes an empty library and imports from it', async () => {
    const n = nucleoCon([]);
    n.eleccionAbrir = ['/datos/nuevo.tolm'];
    await pantalla(n, <Aplicacion />);
    expect(m!.uno('#bienvenida-titulo').textContent).toBe('Nerith TOLM');
    expect(m!.uno('main#contenido.estante section.bienvenida')).toBeTruthy();
    await pulsar(m!.uno('.bienvenida .boton.tinta'));
    expect(n.llamadas.find((l) => l.metodo === 'importar')!.argumentos).toEqual([['/datos/nuevo.tolm']]);
    // One document imported: the reader opens it.
    expect(location.hash).toBe(`#/leer/${n.entradas[0]!.id}`);
  });

  it('imports nothing when the dialog is cancelled', async () => {
    const n = nucleoCon();
    await pantalla(n);
    await pulsar(m!.uno('.barra .boton.tinta'));
    expect(n.metodos).toContain('elegirFicheros');
    expect(n.metodos).not.toContain('importar');
  });
});

describe('collections', () => {
  const TESIS: Coleccion = { id: 'c0ffee00', nombre: 'Tesis', items: [h('a'), h('f')] };

  it('creates a collection by name and goes to it', async () => {
    const n = nucleoCon();
    await pantalla(n);
    await pulsar(boton('Nueva colección'));
    const campo = m!.uno<HTMLInputElement>('#nombre-col');
    expect(document.activeElement).toBe(campo);
    await escribir(campo, '   ');
    await act(async () => campo.form!.requestSubmit());
    expect(n.metodos).not.toContain('guardarColeccion');
    expect(m!.todos('#nombre-col')).toHaveLength(1);

    await escribir(campo, '  Mi tesis ');
    await pulsar(m!.uno('.dialogo-pie .boton.tinta'));
    const guardada = n.listaColecciones[0]!;
    expect(guardada).toEqual({ id: expect.stringMatching(/^[0-9a-f]{8}$/), nombre: 'Mi tesis', items: [] });
    expect(location.hash).toBe(`#/c/${guardada.id}`);
    expect(m!.todos('#nombre-col')).toHaveLength(0);
    expect(m!.uno('.estante-cabeza h1 em').textContent).toBe('Mi tesis');
    expect(m!.uno('.estante > .vacio').textContent).toBe('Esta colección está vacía. Añade documentos desde su ficha en la biblioteca.');
    // The field starts empty the next time.
    await pulsar(boton('Nueva colección'));
    expect(m!.uno<HTMLInputElement>('#nombre-col').value).toBe('');
  });

  it('shows a collection by work, counts every item and toggles membership from a card', async () => {
    const n = nucleoCon(LIBRO, [TESIS, { id: 'otra0000', nombre: 'Otra', items: [] }]);
    history.replaceState(null, '', '#/c/c0ffee00');
    await pantalla(n);
    expect(titulos()).toEqual(['Cien años de soledad']);
    const rail = m!.todos('.rail > button');
    expect(rail.map((b) => [b.textContent!.trim(), b.getAttribute('aria-current')])).toEqual([
      ['Toda la biblioteca 3', null],
      ['Tesis 2', 'true'],
      ['Otra 0', null],
      ['Nueva colección', null],
      ['Importar colección', null],
    ]);

    await pulsar(rail[0]!);
    expect(location.hash).toBe('#/');
    const zama = () => m!.todos('.ficha-libro')[1]!;
    await pulsar(zama().querySelector('[aria-label="Añadir a una colección"]')!);
    const casillas = () => [...zama().querySelectorAll<HTMLElement>('[role=menu] [role=menuitemcheckbox]')];
    const tesis = () => casillas().find((l) => l.textContent === 'Tesis')!;
    // Each item shows its state in its box too.
    const estado = (c: HTMLElement) => [c.getAttribute('aria-checked'), c.querySelector('input')!.checked];
    expect(casillas().map(estado)).toEqual([
      ['false', false],
      ['false', false],
    ]);
    await pulsar(tesis());
    expect(n.listaColecciones.find((c) => c.id === TESIS.id)!.items).toEqual([h('a'), h('f'), LIBRO[1]!.source_sha256]);
    // Saved again, the collection moves to the end of the core's list; the menu follows it.
    expect(casillas().map((l) => l.textContent)).toEqual(['Otra', 'Tesis']);
    expect(estado(tesis())).toEqual(['true', true]);
    await pulsar(tesis());
    expect(n.listaColecciones.find((c) => c.id === TESIS.id)!.items).toEqual([h('a'), h('f')]);
    await pulsar(zama().querySelector('[role=menu] [aria-label="Cerrar"]')!);
    expect(zama().querySelector('[role=menu]')).toBeNull();
    expect(location.hash).toBe('#/');
  });

  // The focus is on the item itself, never on a part of it that assistive technology does not list: the
  // item is what is announced, with its role and whether it is checked.
  it('walks a card’s collection menu by keyboard as the reader’s export menu is walked, the focus on each item', async () => {
    const n = nucleoCon(LIBRO, [TESIS, { id: 'otra0000', nombre: 'Otra', items: [] }]);
    await pantalla(n);
    const zama = () => m!.todos('.ficha-libro')[1]!;
    const abre = zama().querySelector<HTMLButtonElement>('[aria-label="Añadir a una colección"]')!;
    const tecla = (key: string) =>
      act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
    const enfocado = () => {
      const el = document.activeElement as HTMLElement;
      return [el.getAttribute('role'), el.getAttribute('aria-checked'), el.getAttribute('aria-label') ?? el.textContent];
    };
    abre.focus();
    tecla('ArrowDown');
    expect([...zama().querySelectorAll('[role=menu] > *')].map((i) => [i.getAttribute('role'), i.getAttribute('tabindex')])).toEqual([
      ['menuitemcheckbox', '-1'],
      ['menuitemcheckbox', '-1'],
      ['menuitem', '-1'],
    ]);
    const vistos = [enfocado()];
    for (const k of ['ArrowDown', 'End', 'ArrowDown', 'ArrowUp', 'Home']) {
      tecla(k);
      vistos.push(enfocado());
    }
    const tesis = ['menuitemcheckbox', 'false', 'Tesis'];
    const otra = ['menuitemcheckbox', 'false', 'Otra'];
    const cerrar = ['menuitem', null, 'Cerrar'];
    expect(vistos).toEqual([tesis, otra, cerrar, tesis, cerrar, tesis]);
    // Enter and Space toggle the collection, the focus staying on its item (which the list moves to its end),
    // and the card does not open.
    const guardada = () => n.listaColecciones.find((c) => c.id === TESIS.id)!.items.includes(LIBRO[1]!.source_sha256);
    for (const [k, dentro] of [['Enter', true], [' ', false]] as const) {
      await act(async () => tecla(k));
      await esperar();
      expect([k, guardada(), enfocado()]).toEqual([k, dentro, ['menuitemcheckbox', String(dentro), 'Tesis']]);
    }
    expect(location.hash).toBe('#/');
    tecla('Escape');
    expect(zama().querySelector('[role=menu]')).toBeNull();
    expect(document.activeElement).toBe(abre);
  });

  // The view shows the shelf from 100 to 700 pixels; the button is 28 pixels tall.
  it.each<[string, number, number, { lado: 'arriba' | 'abajo'; alto: number }]>([
    ['above when it fits there', 400, 200, { lado: 'arriba', alto: 300 }],
    ['below a button near the top of the view', 150, 200, { lado: 'abajo', alto: 522 }],
    ['above when it fits nowhere but there is more room above', 500, 600, { lado: 'arriba', alto: 400 }],
    ['below when it fits nowhere but there is more room below', 300, 600, { lado: 'abajo', alto: 372 }],
    ['below a button scrolled above the view', 60, 200, { lado: 'abajo', alto: 612 }],
  ])('opens a card’s collection menu %s', (_, top, alto, esperado) => {
    expect(lugarMenu({ top, bottom: top + 28 }, alto, { top: 100, bottom: 700 })).toEqual(esperado);
  });

  // A window 768 pixels high (jsdom's), the shelf growing with its cards, the menu 120 pixels tall.
  it.each<[number, string, string]>([
    [500, 'panel menu-ficha', '500px'],
    [40, 'panel menu-ficha abajo', '700px'],
  ])('raises a card over the others while its collection menu is open (button at %i px)', async (top, clase, alto) => {
    await pantalla(nucleoCon(LIBRO, [TESIS]));
    const zama = m!.todos('.ficha-libro')[1]!;
    const abre = zama.querySelector<HTMLElement>('[aria-label="Añadir a una colección"]')!;
    const original = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this === abre ? new DOMRect(0, top, 28, 28) : original.call(this);
    });
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.getAttribute('role') === 'menu' ? 120 : 0;
    });
    await pulsar(abre);
    const menu = zama.querySelector<HTMLElement>('[role=menu]')!;
    expect(zama.classList.contains('con-menu')).toBe(true);
    expect([menu.className, menu.style.maxHeight]).toEqual([clase, alto]);
    await pulsar(menu.querySelector('[aria-label="Cerrar"]')!);
    expect(zama.classList.contains('con-menu')).toBe(false);
  });

  it('shows the whole library for a collection that is gone', async () => {
    history.replaceState(null, '', '#/c/ya0no0es');
    await pantalla(nucleoCon(LIBRO, [TESIS]));
    expect(m!.uno('.estante-cabeza h1').textContent).toBe('Biblioteca');
    expect(titulos()).toHaveLength(3);
    expect(m!.todos('[aria-label="Borrar la colección"]')).toHaveLength(0);
  });

  it('deletes a collection without asking and keeps the entries', async () => {
    const n = nucleoCon(LIBRO, [TESIS]);
    history.replaceState(null, '', '#/c/c0ffee00');
    await pantalla(n);
    await pulsar(m!.uno('[aria-label="Borrar la colección"]'));
    expect(n.listaColecciones).toEqual([]);
    expect(n.entradas).toHaveLength(3);
    expect(location.hash).toBe('#/');
    expect(titulos()).toHaveLength(3);
  });

  it('exports the manifest and imports it back as a new collection', async () => {
    const n = nucleoCon(LIBRO, [TESIS]);
    n.eleccionGuardar = '/tmp/Tesis.tolml.json';
    history.replaceState(null, '', '#/c/c0ffee00');
    await pantalla(n);
    await pulsar(boton('Exportar colección (.tolml.json)'));
    const [nombre, texto, tipo] = n.llamadas.find((l) => l.metodo === 'guardarComo')!.argumentos as [string, string, string];
    expect([nombre, tipo]).toEqual(['Tesis.tolml.json', 'application/json']);
    const manifiesto = JSON.parse(texto);
    expect(manifiesto.items).toEqual([
      { sha256: h('a'), title: 'Cien años de soledad', authors: 'Gabriel García Márquez', year: 1967, file_sha256: LIBRO[0]!.id },
      { sha256: h('f'), title: '', authors: '', year: null },
    ]);

    await elegirFichero(texto);
    expect(n.listaColecciones).toHaveLength(2);
    const [antigua, nueva] = n.listaColecciones;
    expect(nueva!.id).not.toBe(antigua!.id);
    expect({ nombre: nueva!.nombre, items: nueva!.items }).toEqual({ nombre: 'Tesis', items: TESIS.items });
    expect(location.hash).toBe(`#/c/${nueva!.id}`);
  });

  it.each([
    ['a file that is not JSON', '{ roto'],
    ['JSON that is no manifest', '{"items": []}'],
  ])('shows an error notice for %s, naming the file, and creates nothing', async (_, texto) => {
    const mensaje = 'No se pudo importar la colección «Tesis.tolml.json»: no es un manifiesto de colección (.tolml.json)';
    const n = nucleoCon();
    await pantalla(n, <Aplicacion />);
    await elegirFichero(texto);
    const aviso = m!.uno('.aviso.error span');
    expect(aviso.textContent).toBe(mensaje);
    expect(n.metodos).not.toContain('guardarColeccion');
  });

  async function elegirFichero(texto: string) {
    const entrada = m!.uno<HTMLInputElement>('.rail input[type=file]');
    expect(entrada.accept).toBe('.json,.tolml.json');
    const f = new File([texto], 'Tesis.tolml.json');
    Object.assign(f, { text: async () => texto });
    Object.defineProperty(entrada, 'files', { value: [f], configurable: true });
    await act(async () => {
      entrada.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await esperar();
  }
});

describe('removing an entry', () => {
  it('asks first and removes only when confirmed', async () => {
    const n = nucleoCon(LIBRO, [{ id: 'c1', nombre: 'T', items: [LIBRO[0]!.source_sha256] }]);
    await pantalla(n);
    await pulsar(m!.todos('.ficha-libro')[0]!.querySelector('[aria-label="Quitar de la biblioteca"]')!);
    expect(m!.uno('#dialogo-titulo').textContent).toBe('Quitar de la biblioteca');
    expect(m!.uno('.dialogo-cuerpo').textContent).toBe('¿Quitar «Cien años de soledad» de la biblioteca? El fichero original no se borra.');
    await pulsar(boton('Cancelar'));
    expect(n.metodos).not.toContain('quitar');
    expect(m!.todos('.dialogo-cuerpo')).toHaveLength(0);

    await pulsar(m!.todos('.ficha-libro')[0]!.querySelector('[aria-label="Quitar de la biblioteca"]')!);
    await pulsar(m!.uno('.dialogo-pie .boton.minio'));
    expect(n.llamadas.find((l) => l.metodo === 'quitar')!.argumentos).toEqual([LIBRO[0]!.id]);
    expect(titulos()).toEqual(['Zama', 'Ábaco']);
    expect(m!.todos('.dialogo-cuerpo')).toHaveLength(0);
    // The collection keeps the work.
    expect(n.listaColecciones[0]!.items).toEqual([LIBRO[0]!.source_sha256]);
  });

  it('keeps the dialog open and the card when the removal fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const n = nucleoCon();
    n.fallos.quitar = 'Permission denied (os error 13)';
    await pantalla(n);
    await pulsar(m!.todos('.ficha-libro')[0]!.querySelector('[aria-label="Quitar de la biblioteca"]')!);
    await pulsar(m!.uno('.dialogo-pie .boton.minio'));
    expect(m!.todos('.dialogo-cuerpo')).toHaveLength(1);
    expect(titulos()).toHaveLength(3);
  });
});
