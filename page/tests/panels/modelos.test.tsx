// The choice of the local model a screen uses or offers, and what each screen that reads the models and
// the key state says when reading them fails.
import { act, type ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { FalloNucleo } from '../../src/core/fallo';
import { textosDe } from '../../src/contexto/textos';
import { Ajustes } from '../../src/panels/Ajustes';
import { DialogoRevectorizar } from '../../src/panels/DialogoRevectorizar';
import { elegirModelo } from '../../src/panels/modelos';
import { PanelPreguntar } from '../../src/panels/PanelPreguntar';
import { Avisos, avisosDe } from '../falsos/dibujo';
import { entradaDePrueba, NucleoFalso, resumenDePrueba, unidadDePrueba } from '../falsos/nucleo-falso';
import { montar, pulsar, type Montado } from '../library/montar';
import { fila } from './sondas';

describe('elegirModelo', () => {
  const casos: [string, Parameters<typeof elegirModelo>[0], string, string | undefined][] = [
    [
      'a downloaded recommended row before a downloaded one',
      [fila('a', { descargado: true }), fila('b', { descargado: true, recomendado: true }), fila('c', { recomendado: true })],
      'embed',
      'b',
    ],
    ['the first downloaded row', [fila('a'), fila('b', { descargado: true }), fila('c', { descargado: true })], 'embed', 'b'],
    [
      'for embed, the smallest text-only row that is not q4',
      [
        fila('gemma-mm-q8', { bytes: 100 }),
        fila('gemma-text-q4', { bytes: 200 }),
        fila('gemma-text-q8', { bytes: 500 }),
        fila('gemma-text-f16', { bytes: 400 }),
      ],
      'embed',
      'gemma-text-f16',
    ],
    ['for embed without text rows, the smallest of the kind', [fila('x-q4', { bytes: 9 }), fila('y', { bytes: 10 })], 'embed', 'x-q4'],
    [
      'for another kind, the smallest of the kind, the first of equals',
      [fila('g1', { tipo: 'generate', bytes: 7 }), fila('text', { bytes: 1 }), fila('g2', { tipo: 'generate', bytes: 7 })],
      'generate',
      'g1',
    ],
    ['nothing when the kind has no row', [fila('a', { descargado: true })], 'judge', undefined],
    ['nothing from no rows', [], 'embed', undefined],
  ];
  it.each(casos)('%s', (_, filas, tipo, esperado) => {
    expect(elegirModelo(filas, tipo)?.id).toBe(esperado);
  });
});

describe('a failed read of the models or the key state', () => {
  const es = textosDe('es');
  const E = entradaDePrueba(1);
  const RESUMEN = resumenDePrueba(E, [unidadDePrueba('doc', 1)]);
  const LLAVERO = 'el almacén de claves del sistema no está disponible';
  const nada = () => {};
  const lectores: Record<string, { arbol: ReactNode; motor: string | null }> = {
    PanelPreguntar: { arbol: <PanelPreguntar id={E.id} resumen={RESUMEN} alCerrar={nada} alIr={nada} />, motor: 'input[name=motor-p]' },
    DialogoRevectorizar: { arbol: <DialogoRevectorizar id={E.id} resumen={{ fragmentos: 1 }} alCerrar={nada} alTerminar={nada} />, motor: 'input[name=motor]' },
    Ajustes: { arbol: <Ajustes />, motor: null },
  };
  // The texts that would tell the user there is no key, or no model, which is not what is known.
  const CONSEJOS = {
    estadoClave: [es('sinClave'), es('enviarFaltaClave'), es('faltaClave')],
    modelos: [es('enviarSinModelo'), es('faltaModelo', { tam: '?' })],
  };

  let s: Montado | null = null;
  afterEach(() => {
    s?.desmontar();
    s = null;
  });

  // [reader, local models offered, the command that fails, the engine chosen, the notices posted]
  const casos: [string, boolean, 'estadoClave' | 'modelos', string, string[]][] = [
    ['PanelPreguntar', true, 'estadoClave', 'gemini', [`${es('falloLeerClave')}: ${LLAVERO}`]],
    ['PanelPreguntar', true, 'modelos', 'local', [`${es('falloLeerModelos')}: ${es('falloRespuestaIlegible')}`]],
    ['DialogoRevectorizar', true, 'estadoClave', 'gemini', [`${es('falloLeerClave')}: ${LLAVERO}`]],
    ['DialogoRevectorizar', true, 'modelos', 'local', [`${es('falloLeerModelos')}: ${es('falloRespuestaIlegible')}`]],
    ['Ajustes', true, 'modelos', '', [`${es('falloLeerModelos')}: ${es('falloRespuestaIlegible')}`]],
    // Quiet where nothing was asked: without local models, their list serves nothing here.
    ['PanelPreguntar', false, 'modelos', 'gemini', []],
    ['DialogoRevectorizar', false, 'modelos', 'gemini', []],
  ];
  it.each(casos)('%s, local models %s, failing %s: says so, never as no key or no model', async (lector, iaLocal, comando, motor, esperados) => {
    const nucleo = new NucleoFalso();
    nucleo.entradas = [E];
    nucleo.capacidades = { iaLocal, webgpu: false, llavero: true, escribirEnFichero: true, pruebas: false };
    nucleo.fallos[comando] = comando === 'estadoClave' ? new FalloNucleo('llavero: no bus', 'llavero') : new FalloNucleo('io: no catalogue', 'respuesta_ilegible');
    const { arbol, motor: radios } = lectores[lector]!;
    s = await montar(
      nucleo,
      <>
        {arbol}
        <Avisos />
      </>,
    );
    if (radios) await pulsar(s.uno(`${radios}[value=${motor}]`));
    expect(avisosDe(s.raiz)).toEqual(esperados.map((texto) => ['error', texto]));
    const visto = s.raiz.textContent ?? '';
    if (esperados.length) for (const consejo of CONSEJOS[comando]) expect(visto).not.toContain(consejo);
  });

  // The key store read after start-up: while it has not answered, the engine choice says it is being checked
  // (not "no key", and the work cannot be sent to Gemini); a store that did not answer is said as such.
  it.each(['PanelPreguntar', 'DialogoRevectorizar'])('%s with a key store still being read: being checked, then not answering', async (lector) => {
    const nucleo = new NucleoFalso();
    nucleo.entradas = [E];
    let rechazar: (e: unknown) => void = () => {};
    nucleo.estadoClave = () =>
      new Promise((_, r) => {
        rechazar = r;
      });
    const { arbol, motor: radios } = lectores[lector]!;
    s = await montar(
      nucleo,
      <>
        {arbol}
        <Avisos />
      </>,
    );
    await pulsar(s.uno(`${radios}[value=gemini]`));
    const visto = () => s!.raiz.textContent ?? '';
    expect(visto()).toContain(es('comprobandoClave'));
    for (const consejo of CONSEJOS.estadoClave) expect(visto()).not.toContain(consejo);
    await act(async () => rechazar(new FalloNucleo('llavero: el almacén de claves no respondió', 'llavero_sin_respuesta')));
    expect(avisosDe(s.raiz)).toEqual([['error', `${es('falloLeerClave')}: el almacén de claves del sistema no respondió`]]);
    expect(visto()).not.toContain(es('comprobandoClave'));
  });
});
