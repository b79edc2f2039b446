// The re-vectorise dialog drawn with a fake core: engines and their readiness, widths, destination, the
// model download, the work's progress and failures, and the refusal to close while busy.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Entrada, OpcionesRevectorizar, Progreso } from '../../src/core/tipos';
import { motorListo } from '../../src/core/motores';
import { DialogoRevectorizar, tamanoPara } from '../../src/panels/DialogoRevectorizar';
import { entradaDePrueba } from '../falsos/nucleo-falso';
import { FalloNucleo } from '../../src/core/fallo';
import { Avisos, avisosDe, falloEn } from '../falsos/dibujo';
import { esperar, montar, pulsar, type Montado } from '../library/montar';
import { fila, NucleoDescargas, Ruta, type Pendiente } from './sondas';

const ENTRADA = entradaDePrueba(1, { unidades: 40 });

/** A fake core whose re-vectorising waits for the test, which sends its records and ends it. */
class NucleoRevector extends NucleoDescargas {
  trabajo: (Pendiente & { terminar: (e: Entrada) => void }) | null = null;
  enviadas: OpcionesRevectorizar | null = null;

  constructor() {
    super();
    this.entradas = [ENTRADA];
    this.capacidades = { iaLocal: true, webgpu: false, llavero: true, escribirEnFichero: true, pruebas: true };
    this.filasModelos = [fila('embeddinggemma-text-q8', { bytes: 320_000_000 }), fila('gemma-gen', { tipo: 'generate', descargado: true })];
  }

  override revectorizar(id: string, o: OpcionesRevectorizar, alProgreso: (p: Progreso) => void): Promise<Entrada> {
    this.llamadas.push({ metodo: 'revectorizar', argumentos: [id, o] });
    this.enviadas = o;
    return new Promise<Entrada>((resolver, rechazar) => {
      this.trabajo = {
        progreso: alProgreso,
        acabar: () => resolver({ ...ENTRADA, id: 'nueva', espacios: [`${o.motor}-${o.dims}`] }),
        terminar: resolver,
        fallar: (mensaje) => rechazar(mensaje),
      };
    });
  }
}

let m: Montado | null = null;
afterEach(() => {
  m?.desmontar();
  m = null;
});

interface Abierto {
  s: Montado;
  alCerrar: ReturnType<typeof vi.fn>;
  alTerminar: ReturnType<typeof vi.fn>;
}

async function abrir(nucleo: NucleoRevector, lengua: 'es' | 'en' = 'es'): Promise<Abierto> {
  const alCerrar = vi.fn();
  const alTerminar = vi.fn();
  m = await montar(
    nucleo,
    <>
      <DialogoRevectorizar id={ENTRADA.id} resumen={{ fragmentos: 40 }} alCerrar={alCerrar} alTerminar={alTerminar} />
      <Avisos />
      <Ruta />
    </>,
    lengua,
  );
  return { s: m, alCerrar, alTerminar };
}

const dialogo = (s: Montado) => s.uno<HTMLDialogElement>('dialog');
const motor = (s: Montado, valor: string) => s.uno<HTMLInputElement>(`input[name=motor][value=${valor}]`);
const tamanos = (s: Montado) =>
  s.todos('[role=radiogroup] [role=radio]').map((b) => `${b.textContent}${b.getAttribute('aria-checked') === 'true' ? '*' : ''}`);
const tamano = (s: Montado, n: number) => s.todos('[role=radio]').find((b) => b.textContent === String(n))!;
/** The widths that are a Tab stop. */
const paradas = (s: Montado) => s.todos<HTMLElement>('[role=radiogroup] [role=radio]').filter((b) => b.tabIndex === 0).map((b) => b.textContent);
const empezar = (s: Montado) => s.todos<HTMLButtonElement>('.dialogo-pie button').find((b) => b.textContent === 'Empezar')!;
const cancelar = (s: Montado) => s.todos<HTMLButtonElement>('.dialogo-pie button').find((b) => b.textContent === 'Cancelar')!;
const cerrar = (s: Montado) => s.uno<HTMLButtonElement>('.dialogo-cabeza button');
const congelado = (s: Montado) => s.todos<HTMLFieldSetElement>('fieldset').map((f) => f.disabled);

/** Every way a user asks a dialog to close: the Escape key, the web view's cancel, the close button, the backdrop. */
async function pedirCierre(s: Montado) {
  const d = dialogo(s);
  await act(async () => {
    d.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    d.dispatchEvent(new Event('cancel', { cancelable: true }));
  });
  await pulsar(cerrar(s));
  await pulsar(d);
}

describe('DialogoRevectorizar: engines and widths', () => {
  it('opens with the local engine and 768 checked; Gemini offers its own widths keeping 768', async () => {
    const { s } = await abrir(new NucleoRevector());
    expect(dialogo(s).open).toBe(true);
    expect(s.uno('#dialogo-titulo').textContent).toBe('Revectorizar el documento');
    expect(motor(s, 'local').checked).toBe(true);
    expect(s.todos('label.casilla').map((l) => l.textContent)).toEqual([
      'EmbeddingGemma 2, en este equipo · 320 MB',
      'Gemini, con tu clave · Sin clave.',
      'Modelo de pruebas',
      'Una copia nueva junto al original',
      'El mismo fichero',
    ]);
    expect(tamanos(s)).toEqual(['768*', '512', '256', '128']);
    expect(s.uno('[role=radiogroup]').getAttribute('aria-label')).toBe('Dimensiones');
    await pulsar(motor(s, 'gemini'));
    expect(tamanos(s)).toEqual(['3072', '1536', '768*']);
    expect(paradas(s)).toEqual(['768']);
  });

  // The widths are a radio group: one Tab stop on the chosen width; the arrows (up and down as left and right,
  // wrapping), Home and End choose with the focus; Enter chooses nothing. The width chosen by keys is the one
  // sent.
  it.each<[string, string[], number[]]>([
    ['the arrows, wrapping', ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowRight', 'ArrowLeft', 'ArrowUp'], [512, 256, 128, 768, 128, 256]],
    ['Home and End', ['End', 'Home', 'ArrowLeft', 'End'], [128, 768, 128, 128]],
    ['Enter, which chooses nothing', ['Enter', 'ArrowRight', 'Enter'], [768, 512, 512]],
  ])('chooses the width by %s', async (_, teclas, esperados) => {
    const nucleo = new NucleoRevector();
    const { s } = await abrir(nucleo);
    await pulsar(motor(s, 'prueba'));
    expect(paradas(s)).toEqual(['768']);
    tamano(s, 768).focus();
    for (const [i, k] of teclas.entries()) {
      const tecla = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      await act(async () => void document.activeElement!.dispatchEvent(tecla));
      const n = esperados[i]!;
      expect([k, tamanos(s).find((t) => t.endsWith('*')), paradas(s), document.activeElement, tecla.defaultPrevented]).toEqual([
        k,
        `${n}*`,
        [String(n)],
        tamano(s, n),
        true,
      ]);
    }
    // The dialog is still open: no key of the group reached it.
    expect(dialogo(s).open).toBe(true);
    await pulsar(empezar(s));
    expect(nucleo.enviadas?.dims).toBe(esperados.at(-1));
  });

  it('moves a width the new engine lacks to that engine’s default', async () => {
    const { s } = await abrir(new NucleoRevector());
    await pulsar(tamano(s, 256));
    expect(tamanos(s)).toEqual(['768', '512', '256*', '128']);
    await pulsar(motor(s, 'gemini'));
    expect(tamanos(s)).toEqual(['3072', '1536*', '768']);
    await pulsar(motor(s, 'local'));
    expect(tamanos(s)).toEqual(['768*', '512', '256', '128']);
    expect([tamanoPara('prueba', 3072), tamanoPara('gemini', 128), tamanoPara('gemini', 3072), tamanoPara('local', 768)]).toEqual([
      768, 1536, 3072, 768,
    ]);
  });

  it('shows the test engine only in test mode and the local one only with local inference', async () => {
    const nucleo = new NucleoRevector();
    nucleo.capacidades = { ...nucleo.capacidades, pruebas: false, iaLocal: false };
    const { s } = await abrir(nucleo);
    expect(s.todos('input[name=motor]').map((i) => (i as HTMLInputElement).value)).toEqual(['gemini']);
    expect(motor(s, 'gemini').checked).toBe(true);
  });

  it('with Gemini and no key cannot start, and its hint closes the dialog and opens the settings', async () => {
    const { s, alCerrar } = await abrir(new NucleoRevector());
    await pulsar(motor(s, 'gemini'));
    expect(empezar(s).disabled).toBe(true);
    const pista = s.todos('fieldset button').find((b) => b.textContent === 'Primero guarda tu clave de Gemini en Ajustes.')!;
    await pulsar(pista);
    expect(alCerrar).toHaveBeenCalled();
    expect(s.uno('.ruta-prueba').textContent).toBe('#/ajustes');
  });

  it('with a Gemini key is ready and sends no model', async () => {
    const nucleo = new NucleoRevector();
    nucleo.clave = 'memoria';
    const { s } = await abrir(nucleo);
    await pulsar(motor(s, 'gemini'));
    expect(s.uno('label.casilla:nth-of-type(2)').textContent).toBe('Gemini, con tu clave');
    expect(s.todos('fieldset:first-of-type button')).toHaveLength(0);
    await pulsar(tamano(s, 3072));
    await pulsar(empezar(s));
    expect(nucleo.enviadas).toEqual({ motor: 'gemini', dims: 3072, destino: 'copia' });
  });

  it('readiness follows the engine', () => {
    const bajado = fila('x', { descargado: true });
    expect([
      motorListo('prueba', 'ninguna', undefined),
      motorListo('gemini', 'ninguna', bajado),
      motorListo('gemini', 'llavero', undefined),
      motorListo('local', 'memoria', fila('x')),
      motorListo('local', 'ninguna', bajado),
      motorListo('local', 'ninguna', undefined),
    ]).toEqual([true, false, true, false, true, false]);
  });
});

describe('DialogoRevectorizar: the local model', () => {
  it('cannot start without the model; after its download the model shows as downloaded and it can', async () => {
    const nucleo = new NucleoRevector();
    const { s } = await abrir(nucleo);
    expect(empezar(s).disabled).toBe(true);
    expect(s.uno('fieldset .apagado:not(label *)').textContent).toBe('Primero descarga el modelo de vectores (320 MB).');
    const bajar = s.todos<HTMLButtonElement>('fieldset button').find((b) => b.textContent === 'Descargar (320 MB)')!;
    await pulsar(bajar);
    expect(nucleo.llamadas.find((l) => l.metodo === 'descargarModelo')?.argumentos).toEqual(['embeddinggemma-text-q8']);
    // Busy: everything frozen, nothing closes the dialog.
    expect(bajar.disabled).toBe(true);
    expect(congelado(s)).toEqual([true, true, true]);
    expect(cancelar(s).disabled).toBe(true);
    await act(async () => nucleo.enCurso.get('embeddinggemma-text-q8')!.progreso({ fase: 'descargar', hecho: 80_000_000, total: 320_000_000 }));
    expect(s.uno('fieldset .mono.apagado').textContent).toBe('Descargando… 25 %');
    await act(async () => nucleo.enCurso.get('embeddinggemma-text-q8')!.acabar());
    await esperar();
    expect(s.uno('label.casilla').textContent).toBe('EmbeddingGemma 2, en este equipo · descargado');
    expect(s.todos('fieldset .progreso')).toHaveLength(0);
    expect(congelado(s)).toEqual([false, false, false]);
    expect(empezar(s).disabled).toBe(false);
    await pulsar(empezar(s));
    expect(nucleo.enviadas).toEqual({ motor: 'local', modelo: 'embeddinggemma-text-q8', dims: 768, destino: 'copia' });
  });

  it('shows a failed download as the alert and stays not ready', async () => {
    const nucleo = new NucleoRevector();
    const { s } = await abrir(nucleo);
    await pulsar(s.todos('fieldset button').find((b) => b.textContent?.startsWith('Descargar'))!);
    await act(async () => nucleo.enCurso.get('embeddinggemma-text-q8')!.fallar(new FalloNucleo('download failed: 404', 'descarga')));
    await esperar();
    expect(falloEn(s.uno('[role=alert]'))).toEqual(['La descarga falló.', 'download failed: 404']);
    expect(s.uno('[role=alert]').className).toBe('aviso-busqueda');
    expect(empezar(s).disabled).toBe(true);
    expect(congelado(s)).toEqual([false, false, false]);
  });

  it('without a model row, hints an unknown size; when the list fails, says so instead; neither can start', async () => {
    for (const rompe of [false, true]) {
      const nucleo = new NucleoRevector();
      if (rompe) nucleo.fallos.modelos = new FalloNucleo('io: no catalogue', 'respuesta_ilegible');
      else nucleo.filasModelos = [fila('gen', { tipo: 'generate' })];
      const { s } = await abrir(nucleo);
      expect(s.todos('fieldset:first-of-type > span.apagado').map((x) => x.textContent)).toEqual(rompe ? [] : ['Primero descarga el modelo de vectores (?).']);
      expect(avisosDe(s.raiz)).toEqual(rompe ? [['error', 'No se pudo leer la lista de modelos: la respuesta no se pudo leer']] : []);
      expect(s.todos('fieldset:first-of-type button')).toHaveLength(0);
      expect(empezar(s).disabled).toBe(true);
      expect(s.uno('label.casilla').textContent).toBe('EmbeddingGemma 2, en este equipo');
      m!.desmontar();
      m = null;
    }
  });
});

describe('DialogoRevectorizar: the work', () => {
  async function empezarPrueba(nucleo = new NucleoRevector()) {
    const abierto = await abrir(nucleo);
    await pulsar(motor(abierto.s, 'prueba'));
    await pulsar(tamano(abierto.s, 256));
    await pulsar(empezar(abierto.s));
    return { ...abierto, nucleo };
  }
  const estado = (s: Montado) => s.uno('[role=status]');

  it('shows the progress, refuses every close while busy, and ends with a notice and the new entry', async () => {
    const { s, alCerrar, alTerminar, nucleo } = await empezarPrueba();
    expect(nucleo.enviadas).toEqual({ motor: 'prueba', dims: 256, destino: 'copia' });
    expect(estado(s).textContent).toBe('Vectorizando 0 de 40 fragmentos…');
    expect(congelado(s)).toEqual([true, true, true]);
    expect([cancelar(s).disabled, empezar(s).disabled, cerrar(s).disabled]).toEqual([true, true, true]);
    await pedirCierre(s);
    expect(dialogo(s).open).toBe(true);
    expect(alCerrar).not.toHaveBeenCalled();

    await act(async () => nucleo.trabajo!.progreso({ fase: 'vectores', hecho: 16, total: 40 }));
    expect(estado(s).textContent).toBe('Vectorizando 16 de 40 fragmentos…');
    expect(estado(s).querySelector('.progreso')!.getAttribute('aria-valuenow')).toBe('40');
    await act(async () => nucleo.trabajo!.progreso({ fase: 'escribir', hecho: 40, total: 40 }));
    expect(estado(s).textContent).toBe('Escribiendo y validando…');
    await act(async () => nucleo.trabajo!.progreso({ fase: 'hecho', hecho: 40, total: 40 }));
    await act(async () => nucleo.trabajo!.acabar());
    await esperar();
    expect(avisosDe(s.raiz)).toEqual([['', 'Listo: prueba-256']]);
    expect(alTerminar).toHaveBeenCalledTimes(1);
    expect(alTerminar.mock.calls[0]![0]).toMatchObject({ id: 'nueva', espacios: ['prueba-256'] });
    // Until the opener closes it, the dialog stays as it ended.
    expect(estado(s).textContent).toBe('Escribiendo y validando…');
    await pedirCierre(s);
    expect(alCerrar).not.toHaveBeenCalled();
  });

  it('shows a failure while writing and gives the choices back, kept as they were', async () => {
    const { s, alTerminar, nucleo } = await empezarPrueba();
    await act(async () => nucleo.trabajo!.progreso({ fase: 'escribir', hecho: 40, total: 40 }));
    expect(estado(s).textContent).toBe('Escribiendo y validando…');
    await act(async () =>
      nucleo.trabajo!.fallar(new FalloNucleo('El fichero revectorizado no es válido: E040, E041', 'no_valido', { codigos: 'E040, E041' })),
    );
    await esperar();
    expect(falloEn(s.uno('[role=alert]'))).toEqual([
      'El fichero resultante no es válido (E040, E041).',
      null,
    ]);
    expect(s.todos('[role=status]')).toHaveLength(0);
    expect(congelado(s)).toEqual([false, false, false]);
    expect([cancelar(s).disabled, empezar(s).disabled]).toEqual([false, false]);
    expect(motor(s, 'prueba').checked).toBe(true);
    expect(tamanos(s)).toEqual(['768', '512', '256*', '128']);
    expect(alTerminar).not.toHaveBeenCalled();
    // A record that comes after the answer does not make the dialog busy again.
    await act(async () => nucleo.trabajo!.progreso({ fase: 'hecho', hecho: 40, total: 40 }));
    expect(s.todos('[role=status]')).toHaveLength(0);
    // Starting again clears the alert.
    await pulsar(empezar(s));
    expect(s.todos('[role=alert]')).toHaveLength(0);
    expect(nucleo.metodos.filter((x) => x === 'revectorizar')).toHaveLength(2);
  });

  it('closes on request when idle: Escape, the close button and cancel each call the opener', async () => {
    for (const como of ['escape', 'cerrar', 'cancelar'] as const) {
      const { s, alCerrar } = await abrir(new NucleoRevector());
      if (como === 'escape') {
        await act(async () => void dialogo(s).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
      } else {
        await pulsar(como === 'cerrar' ? cerrar(s) : cancelar(s));
      }
      expect(alCerrar).toHaveBeenCalled();
      m!.desmontar();
      m = null;
    }
  });

  it('sends the destination chosen; the rewrite shows its warning only while chosen', async () => {
    const nucleo = new NucleoRevector();
    const { s } = await abrir(nucleo);
    const aviso = () => s.todos('fieldset:last-of-type > span.apagado').map((x) => x.textContent);
    expect(aviso()).toEqual([]);
    await pulsar(s.uno('input[name=destino][value=fichero]'));
    expect(aviso()).toHaveLength(1);
    expect(aviso()[0]).toBeTruthy();
    await pulsar(s.uno('input[name=destino][value=copia]'));
    expect(aviso()).toEqual([]);
    await pulsar(s.uno('input[name=destino][value=fichero]'));
    await pulsar(motor(s, 'prueba'));
    await pulsar(empezar(s));
    expect(nucleo.enviadas).toEqual({ motor: 'prueba', dims: 768, destino: 'fichero' });
  });

  it('speaks English with the labels the script driver looks for', async () => {
    const { s } = await abrir(new NucleoRevector(), 'en');
    const textos = s.todos('label.casilla').map((l) => l.textContent ?? '');
    expect(textos.filter((x) => /en este equipo|on this device/.test(x))).toHaveLength(1);
    expect(textos.filter((x) => /Gemini/.test(x))).toHaveLength(1);
    expect(textos.filter((x) => /pruebas|Test model/.test(x))).toHaveLength(1);
    expect(s.todos('.dialogo-pie button').map((b) => b.textContent)).toEqual(['Cancel', 'Start']);
  });
});
