// The choice of the local model a screen uses or offers, the models' names in the interface's language, and
// what each screen that reads the models and the key state says when reading them fails.
import fs from 'node:fs';
import path from 'node:path';
import { act, type ReactNode } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { FalloNucleo } from '../../src/core/fallo';
import { textosDe } from '../../src/contexto/textos';
import { Ajustes } from '../../src/panels/Ajustes';
import { DialogoRevectorizar } from '../../src/panels/DialogoRevectorizar';
import { elegirModelo, FRASES_CATALOGO, nombreModelo } from '../../src/panels/modelos';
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

describe('nombreModelo', () => {
  it.each<[string, 'es' | 'en', string, string]>([
    ['Spanish keeps the catalogue text', 'es', 'EmbeddingGemma 2 · GGUF Q8_0, solo texto', 'EmbeddingGemma 2 · GGUF Q8_0, solo texto'],
    ['the inputs in English', 'en', 'EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 (texto, imagen, audio)', 'EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 (text, image, audio)'],
    ['two phrases in one name', 'en', 'EmbeddingGemma 2 · ONNX q4f16, solo texto (el más pequeño)', 'EmbeddingGemma 2 · ONNX q4f16, text only (the smallest)'],
    ['a name without Spanish as it is', 'en', 'Gemma 4 E2B instruct · GGUF Q4_K_M', 'Gemma 4 E2B instruct · GGUF Q4_K_M'],
    ['a name of the test rows as it is', 'en', 'Modelo a', 'Modelo a'],
  ])('%s', (_, lengua, nombre, esperado) => {
    expect(nombreModelo(nombre, lengua)).toBe(esperado);
  });

  // Every name of the catalogue the program carries, in English: a new entry fails here until its name is
  // checked, and a Spanish word of the phrase table left in an English name fails whatever the entry.
  const EN: Record<string, string> = {
    'embeddinggemma-2-gguf-q8_0': 'EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 (text, image, audio)',
    'embeddinggemma-2-gguf-q8_0-text': 'EmbeddingGemma 2 · GGUF Q8_0, text only',
    'embeddinggemma-2-gguf-bf16': 'EmbeddingGemma 2 · GGUF BF16 + mmproj BF16',
    'embeddinggemma-2-onnx-q8': 'EmbeddingGemma 2 · ONNX q8 (WASM and WebGPU)',
    'embeddinggemma-2-onnx-q8-text': 'EmbeddingGemma 2 · ONNX q8, text only',
    'embeddinggemma-2-onnx-fp16': 'EmbeddingGemma 2 · ONNX fp16 (WebGPU)',
    'embeddinggemma-2-onnx-q4': 'EmbeddingGemma 2 · ONNX q4 (WebGPU)',
    'embeddinggemma-2-onnx-q4f16': 'EmbeddingGemma 2 · ONNX q4f16 (WebGPU)',
    'embeddinggemma-2-onnx-q4f16-text': 'EmbeddingGemma 2 · ONNX q4f16, text only (the smallest)',
    'embeddinggemma-2-mlx-8bit': 'EmbeddingGemma 2 · MLX 8 bits',
    'embeddinggemma-2-litert-text-270m': 'EmbeddingGemma 2 · LiteRT-LM text 270M (CPU/GPU; NPU variants in the repo)',
    'embeddinggemma-2-st-reference': 'EmbeddingGemma 2 · safetensors bf16 (reference, sentence-transformers)',
    'gemma-4-e2b-it-gguf-q4_k_m': 'Gemma 4 E2B instruct · GGUF Q4_K_M',
    'gemma-4-e4b-it-gguf-q4_k_m': 'Gemma 4 E4B instruct · GGUF Q4_K_M',
    'gemma-4-e2b-it-web': 'Gemma 4 E2B instruct · LiteRT web (.task, MediaPipe GenAI)',
    'gemma-4-e4b-it-web': 'Gemma 4 E4B instruct · LiteRT web (.task)',
    'gemma-4-e2b-it-onnx-q4f16': 'Gemma 4 E2B instruct · ONNX q4f16 (transformers.js, web judge by logits)',
    'gemma-4-e2b-it-litert-lm': 'Gemma 4 E2B instruct · LiteRT-LM (Android CPU/GPU)',
    'gemma-4-e2b-it-mlx-4bit': 'Gemma 4 E2B instruct · MLX 4 bits',
    'gemma-4-e4b-it-mlx-4bit': 'Gemma 4 E4B instruct · MLX 4 bits',
    'deded-0.8b-server': 'Deded 0.8B · safetensors (optional Python server)',
    'deded-0.8b-onnx-int8': 'Deded 0.8B · ONNX int8 (native onnxruntime)',
    'deded-0.8b-onnx-static1024-q4': 'Deded 0.8B · ONNX static q4 (1024 tokens, WebGPU)',
  };
  it('puts every name of the carried catalogue in English', () => {
    const catalogo = JSON.parse(fs.readFileSync(path.join(__dirname, '../../../infer/catalog.json'), 'utf8')) as {
      models: { id: string; name: string }[];
    };
    const palabras = (texto: string) => texto.toLowerCase().match(/[\p{L}]+/gu) ?? [];
    const ingles = new Set(FRASES_CATALOGO.flatMap(([, en]) => palabras(en)));
    const espanol = FRASES_CATALOGO.flatMap(([es]) => palabras(es)).filter((p) => !ingles.has(p));
    expect(catalogo.models.map((m) => m.id)).toEqual(Object.keys(EN));
    for (const { id, name } of catalogo.models) {
      const visto = nombreModelo(name, 'en');
      expect(visto, id).toBe(EN[id]);
      expect(palabras(visto).filter((p) => espanol.includes(p)), id).toEqual([]);
      expect(nombreModelo(name, 'es'), id).toBe(name);
    }
  });
});

describe('a failed read of the models or the key state', () => {
  const es = textosDe('es');
  const E = entradaDePrueba(1);
  const RESUMEN = resumenDePrueba(E, [unidadDePrueba('doc', 1)]);
  const LLAVERO = 'el llavero del sistema no está disponible';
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
    expect(avisosDe(s.raiz)).toEqual([['error', `${es('falloLeerClave')}: el llavero del sistema no respondió`]]);
    expect(visto()).not.toContain(es('comprobandoClave'));
  });
});
