// The JSON forms that cross the command bridge, and the core adapter's interface. The adapter that talks to
// the program (NucleoNativo) and the fake adapter of the tests both implement `Nucleo`.

/** One library entry, as `biblioteca` answers it. */
export interface Entrada {
  id: string;
  source_sha256: string;
  nombre: string;
  titulo: string;
  autores: string;
  anio: number | null;
  tipo: string;
  version: string;
  legacy: boolean;
  unidades: number;
  bytes: number;
  espacios: string[];
  ruta?: string;
  anadido: string;
  abierto?: string;
  ultimaUnidad?: number;
  miniatura?: string;
}

/** A named set of works: `items` are the works' `source_sha256`. */
export interface Coleccion {
  id: string;
  nombre: string;
  items: string[];
}

export interface Capacidades {
  iaLocal: boolean;
  webgpu: boolean;
  llavero: boolean;
  escribirEnFichero: boolean;
  pruebas: boolean;
}

/** The answer of `iniciar`. */
export interface Arranque {
  plataforma: string;
  capacidades: Capacidades;
  consultas: string[];
  guion: unknown[] | null;
}

/** A progress record sent on a channel. */
export interface Progreso {
  fase: string;
  hecho: number;
  total: number;
  detalle?: string;
}

/** The outcome of importing one file. */
export interface ResultadoImportacion {
  nombre: string;
  ok: boolean;
  entrada?: Entrada;
  repetido?: true;
  error?: string;
}

/** What the screens use of the core adapter. */
export interface Nucleo {
  plataforma: string;
  capacidades: Capacidades;
  guion: unknown[] | null;
  iniciar(): Promise<void>;
  /** Sends a timing measure; returns at once and ignores failures. */
  apuntar(nombre: string, ms: number, detalle: string | null): void;
  biblioteca(): Promise<Entrada[]>;
  colecciones(): Promise<Coleccion[]>;
}

export const capacidadesVacias = (): Capacidades => ({
  iaLocal: false,
  webgpu: false,
  llavero: false,
  escribirEnFichero: false,
  pruebas: false,
});
