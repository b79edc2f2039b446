// The script driver against the page itself: the shell, the reader, its panels and the re-vectorise dialog
// drawn by React over the fake core adapter, in each interface language. The shell starts the script as it
// does at start-up; the driver finds every control through the text table of the language shown, so the
// same script plays alike in Spanish and in English.
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import type { PasoGuion, PeticionBusqueda, ResultadoBusqueda } from '../../src/core/tipos';
import { CLAVE_PREFS } from '../../src/contexto/preferencias';
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import type { Lengua } from '../../src/contexto/textos';
import { Aplicacion } from '../../src/frame/Aplicacion';
import { aciertoDePrueba, NucleoFalso } from '../falsos/nucleo-falso';

// The page runs on its own here, as in the program: no test wraps its updates.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

/**
 * The fake core in test mode, whose search finds the passage "Texto del fragmento 1." of the document
 * searched (by both routes in the hybrid mode), and whose test engine answers with a claim quoting it.
 */
class NucleoGuion extends NucleoFalso {
  constructor() {
    super({ pruebas: true });
    this.capacidades = { iaLocal: true, webgpu: false, llavero: true, escribirEnFichero: true, pruebas: true };
    this.trozos = ['{"respuesta":[{"afirmacion":"Texto del fragmento.",', '"pasaje":"P1","cita_literal":"Texto del fragmento 1."}]}'];
  }

  override buscar(p: PeticionBusqueda): Promise<ResultadoBusqueda> {
    this.llamadas.push({ metodo: 'buscar', argumentos: [p] });
    const via: ('lexical' | 'vector')[] = p.modo === 'lexica' ? ['lexical'] : p.modo === 'semantica' ? ['vector'] : ['lexical', 'vector'];
    return Promise.resolve({ aciertos: [aciertoDePrueba(p.ambito, 1, { via })], modo: p.modo, avisos: [], ms: 2 });
  }
}

const PASOS: PasoGuion[] = [
  { esperar: 10 },
  { abrir: '/docs/libro.tolm' },
  { buscar: { modo: 'lexica', consulta: 'fragmento' } },
  { revectorizar: { motor: 'prueba', dims: 256 } },
  { buscar: { modo: 'hibrida', consulta: 'fragmento' } },
  { preguntar: { motor: 'prueba', pregunta: '¿Qué dice el fragmento?' } },
];

/** Each measure as "name detail", in the order the steps run, the page speaking `lengua`. */
const esperadas = (lengua: Lengua): RegExp[] => [
  /^guion:abrir Documento 100 · 1000 unidades$/,
  /^guion:buscar lexica «fragmento»: 1 \S+ [^·]*· Autora \(1901\), p\. 1 lexical $/,
  /^guion:revectorizar prueba @256$/,
  /^guion:buscar hibrida «fragmento»: 1 \S+ [^·]*· Autora \(1901\), p\. 1 lexical\+vector $/,
  /^guion:preguntar «¿Qué dice el fragmento\?» → Texto del fragmento\. «Texto del fragmento 1\.» Autora \(1901\), p\. 1 [^·]*\d+ %[^·]* · bruto: \{"respuesta".*$/,
  new RegExp(`^guion:fin ${lengua}$`),
];

let raiz: Root | null = null;
afterEach(() => {
  raiz?.unmount();
  raiz = null;
  document.body.replaceChildren();
  history.replaceState(null, '', '#/');
});

/** Draws the page in `lengua` with the script given at start-up, and waits for the run's end. */
async function jugar(nucleo: NucleoGuion, lengua: Lengua): Promise<[string, number, string | null][]> {
  localStorage.setItem(CLAVE_PREFS, JSON.stringify({ idioma: lengua }));
  nucleo.guion = PASOS;
  const contenedor = document.createElement('div');
  document.body.append(contenedor);
  raiz = createRoot(contenedor);
  raiz.render(
    <ProveedorApp nucleo={nucleo}>
      <Aplicacion />
    </ProveedorApp>,
  );
  const medidas = () => nucleo.llamadas.filter((l) => l.metodo === 'apuntar').map((l) => l.argumentos as [string, number, string | null]);
  const limite = performance.now() + 60_000;
  while (!medidas().some(([n]) => n === 'guion:fin')) {
    if (performance.now() > limite) throw new Error(`the script did not end: ${JSON.stringify(medidas())}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return medidas();
}

describe('the script on the page', () => {
  it.each<Lengua>(['es', 'en'])('plays every step through the controls the page shows in %s', async (lengua) => {
    const nucleo = new NucleoGuion();
    const medidas = await jugar(nucleo, lengua);
    expect(medidas.map(([n, , d]) => `${n} ${d ?? ''}`)).toEqual(esperadas(lengua).map((e) => expect.stringMatching(e)));
    // What the steps asked of the program: the choices made in the dialog and the panels.
    const revectorizada = nucleo.llamadas.find((l) => l.metodo === 'revectorizar')?.argumentos[1];
    expect(revectorizada).toMatchObject({ motor: 'prueba', dims: 256 });
    const busquedas = nucleo.llamadas.filter((l) => l.metodo === 'buscar').map((l) => (l.argumentos[0] as PeticionBusqueda).modo);
    expect(busquedas).toContain('lexica');
    expect(busquedas).toContain('hibrida');
    expect(nucleo.llamadas.find((l) => l.metodo === 'generar')?.argumentos[1]).toMatchObject({ motor: 'prueba' });
  });
});
