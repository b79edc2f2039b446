// The JSON forms that cross the command bridge, and the core adapter's interface. The adapter that talks to
// the program (NucleoNativo) and the fake adapter of the tests both implement `Nucleo`; every screen sees
// the core only through it.

/** A value the program passes through as JSON, unchanged (anchors, metadata, notes, the dump). */
export type ValorJson = unknown;

/** An anchor as a document stores it: normally an object (`kind`, `unit`, `chars`, `printed`, …). */
export type Ancla = Record<string, unknown>;

// ----- Library, collections and start-up -----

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

/** One step of the start-up script: an object with one member naming what to do. */
export type PasoGuion = Record<string, unknown>;

/** A library file that did not read at start-up: where it was, and where it was set aside (null: left there). */
export interface FicheroIlegible {
  fichero: string;
  apartado: string | null;
}

/** The answer of `iniciar`. */
export interface Arranque {
  plataforma: string;
  capacidades: Capacidades;
  consultas: string[];
  guion: PasoGuion[] | null;
  ilegibles: FicheroIlegible[];
  /** The names of the documents the start-up put back into the library after a crash. */
  recuperados?: string[];
}

/** A progress record sent on a channel (`importar`, `descargar_modelo`, `revectorizar`). */
export interface Progreso {
  fase: string;
  hecho: number;
  total: number;
  detalle?: string;
}

/** The outcome of importing one file. `ok` comes with `entrada`; a failure with `error`. */
export interface ResultadoImportacion {
  nombre: string;
  ok: boolean;
  entrada?: Entrada;
  repetido?: true;
  error?: string;
  /**
   * With `error`, the failure's code when it has one: the validation code of the format's refusal ("E002",
   * "E020"), or the condition's ("no_encontrado", "sin_espacio").
   */
  codigo?: string;
  /**
   * With `error`, the failure's parameters when it has any: what it concerns ("ruta"), and "lugar" "datos" when
   * the program's data folder, not the file, is the cause.
   */
  parametros?: Record<string, string>;
  /** With `error`, the path that was to be imported, when one was (the adapter sets it; a file handed over has none). */
  ruta?: string;
}

/** What `importar` takes: paths given by the program, or files the page holds (dropped files). */
export type ElementoImportar = string | File;


// ----- Reading a document -----

/** The document record inside `ResumenDocumento`. */
export interface Documento {
  id: string;
  kind: string;
  metadata: ValorJson;
  source_sha256: string;
  source_ref: string | null;
  mime: string;
  bytes: number;
  unit_count: number;
  duration: number | null;
  created: string;
  updated: string;
  title: string | null;
  authors: string | null;
  year: number | null;
  language: string | null;
  rights: ValorJson | null;
}

export interface Section {
  id: string;
  document: string;
  parent: string | null;
  level: number;
  title: string;
  unit_from: string;
  unit_to: string | null;
  summary: string | null;
}

/** A vector space; also the answer of `espacio_de`. */
export interface Space {
  id: string;
  provider: string;
  model: string;
  version: string | null;
  dims: number;
  dtype: string;
  normalized: boolean;
  truncated_from: number | null;
  modalities: ValorJson;
  task_prefixes: ValorJson | null;
  created: string | null;
}

export interface Extension {
  name: string;
  version: string;
  required: boolean;
}

/** The answer of `abrir`. */
export interface ResumenDocumento {
  entrada: string;
  version: string;
  legacy: boolean;
  meta: Record<string, string>;
  document: Documento;
  sections: Section[];
  spaces: Space[];
  figuras: number;
  fragmentos: number;
  extensions: Extension[];
  /** One per unit, in unit order: its printed label or null. */
  folios: (string | null)[];
  /** One per unit, in unit order: its id. */
  ids: string[];
  /** One per unit, in unit order: its `ord` (gapped or repeated in some documents). */
  ords: number[];
  medio: { ref: string; mime: string } | null;
}

export interface Unit {
  id: string;
  document: string;
  ord: number;
  anchor: Ancla;
  text: string;
  notes: ValorJson | null;
  header: string | null;
  footer: string | null;
  image: string | null;
  thumbnail: string | null;
  reader: string;
  confidence: number;
  printed: string | null;
  t0: number | null;
  t1: number | null;
  words: ValorJson | null;
}

export interface Fragment {
  n: number;
  id: string;
  document: string;
  unit: string;
  ord: number;
  text: string;
  context: string;
  section: ValorJson | null;
  anchor: Ancla;
  anchor_end: Ancla | null;
  search_text: string | null;
}

export interface Figure {
  id: string;
  document: string;
  unit: string;
  image: string;
  caption: string | null;
  description: string | null;
  anchor: Ancla;
}

export interface Provenance {
  document: string;
  stage: string;
  provider: string | null;
  model: string | null;
  detail: ValorJson | null;
  ms: number | null;
  at: string;
}

export interface Issue {
  code: string;
  message: string;
  where: string;
}

/** The answer of `validar`. */
export interface InformeValidacion {
  valid: boolean;
  version: string | null;
  profile: string[];
  errors: Issue[];
  warnings: Issue[];
}

// ----- Search and citation -----

export type ModoBusqueda = 'lexica' | 'semantica' | 'hibrida';

/**
 * The argument `p` of `buscar`: `ambito` is an entry id or "biblioteca"; `limite` null means 30. A search
 * that names its `origen` (a panel) and `turno` (its generation there) stops once that origin has sent a later
 * turn, failing with an answer nobody waits for.
 */
export interface PeticionBusqueda {
  ambito: string;
  consulta: string;
  modo: ModoBusqueda;
  limite?: number | null;
  lengua: string;
  origen?: string | null;
  turno?: number | null;
}

export interface Acierto {
  fragment_id: string;
  n: number;
  score: number | null;
  via: string[];
  anchor: Ancla;
  anchor_uri: string;
  documento: string;
  texto: string;
  contexto: string;
  unidad_ord: number;
  folio: string | null;
  cita: string;
}

/**
 * A document searched lexically instead of as asked ("sin-vectores", "incompatible", "sin-modelo", or "red",
 * "servicio_rechaza" and "sin_clave": the embedding service could not be reached, refused the request, the
 * Gemini key is missing), or failed: then `motivo` is the failure's text and `codigo` its code.
 */
export interface Aviso {
  documento: string;
  motivo: string;
  codigo?: string;
  /** With a failure's code, its parameters: what it concerns, and "lugar" "datos" for a data folder too deep. */
  parametros?: Record<string, string>;
}

/** The answer of `buscar`. */
export interface ResultadoBusqueda {
  aciertos: Acierto[];
  modo: string;
  avisos: Aviso[];
  ms: number;
  /**
   * How many documents the scope named; those without a failure's notice were searched. (Absent from an answer
   * that does not say: a search of one document names one.)
   */
  documentos?: number;
}

export type FormatoReferencia = 'csl' | 'bibtex';

// ----- Models, keys and AI -----

export type Motor = 'gemini' | 'local' | 'prueba';

export interface FilaModelo {
  id: string;
  nombre: string;
  tipo: 'embed' | 'generate' | 'judge';
  bytes: number;
  licencia: string;
  descargado: boolean;
  recomendado: boolean;
  motor: string;
}

export type EstadoClave = 'ninguna' | 'llavero' | 'memoria';

/** The argument `o` of `revectorizar`: `destino` "fichero" rewrites the file, "copia" writes a new one. */
export interface OpcionesRevectorizar {
  motor: Motor;
  modelo?: string | null;
  dims: number;
  destino: 'copia' | 'fichero';
}

/** The argument `o` of `generar`. */
export interface OpcionesGenerar {
  motor: Motor;
  modelo?: string | null;
  max_tokens?: number | null;
  temperature?: number | null;
  system?: string | null;
  stop?: string[] | null;
}

/** The answer of `juzgar`: the judge's probability (null when not finite) and its label. */
export interface Veredicto {
  supported: number | null;
  label: string;
}

// ----- The adapter -----

/**
 * What the screens use of the core. Every method that calls a command resolves with the command's result
 * or rejects with the program's message text unchanged (a string). `recurso` and `alAbrirFicheros` answer
 * at once.
 */
export interface Nucleo {
  /** The program's platform name ("linux"); set by `iniciar`. */
  plataforma: string;
  capacidades: Capacidades;
  /** The start-up script, until the application shell takes it (and sets this back to null). */
  guion: PasoGuion[] | null;
  /** The library files that did not read at start-up, until the shell tells the user (and empties it). */
  ilegibles: FicheroIlegible[];
  /** The documents put back into the library at start-up, until the shell tells the user (and empties it). */
  recuperados: string[];

  /** Starts the core; must be awaited once before anything else. */
  iniciar(): Promise<void>;
  /** Sends a timing measure; returns at once and ignores failures. */
  apuntar(nombre: string, ms: number, detalle: string | null): void;
  /**
   * Hands the files given at launch, and those a later launch hands over while the page runs, to `alRecibir`
   * (once per non-empty batch); returns the end function. A failure to take the files or to listen for
   * later ones goes to `alFallar`.
   */
  alAbrirFicheros(alRecibir: (rutas: string[]) => void, alFallar?: (fallo: unknown) => void): () => void;

  biblioteca(): Promise<Entrada[]>;
  /** Paths first (with progress records), then each file object in turn; one result per kept item. */
  importar(items: readonly ElementoImportar[], alProgreso?: (p: Progreso) => void): Promise<ResultadoImportacion[]>;
  /** The native open dialog for TOLM files; an empty list when cancelled. */
  elegirFicheros(): Promise<string[]>;
  quitar(id: string): Promise<void>;
  recordarPosicion(id: string, ord: number): Promise<void>;
  colecciones(): Promise<Coleccion[]>;
  guardarColeccion(c: Coleccion): Promise<void>;
  borrarColeccion(id: string): Promise<void>;

  /**
   * The document's summary. With `esperar`, a document another program holds is waited for in the program (a few
   * seconds at most) and answered the moment that program lets go.
   */
  abrir(id: string, opciones?: { esperar?: boolean }): Promise<ResumenDocumento>;
  /** The units whose `ord` lies from `desde` to `hasta`, both included. */
  unidades(id: string, desde: number, hasta: number): Promise<Unit[]>;
  /** The fragments of one unit, or of the whole document without a unit id. */
  fragmentos(id: string, unidad?: string | null): Promise<Fragment[]>;
  figuras(id: string): Promise<Figure[]>;
  procedencia(id: string): Promise<Provenance[]>;
  validar(id: string): Promise<InformeValidacion>;
  volcado(id: string): Promise<ValorJson>;
  unidadesPorFolio(id: string, folio: string): Promise<number[]>;
  /** The address of a document cell's reference: web and data references unchanged, "blob:<key>" served by the program. */
  recurso(id: string, referencia: string): string;

  buscar(p: PeticionBusqueda): Promise<ResultadoBusqueda>;
  citar(id: string, ancla: ValorJson, lengua: string, fin?: ValorJson | null): Promise<string>;
  uriAncla(id: string, ancla: ValorJson, fin?: ValorJson | null): Promise<string>;
  referencia(id: string, formato: FormatoReferencia): Promise<string>;

  /** The annotation file's text, or null when there is none. */
  leerAnotaciones(id: string): Promise<string | null>;
  /** With `apartar`, a file there that does not read as JSON is first set aside under a new name. */
  guardarAnotaciones(id: string, json: string, apartar?: boolean): Promise<void>;
  /** Saves a copy of the entry's file where the user chooses, proposing the file name `nombre`; always null. */
  leerFichero(id: string, nombre: string): Promise<null>;
  /** Saves data the page made where the user chooses: true when written, false when cancelled. */
  guardarComo(nombre: string, datos: string | Uint8Array, mime: string): Promise<boolean>;

  modelos(): Promise<FilaModelo[]>;
  descargarModelo(id: string, alProgreso: (p: Progreso) => void): Promise<void>;
  borrarModelo(id: string): Promise<void>;
  estadoClave(): Promise<EstadoClave>;
  guardarClave(clave: string, persistir: boolean): Promise<void>;
  borrarClave(): Promise<void>;
  espacioDe(motor: Motor, dims: number, modelo?: string | null): Promise<Space | null>;
  revectorizar(id: string, o: OpcionesRevectorizar, alProgreso: (p: Progreso) => void): Promise<Entrada>;
  /** Resolves with the whole text; `alTrozo` gets each piece as it is generated. */
  generar(prompt: string, o: OpcionesGenerar, alTrozo: (trozo: string) => void): Promise<string>;
  juzgar(afirmacion: string, pasaje: string, motor: Motor): Promise<Veredicto>;
}

export const capacidadesVacias = (): Capacidades => ({
  iaLocal: false,
  webgpu: false,
  llavero: false,
  escribirEnFichero: false,
  pruebas: false,
});
