// The settings screen drawn with a fake core: preferences, model rows and their downloads, the key form.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Ajustes, acotarTam } from '../../src/panels/Ajustes';
import type { EstadoClave } from '../../src/core/tipos';
import { FalloNucleo } from '../../src/core/fallo';
import { NucleoFalso } from '../falsos/nucleo-falso';
import { Avisos, avisosDe, detallesDe, falloEn } from '../falsos/dibujo';
import { escribir, esperar, montar, pulsar, type Montado } from '../library/montar';
import { fila, NucleoDescargas, Ruta } from './sondas';

let m: Montado | null = null;
afterEach(() => {
  m?.desmontar();
  m = null;
});

const prefsGuardadas = () => JSON.parse(localStorage.getItem('tolm-nerith:prefs') ?? '{}') as Record<string, unknown>;

async function abrir<N extends NucleoFalso>(nucleo: N, lengua: 'es' | 'en' = 'es') {
  nucleo.capacidades = { ...nucleo.arranque.capacidades };
  nucleo.plataforma = 'linux';
  m = await montar(
    nucleo,
    <>
      <Ajustes />
      <Avisos />
      <Ruta />
    </>,
    lengua,
  );
  return m;
}

const boton = (raiz: HTMLElement, texto: string) => {
  const b = [...raiz.querySelectorAll('button')].find((x) => x.textContent?.trim() === texto || x.getAttribute('aria-label') === texto);
  if (!b) throw new Error(`no button ${texto}`);
  return b;
};
const filaDe = (raiz: HTMLElement, nombre: string) => {
  const f = [...raiz.querySelectorAll<HTMLElement>('.modelo')].find((x) => x.querySelector('strong')?.textContent === nombre);
  if (!f) throw new Error(`no row ${nombre}`);
  return f;
};

describe('Ajustes: preferences', () => {
  it('stores the language and theme at once and marks the chosen ones', async () => {
    const s = await abrir(new NucleoFalso());
    expect(s.uno('h1').textContent).toBe('Ajustes');
    const [idioma, tema] = s.todos('.segmentado[role=radiogroup]');
    expect(idioma!.getAttribute('aria-label')).toBe('Idioma');
    expect([...idioma!.querySelectorAll('[role=radio]')].map((b) => [b.textContent, b.getAttribute('lang'), b.getAttribute('aria-checked')])).toEqual([
      ['El del sistema', null, 'false'],
      ['Español', 'es', 'true'],
      ['English', 'en', 'false'],
    ]);
    await pulsar(boton(s.raiz, 'Oscuro'));
    expect(prefsGuardadas().tema).toBe('oscuro');
    expect(document.documentElement.classList.contains('oscuro')).toBe(true);
    expect(boton(s.raiz, 'Oscuro').getAttribute('aria-checked')).toBe('true');
    await pulsar(idioma!.querySelector('[lang=en]')!);
    expect(prefsGuardadas().idioma).toBe('en');
    // The whole screen now speaks English; the language names stay as they are.
    expect(s.uno('h1').textContent).toBe('Settings');
    expect(tema!.getAttribute('aria-label')).toBe('Theme');
    expect(s.todos('.segmentado[role=radiogroup] [lang]').map((b) => b.textContent)).toEqual(['Español', 'English']);
    await pulsar(boton(s.raiz, 'Light'));
    expect(document.documentElement.classList.contains('oscuro')).toBe(false);
  });

  // Each group is one Tab stop, on its chosen option; the arrows move the choice with the focus, wrapping;
  // Enter chooses nothing.
  it.each<[string, number, string, string[]]>([
    ['language', 0, 'idioma', ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp', 'End', 'Home']],
    ['theme', 1, 'tema', ['ArrowLeft', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'End', 'Home', 'ArrowUp']],
  ])('moves the %s choice by the arrow keys, as a radio group', async (_, grupo, pref, teclas) => {
    const s = await abrir(new NucleoFalso());
    const radios = () => [...s.todos('.segmentado[role=radiogroup]')[grupo]!.querySelectorAll<HTMLElement>('[role=radio]')];
    const valores = pref === 'idioma' ? ['sistema', 'es', 'en'] : ['sistema', 'claro', 'oscuro'];
    const tecla = (key: string) =>
      act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
    const elegido = () => radios().findIndex((r) => r.getAttribute('aria-checked') === 'true');
    const paradas = () => radios().filter((r) => r.tabIndex === 0);
    expect(paradas()).toEqual([radios()[elegido()]]);
    paradas()[0]!.focus();
    for (const k of teclas) {
      const antes = elegido();
      await tecla(k);
      const esperado = k === 'Home' ? 0 : k === 'End' ? 2 : (antes + (k === 'ArrowRight' || k === 'ArrowDown' ? 1 : 2)) % 3;
      expect([k, elegido(), prefsGuardadas()[pref]]).toEqual([k, esperado, valores[esperado]]);
      expect(document.activeElement).toBe(radios()[esperado]);
      expect(paradas()).toEqual([radios()[esperado]]);
    }
    // Enter on a radio is no press of a button: it is taken, and the choice stays.
    const antes = elegido();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    act(() => void document.activeElement!.dispatchEvent(enter));
    expect([enter.defaultPrevented, elegido()]).toEqual([true, antes]);
  });

  it('keeps the reading size between 15 and 28, storing each step', async () => {
    const s = await abrir(new NucleoFalso());
    const barra = s.uno<HTMLInputElement>('#tam');
    expect([barra.min, barra.max, barra.step, barra.value]).toEqual(['15', '28', '1', '19']);
    for (const [puesto, guardado] of [
      ['20', 20],
      ['28', 28],
      ['40', 28],
      ['15', 15],
      ['3', 15],
    ] as const) {
      await escribir(barra, puesto);
      expect(prefsGuardadas().tamTexto).toBe(guardado);
      expect(s.uno('label[for=tam]').textContent).toBe(`Tamaño del texto: ${guardado} px`);
      expect(document.documentElement.style.getPropertyValue('--tam-lectura')).toBe(`${guardado}px`);
    }
    expect([acotarTam(14.6), acotarTam(27.4), acotarTam(Number.NaN), acotarTam(99)]).toEqual([15, 27, 15, 28]);
  });

  it('lists the shortcuts and the platform in the about line', async () => {
    const s = await abrir(new NucleoFalso());
    const teclas = s.todos('.atajos kbd').map((k) => k.textContent);
    expect(teclas).toEqual(['←', '→', 'g', '/', 'c', 'f', 'i', 'v', 'n', '⇧N', '?', '⇧←', '⇧→', '⇧↑', '⇧↓', 'Ctrl ⇧←', 'Ctrl ⇧→', 'Tab', 'Esc']);
    expect(s.todos('main.ajustes > section > h2').map((h) => h.textContent)).toEqual([
      'Idioma',
      'Tema',
      'Modelos locales',
      'Clave de Gemini',
      'Privacidad',
      'Atajos de teclado',
      'Acerca de',
    ]);
    expect(s.uno('main#contenido').textContent).toContain('0.1.0');
    expect(s.uno('section:last-child .mono.apagado').textContent).toMatch(/^linux · /);
  });

  // "c" copies the citation of the page shown (a selection is cited from its own bubble).
  it.each<['es' | 'en', string]>([
    ['es', 'Copiar la cita de la página'],
    ['en', 'Copy the citation of the page'],
  ])('says in %s that "c" copies the citation of the page', async (lengua, texto) => {
    const s = await abrir(new NucleoFalso(), lengua);
    const celdas = s.todos('.atajos > span');
    const fila = celdas.findIndex((c) => c.querySelector('kbd')?.textContent === 'c');
    expect(celdas[fila + 1]!.textContent).toBe(texto);
  });

  // The text pane's caret and the selection bubble are the keyboard's way to highlight and annotate.
  it.each<['es' | 'en', [string, string][]]>([
    [
      'es',
      [
        ['⇧←⇧→⇧↑⇧↓', 'En el texto: seleccionar letra a letra o línea a línea'],
        ['Ctrl ⇧←Ctrl ⇧→', 'En el texto: seleccionar palabra a palabra'],
        ['Tab', 'Con texto seleccionado: ir a sus botones (citar, subrayar, nota)'],
        ['Esc', 'Cerrar los botones de la selección'],
      ],
    ],
    [
      'en',
      [
        ['⇧←⇧→⇧↑⇧↓', 'In the text: select by letters or by lines'],
        ['Ctrl ⇧←Ctrl ⇧→', 'In the text: select by words'],
        ['Tab', 'With text selected: go to its buttons (cite, highlight, note)'],
        ['Esc', 'Close the buttons of the selection'],
      ],
    ],
  ])('lists in %s the keys that select text and reach its bubble, last', async (lengua, filas) => {
    const s = await abrir(new NucleoFalso(), lengua);
    const celdas = s.todos('.atajos > span').map((c) => c.textContent);
    const pares = Array.from({ length: celdas.length / 2 }, (_, i) => [celdas[2 * i], celdas[2 * i + 1]]);
    expect(pares.slice(-filas.length)).toEqual(filas);
  });

  it('goes back to the library', async () => {
    const s = await abrir(new NucleoFalso());
    await pulsar(s.uno('header.barra button.icono'));
    expect(s.uno('.ruta-prueba').textContent).toBe('#/');
  });
});

describe('Ajustes: models', () => {
  it('shows an indeterminate bar until the rows arrive, then one row per model in order', async () => {
    const nucleo = new NucleoFalso();
    let soltar: () => void = () => {};
    const espera = new Promise<void>((r) => (soltar = r));
    nucleo.filasModelos = [
      fila('gemma-texto', { nombre: 'Gemma texto', recomendado: true, bytes: 1_500_000 }),
      fila('gemma-gen', { nombre: 'Gemma gen', tipo: 'generate', descargado: true, licencia: 'Gemma' }),
    ];
    const modelos = nucleo.modelos.bind(nucleo);
    nucleo.modelos = () => espera.then(modelos);
    const s = await abrir(nucleo);
    expect(s.todos('.progreso.indeterminado')).toHaveLength(1);
    expect(s.todos('.modelo')).toHaveLength(0);
    await act(async () => soltar());
    await esperar();
    expect(s.todos('.progreso')).toHaveLength(0);
    const [primera, segunda] = s.todos('.modelo');
    expect(primera!.querySelector('.datos')!.textContent).toBe('embed1,5 MBlicencia Apache-2.0llama.cpprecomendado');
    expect(primera!.querySelector('.sello.azul')!.textContent).toBe('recomendado');
    expect(primera!.querySelector('button.boton.chico')!.textContent).toBe('Descargar (1,5 MB)');
    // A downloaded row: the seal and the delete button instead of the download button.
    expect(segunda!.querySelector('button.boton.chico')).toBeNull();
    expect([...segunda!.querySelectorAll('.sello.azul')].map((x) => x.textContent)).toEqual(['descargado']);
    expect(segunda!.querySelector('button.icono')!.getAttribute('aria-label')).toBe('Borrar Gemma gen');
  });

  // The catalogue names its models in Spanish; the rows, their delete buttons and the notices about them
  // say the name in the interface's language, and follow it when it changes.
  it('names the models in the interface language', async () => {
    const nucleo = new NucleoFalso();
    nucleo.filasModelos = [
      fila('embeddinggemma-2-gguf-q8_0', { nombre: 'EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 (texto, imagen, audio)' }),
      fila('embeddinggemma-2-gguf-q8_0-text', { nombre: 'EmbeddingGemma 2 · GGUF Q8_0, solo texto', descargado: true }),
    ];
    nucleo.fallos.borrarModelo = new FalloNucleo('io: Permission denied (os error 13)', 'sin_permiso');
    const s = await abrir(nucleo, 'en');
    const nombres = () => s.todos('.modelo strong').map((x) => x.textContent);
    expect(nombres()).toEqual(['EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 (text, image, audio)', 'EmbeddingGemma 2 · GGUF Q8_0, text only']);
    const borrar = s.uno('.modelo button.icono');
    expect(borrar.getAttribute('aria-label')).toBe('Delete EmbeddingGemma 2 · GGUF Q8_0, text only');
    await pulsar(borrar);
    expect(avisosDe(s.raiz)).toEqual([['error', 'Could not delete “EmbeddingGemma 2 · GGUF Q8_0, text only”: permission was denied']]);
    // What is kept and sent is the id; the name is only shown.
    expect(nucleo.llamadas.find((l) => l.metodo === 'borrarModelo')?.argumentos).toEqual(['embeddinggemma-2-gguf-q8_0-text']);
    await pulsar(s.todos('.segmentado[role=radiogroup]')[0]!.querySelector('[lang=es]')!);
    expect(nombres()).toEqual(['EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 (texto, imagen, audio)', 'EmbeddingGemma 2 · GGUF Q8_0, solo texto']);
  });

  it('shows no rows and says the list could not be read when it fails', async () => {
    const nucleo = new NucleoFalso();
    nucleo.fallos.modelos = new FalloNucleo('io: no catalogue', 'no_encontrado');
    const s = await abrir(nucleo);
    expect(s.todos('.modelo')).toHaveLength(0);
    expect(s.todos('.progreso')).toHaveLength(0);
    expect(avisosDe(s.raiz)).toEqual([['error', 'No se pudo leer la lista de modelos: el fichero o la carpeta no existe']]);
    // The words say it all: the program's text is not said again under them.
    expect(detallesDe(s.raiz)).toEqual([null]);
  });

  it('downloads two models at once, each row with its own bar and its button disabled', async () => {
    const nucleo = new NucleoDescargas();
    nucleo.filasModelos = [fila('a', { bytes: 1000 }), fila('b', { bytes: 2000 }), fila('c')];
    const s = await abrir(nucleo);
    await pulsar(filaDe(s.raiz, 'Modelo a').querySelector('button')!);
    await pulsar(filaDe(s.raiz, 'Modelo b').querySelector('button')!);
    expect(s.todos('.modelo').map((f) => f.querySelector<HTMLButtonElement>('button.boton')!.disabled)).toEqual([true, true, false]);
    // Before any record: 0 of the row's size.
    expect(filaDe(s.raiz, 'Modelo a').querySelector('.progreso')!.getAttribute('aria-valuenow')).toBe('0');
    await act(async () => {
      nucleo.enCurso.get('a')!.progreso({ fase: 'descargar', hecho: 250, total: 1000, detalle: 'a.gguf' });
      nucleo.enCurso.get('b')!.progreso({ fase: 'descargar', hecho: 1998, total: 2000, detalle: 'b.gguf' });
    });
    expect(filaDe(s.raiz, 'Modelo a').textContent).toContain('Descargando… 25 %');
    expect(filaDe(s.raiz, 'Modelo b').textContent).toContain('Descargando… 100 %');
    expect(filaDe(s.raiz, 'Modelo a').querySelector('.progreso')!.getAttribute('aria-valuenow')).toBe('25');
    // A record past its total (the catalogue's size was short) reads 100 %, in the words as on the bar.
    await act(async () => nucleo.enCurso.get('b')!.progreso({ fase: 'descargar', hecho: 2100, total: 2000, detalle: 'b.gguf' }));
    expect(filaDe(s.raiz, 'Modelo b').textContent).toContain('Descargando… 100 %');
    expect(filaDe(s.raiz, 'Modelo b').querySelector('.progreso')!.getAttribute('aria-valuenow')).toBe('100');

    await act(async () => nucleo.enCurso.get('a')!.acabar());
    await esperar();
    // The list is asked again: a is downloaded; b still runs.
    expect(filaDe(s.raiz, 'Modelo a').querySelector('.sello.azul')!.textContent).toBe('descargado');
    expect(filaDe(s.raiz, 'Modelo a').querySelector('.progreso')).toBeNull();
    expect(filaDe(s.raiz, 'Modelo b').querySelector('.progreso')).not.toBeNull();
    expect(nucleo.metodos.filter((x) => x === 'modelos')).toHaveLength(2);
  });

  it('posts a failed download as an error notice and gives the row its button back', async () => {
    const nucleo = new NucleoDescargas();
    nucleo.filasModelos = [fila('a')];
    const s = await abrir(nucleo);
    await pulsar(s.uno('.modelo button'));
    await act(async () =>
      nucleo.enCurso.get('a')!.fallar(new FalloNucleo('checksum mismatch for a.gguf: expected 1, got 2', 'suma_no_coincide', { fichero: 'a.gguf' })),
    );
    await esperar();
    // What failed (the model, by its name) and why, in words, said once.
    expect(avisosDe(s.raiz)).toEqual([['error', 'No se pudo descargar «Modelo a»: el fichero descargado no es el del catálogo']]);
    expect(detallesDe(s.raiz)).toEqual([null]);
    expect(s.uno<HTMLButtonElement>('.modelo button').disabled).toBe(false);
    expect(s.todos('.modelo .progreso')).toHaveLength(0);
    // A record that comes after the answer does not bring the bar back.
    await act(async () => nucleo.enCurso.get('a')!.progreso({ fase: 'descargar', hecho: 5, total: 10 }));
    expect(s.todos('.modelo .progreso')).toHaveLength(0);
  });

  it('deletes a model without asking and shows the new list; a failure is an error notice', async () => {
    const nucleo = new NucleoFalso();
    nucleo.filasModelos = [fila('a', { descargado: true })];
    const s = await abrir(nucleo);
    await pulsar(s.uno('.modelo button.icono'));
    expect(nucleo.llamadas.find((l) => l.metodo === 'borrarModelo')?.argumentos).toEqual(['a']);
    expect(s.uno('.modelo button.boton.chico').textContent).toBe('Descargar (300 MB)');

    nucleo.filasModelos[0]!.descargado = true;
    nucleo.fallos.borrarModelo = new FalloNucleo('io: Permission denied (os error 13)', 'sin_permiso');
    m!.desmontar();
    const otra = await abrir(nucleo);
    await pulsar(otra.uno('.modelo button.icono'));
    expect(avisosDe(otra.raiz)).toEqual([['error', 'No se pudo borrar «Modelo a»: no hay permiso para hacerlo']]);
    expect(detallesDe(otra.raiz)).toEqual([null]);
    expect(otra.uno('.modelo .sello.azul').textContent).toBe('descargado');
  });
});

describe('Ajustes: the Gemini key', () => {
  const campo = (s: Montado) => s.uno<HTMLInputElement>('#clave');
  const guardar = (s: Montado) => s.uno<HTMLButtonElement>('form button[type=submit]');
  // The status line's words, and the detail of a failure under them.
  const estado = (s: Montado) => falloEn(s.uno('form [role=status]'))[0];
  const detalle = (s: Montado) => falloEn(s.uno('form [role=status]'))[1];

  it('is a password field that never shows a stored key', async () => {
    const nucleo = new NucleoFalso();
    nucleo.clave = 'llavero';
    const s = await abrir(nucleo);
    const c = campo(s);
    expect([c.type, c.autocomplete, c.getAttribute('spellcheck'), c.value, c.placeholder]).toEqual(['password', 'off', 'false', '', 'AIza…']);
    expect(s.uno('label.oculto-visual[for=clave]').textContent).toBe('Clave de Gemini');
    expect(estado(s)).toBe('Clave guardada en el llavero.');
    expect(guardar(s).disabled).toBe(true);
  });

  it('sends a typed key trimmed, empties the field and asks for the new state', async () => {
    const nucleo = new NucleoFalso();
    const s = await abrir(nucleo);
    expect(estado(s)).toBe('Sin clave.');
    expect(s.todos('form button')).toHaveLength(1); // no forget button without a key
    await escribir(campo(s), '   ');
    expect(guardar(s).disabled).toBe(true);
    await act(async () => s.uno('form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    expect(nucleo.metodos).not.toContain('guardarClave');

    await escribir(campo(s), '  AIzaSyClave  ');
    await pulsar(s.uno<HTMLInputElement>('label.casilla input')); // unchecked: memory only
    await pulsar(guardar(s));
    expect(nucleo.llamadas.find((l) => l.metodo === 'guardarClave')?.argumentos).toEqual(['AIzaSyClave', false]);
    expect(campo(s).value).toBe('');
    expect(estado(s)).toBe('Clave en memoria (se olvida al cerrar).');
    expect(nucleo.metodos.filter((x) => x === 'estadoClave')).toHaveLength(2);

    await escribir(campo(s), 'AIzaOtra');
    await pulsar(s.uno<HTMLInputElement>('label.casilla input'));
    await pulsar(guardar(s));
    expect(nucleo.llamadas.filter((l) => l.metodo === 'guardarClave').at(-1)?.argumentos).toEqual(['AIzaOtra', true]);
    expect(estado(s)).toBe('Clave guardada en el llavero.');
  });

  it('forgets the key: the forget button goes and the status reads no key', async () => {
    const nucleo = new NucleoFalso();
    nucleo.clave = 'memoria';
    const s = await abrir(nucleo);
    await pulsar(boton(s.raiz, 'Borrar'));
    expect(nucleo.metodos).toContain('borrarClave');
    expect(estado(s)).toBe('Sin clave.');
    expect([...s.raiz.querySelectorAll('form button')].map((b) => b.textContent)).toEqual(['Guardar']);
  });

  it('shows failures of saving and forgetting as error notices worded from their code and keeps what was shown', async () => {
    const nucleo = new NucleoFalso();
    nucleo.clave = 'memoria';
    nucleo.fallos.guardarClave = new FalloNucleo('llavero: no Secret Service', 'llavero');
    nucleo.fallos.borrarClave = new FalloNucleo('llavero: locked', 'llavero_sin_respuesta');
    const s = await abrir(nucleo);
    await escribir(campo(s), 'AIzaNueva');
    await pulsar(guardar(s));
    expect(campo(s).value).toBe('AIzaNueva');
    expect(estado(s)).toBe('Clave en memoria (se olvida al cerrar).');
    await pulsar(boton(s.raiz, 'Borrar'));
    expect(estado(s)).toBe('Clave en memoria (se olvida al cerrar).');
    // The store's own text is never the notice.
    expect(avisosDe(s.raiz)).toEqual([
      ['error', 'No se pudo guardar la clave: el llavero del sistema no está disponible'],
      ['error', 'No se pudo borrar la clave: el llavero del sistema no respondió'],
    ]);
    // What the store said is shown only as the detail under the words, when they cannot say it (a store that
    // did not answer has nothing more to say).
    expect(detallesDe(s.raiz)).toEqual(['no Secret Service', null]);
    // The key typed never reaches a notice.
    expect(s.uno('.avisos-prueba').textContent).not.toContain('AIzaNueva');
  });

  // The system key store failing is said as such, in the window's language: never read as "no key".
  it.each<['es' | 'en', string, string]>([
    [
      'es',
      'No se pudo leer la clave guardada: el llavero del sistema no está disponible',
      'No se pudo guardar la clave: el llavero del sistema no está disponible',
    ],
    ['en', 'Could not read the saved key: the system keychain is not available', 'Could not save the key: the system keychain is not available'],
  ])('a failing key store, in %s: the status and the save say so', async (lengua, leer, guardarTexto) => {
    const nucleo = new NucleoFalso();
    const llavero = (detalle: string) => new FalloNucleo(`llavero: Couldn't access platform secure storage: ${detalle}`, 'llavero');
    nucleo.fallos.estadoClave = llavero('no bus');
    nucleo.fallos.guardarClave = llavero('no bus');
    const s = await abrir(nucleo, lengua);
    expect(estado(s)).toBe(leer);
    expect(detalle(s)).toBe("Couldn't access platform secure storage: no bus");
    await escribir(campo(s), 'AIzaNueva');
    await pulsar(guardar(s));
    expect(avisosDe(s.raiz)).toEqual([['error', guardarTexto]]);
    expect(campo(s).value).toBe('AIzaNueva');
    // Once the store answers, the status is the key's again.
    delete nucleo.fallos.estadoClave;
    delete nucleo.fallos.guardarClave;
    await pulsar(guardar(s));
    expect(estado(s)).toBe(lengua === 'es' ? 'Clave guardada en el llavero.' : 'Key saved in the keychain.');
  });

  // The key store is read after start-up: until it answers the status says it is being checked (never "no
  // key"), and a store that did not answer in time is said as such, in the window's language.
  it.each<['es' | 'en', string, string]>([
    ['es', 'Comprobando el llavero del sistema…', 'No se pudo leer la clave guardada: el llavero del sistema no respondió'],
    ['en', 'Checking the system keychain…', 'Could not read the saved key: the system keychain did not answer'],
  ])('a key store still being read, in %s: being checked, then not answering', async (lengua, comprobando, sinRespuesta) => {
    const nucleo = new NucleoFalso();
    let rechazar: (e: unknown) => void = () => {};
    nucleo.estadoClave = () =>
      new Promise<EstadoClave>((_, r) => {
        rechazar = r;
      });
    const s = await abrir(nucleo, lengua);
    expect(estado(s)).toBe(comprobando);
    await act(async () => rechazar(new FalloNucleo('llavero: el almacén de claves no respondió', 'llavero_sin_respuesta')));
    expect(estado(s)).toBe(sinRespuesta);
    expect(detalle(s)).toBeNull();
  });

  it('offers the keychain choice only where there is one', async () => {
    const nucleo = new NucleoFalso();
    nucleo.arranque.capacidades.llavero = false;
    const s = await abrir(nucleo);
    expect(s.todos('form label.casilla')).toHaveLength(0);
  });

  // After every change the state shown is the core's answer, asked again; a failed change asks nothing.
  // [case, state at opening, change, failing method, state shown, asks for the state]
  it.each<[string, EstadoClave, 'memoria' | 'llavero' | 'borrar', string | null, string, number]>([
    ['kept in memory', 'ninguna', 'memoria', null, 'Clave en memoria (se olvida al cerrar).', 2],
    ['kept in the keychain', 'memoria', 'llavero', null, 'Clave guardada en el llavero.', 2],
    ['forgotten', 'llavero', 'borrar', null, 'Sin clave.', 2],
    ['not kept', 'ninguna', 'llavero', 'guardarClave', 'Sin clave.', 1],
    ['not forgotten', 'llavero', 'borrar', 'borrarClave', 'Clave guardada en el llavero.', 1],
  ])('the state after the key is %s', async (_caso, inicial, cambio, falla, texto, preguntas) => {
    const nucleo = new NucleoFalso();
    nucleo.clave = inicial;
    if (falla) nucleo.fallos[falla] = new FalloNucleo('llavero: locked', 'llavero');
    const s = await abrir(nucleo);
    if (cambio === 'borrar') {
      await pulsar(boton(s.raiz, 'Borrar'));
    } else {
      await escribir(campo(s), 'AIzaNueva');
      const recordar = s.uno<HTMLInputElement>('label.casilla input');
      if (recordar.checked !== (cambio === 'llavero')) await pulsar(recordar);
      await pulsar(guardar(s));
    }
    await esperar();
    expect(estado(s)).toBe(texto);
    expect(nucleo.metodos.filter((x) => x === 'estadoClave')).toHaveLength(preguntas);
  });

  // A system key store that is down, as the program has it: without a key in memory the state cannot be
  // read (a key may be stored there), and a key kept there cannot be forgotten. After a forget the core
  // answered, the forget button goes and the status says what is known, in the window's language.
  // [language, failure of the read, failure of the forget, notice of the forget]
  const TEXTOS_LLAVERO_CAIDO = {
    es: ['No se pudo leer la clave guardada: el llavero del sistema no está disponible', 'No se pudo borrar la clave: el llavero del sistema no está disponible'],
    en: ['Could not read the saved key: the system keychain is not available', 'Could not forget the key: the system keychain is not available'],
  } as const;
  const botones = (s: Montado) => [...s.raiz.querySelectorAll('form button')].map((b) => b.textContent);

  it.each(['es', 'en'] as const)('a key store that is down, in %s: after the key is forgotten the status says the state cannot be read, with no forget button', async (lengua) => {
    const nucleo = new NucleoLlaveroCaido();
    const s = await abrir(nucleo, lengua);
    const [leer] = TEXTOS_LLAVERO_CAIDO[lengua];
    expect([estado(s), detalle(s), botones(s).length]).toEqual([leer, NucleoLlaveroCaido.DETALLE, 1]);
    await escribir(campo(s), 'AIzaNueva');
    await pulsar(s.uno<HTMLInputElement>('label.casilla input')); // memory only
    await pulsar(guardar(s));
    expect(botones(s)).toHaveLength(2);
    await pulsar(s.todos<HTMLButtonElement>('form button')[1]!);
    expect(nucleo.clave).toBe('ninguna');
    expect([estado(s), detalle(s), botones(s).length]).toEqual([leer, NucleoLlaveroCaido.DETALLE, 1]);
    expect(avisosDe(s.raiz)).toEqual([]);
  });

  // A key kept there is neither forgotten nor replaced by one kept in memory only (the stored one would come
  // back at the next start): a notice says so and what is shown stays, the field keeping its text.
  // [language, change, notice]
  it.each<['es' | 'en', 'forgetting it' | 'one in memory only', string]>([
    ['es', 'forgetting it', TEXTOS_LLAVERO_CAIDO.es[1]],
    ['en', 'forgetting it', TEXTOS_LLAVERO_CAIDO.en[1]],
    ['es', 'one in memory only', 'No se pudo guardar la clave: el llavero del sistema no está disponible'],
    ['en', 'one in memory only', 'Could not save the key: the system keychain is not available'],
  ])('a key store that is down, in %s: a key kept there is not changed by %s, which a notice says', async (lengua, cambio, aviso) => {
    const nucleo = new NucleoLlaveroCaido();
    nucleo.clave = 'llavero';
    const s = await abrir(nucleo, lengua);
    if (cambio === 'forgetting it') {
      await pulsar(s.todos<HTMLButtonElement>('form button')[1]!);
    } else {
      await escribir(campo(s), 'AIzaNueva');
      await pulsar(s.uno<HTMLInputElement>('label.casilla input')); // memory only
      await pulsar(guardar(s));
      expect(campo(s).value).toBe('AIzaNueva');
    }
    expect(avisosDe(s.raiz)).toEqual([['error', aviso]]);
    expect(detallesDe(s.raiz)).toEqual([NucleoLlaveroCaido.DETALLE]);
    expect(nucleo.clave).toBe('llavero');
    expect(estado(s)).toBe(lengua === 'es' ? 'Clave guardada en el llavero.' : 'Key saved in the keychain.');
    expect(botones(s)).toHaveLength(2);
  });

  it('after a forget, says the key store is being checked until the state comes, and offers no forget button', async () => {
    const nucleo = new NucleoClaveLenta();
    nucleo.clave = 'memoria';
    const s = await abrir(nucleo);
    await act(async () => nucleo.respuestas[0]!('memoria'));
    await pulsar(boton(s.raiz, 'Borrar'));
    expect([estado(s), botones(s)]).toEqual(['Comprobando el llavero del sistema…', ['Guardar']]);
    await act(async () => nucleo.respuestas[1]!('ninguna'));
    expect([estado(s), botones(s)]).toEqual(['Sin clave.', ['Guardar']]);
  });

  it('shows the answer to the last ask for the state, not an earlier one that arrives later', async () => {
    const nucleo = new NucleoClaveLenta();
    const s = await abrir(nucleo);
    await escribir(campo(s), 'AIzaNueva');
    await pulsar(s.uno<HTMLInputElement>('label.casilla input')); // memory only
    await pulsar(guardar(s));
    expect(nucleo.respuestas).toHaveLength(2);
    await act(async () => nucleo.respuestas[1]!(nucleo.clave)); // the ask after saving
    await act(async () => nucleo.respuestas[0]!('ninguna')); // the ask made at opening, answered late
    expect(estado(s)).toBe('Clave en memoria (se olvida al cerrar).');
  });
});

/** A core that answers each ask for the key state only when the test says. */
class NucleoClaveLenta extends NucleoFalso {
  respuestas: ((e: EstadoClave) => void)[] = [];

  override estadoClave(): Promise<EstadoClave> {
    this.llamadas.push({ metodo: 'estadoClave', argumentos: [] });
    return new Promise<EstadoClave>((responder) => this.respuestas.push(responder));
  }
}

/**
 * A core whose system key store is down: without a key in memory the state cannot be read, no key can be
 * stored there, and a key kept in the store can be neither forgotten nor replaced by one in memory only
 * (nothing changes); a key in memory only is replaced and forgotten all the same.
 */
class NucleoLlaveroCaido extends NucleoFalso {
  static readonly TEXTO = "llavero: Couldn't access platform secure storage: no bus";
  /** What the store said, shown under the words. */
  static readonly DETALLE = "Couldn't access platform secure storage: no bus";

  override estadoClave(): Promise<EstadoClave> {
    this.fallos.estadoClave = new FalloNucleo(NucleoLlaveroCaido.TEXTO, 'llavero');
    if (this.clave !== 'ninguna') delete this.fallos.estadoClave;
    return super.estadoClave();
  }

  override guardarClave(clave: string, persistir: boolean): Promise<void> {
    this.fallos.guardarClave = new FalloNucleo(NucleoLlaveroCaido.TEXTO, 'llavero');
    if (!persistir && this.clave !== 'llavero') delete this.fallos.guardarClave;
    return super.guardarClave(clave, persistir);
  }

  override borrarClave(): Promise<void> {
    this.fallos.borrarClave = new FalloNucleo(NucleoLlaveroCaido.TEXTO, 'llavero');
    if (this.clave !== 'llavero') delete this.fallos.borrarClave;
    return super.borrarClave();
  }
}
