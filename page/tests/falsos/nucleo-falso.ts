// A core adapter for the page's tests: answers from data held in memory, in the forms the program's
// commands answer, and records every call it receives.
import { capacidadesVacias, type Arranque, type Coleccion, type Entrada, type Nucleo } from '../../src/core/tipos';

export interface Llamada {
  metodo: string;
  argumentos: unknown[];
}

export const entradaDePrueba = (n: number, cambios: Partial<Entrada> = {}): Entrada => ({
  id: n.toString(16).padStart(64, '0'),
  source_sha256: (n + 1000).toString(16).padStart(64, '0'),
  nombre: `documento-${n}.tolm`,
  titulo: `Documento ${n}`,
  autores: 'Autora de Prueba',
  anio: 1900 + n,
  tipo: 'scanned_pdf',
  version: '5.0',
  legacy: false,
  unidades: 10 * n,
  bytes: 1000 * n,
  espacios: [],
  anadido: '2024-01-01T00:00:00Z',
  ...cambios,
});

export class NucleoFalso implements Nucleo {
  plataforma = '';
  capacidades = capacidadesVacias();
  guion: unknown[] | null = null;
  llamadas: Llamada[] = [];
  arranque: Arranque = {
    plataforma: 'linux',
    capacidades: { iaLocal: true, webgpu: false, llavero: true, escribirEnFichero: true, pruebas: false },
    consultas: [],
    guion: null,
  };
  entradas: Entrada[] = [];
  listaColecciones: Coleccion[] = [];
  /** A message text makes the next calls of that method reject with it. */
  fallos: Record<string, string> = {};

  constructor(public readonly opciones: { pruebas?: boolean } = {}) {}

  #anotar<T>(metodo: string, argumentos: unknown[], valor: () => T): Promise<T> {
    this.llamadas.push({ metodo, argumentos });
    const fallo = this.fallos[metodo];
    return fallo === undefined ? Promise.resolve().then(valor) : Promise.reject(fallo);
  }

  iniciar(): Promise<void> {
    return this.#anotar('iniciar', [{ pruebas: this.opciones.pruebas ?? false }], () => {
      this.plataforma = this.arranque.plataforma;
      this.capacidades = this.arranque.capacidades;
      this.guion = this.arranque.guion;
    });
  }

  apuntar(nombre: string, ms: number, detalle: string | null): void {
    this.llamadas.push({ metodo: 'apuntar', argumentos: [nombre, ms, detalle] });
  }

  biblioteca(): Promise<Entrada[]> {
    return this.#anotar('biblioteca', [], () => structuredClone(this.entradas));
  }

  colecciones(): Promise<Coleccion[]> {
    return this.#anotar('colecciones', [], () => structuredClone(this.listaColecciones));
  }
}
