// A core adapter for the page's tests: answers from data held in memory, in the forms the program's
// commands answer, and records every call it receives. Set `fallos[metodo]` to a message or a coded
// `FalloNucleo` to make that method reject with it; override a method in a subclass or with vi.spyOn for
// anything else.
import {
  capacidadesVacias,
  type Acierto,
  type Arranque,
  type Coleccion,
  type ElementoImportar,
  type Entrada,
  type EstadoClave,
  type FicheroIlegible,
  type FilaModelo,
  type Figure,
  type FormatoReferencia,
  type Fragment,
  type InformeValidacion,
  type Motor,
  type Nucleo,
  type OpcionesGenerar,
  type OpcionesRevectorizar,
  type PasoGuion,
  type PeticionBusqueda,
  type Progreso,
  type Provenance,
  type ResultadoBusqueda,
  type ResultadoImportacion,
  type ResumenDocumento,
  type Space,
  type Unit,
  type ValorJson,
  type Veredicto,
} from '../../src/core/tipos';
import { CODIGO_ANOTACIONES_ILEGIBLES, FalloNucleo } from '../../src/core/fallo';
import { esExterna } from '../../src/core/web';

export interface Llamada {
  metodo: string;
  argumentos: unknown[];
}

const hex = (n: number) => n.toString(16).padStart(64, '0');

export const entradaDePrueba = (n: number, cambios: Partial<Entrada> = {}): Entrada => ({
  id: hex(n),
  source_sha256: hex(n + 1000),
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

export const unidadDePrueba = (documento: string, ord: number, cambios: Partial<Unit> = {}): Unit => ({
  id: `u${ord}`,
  document: documento,
  ord,
  anchor: { kind: 'unit', unit: `u${ord}` },
  text: `Texto de la unidad ${ord}.`,
  notes: null,
  header: null,
  footer: null,
  image: `blob:img/${ord}.png`,
  thumbnail: null,
  reader: 'ocr',
  confidence: 0.9,
  printed: String(ord),
  t0: null,
  t1: null,
  words: null,
  ...cambios,
});

export const fragmentoDePrueba = (documento: string, unidad: Unit, n: number, cambios: Partial<Fragment> = {}): Fragment => ({
  n,
  id: `f${n}`,
  document: documento,
  unit: unidad.id,
  ord: n,
  text: unidad.text,
  context: '',
  section: null,
  anchor: { kind: 'text', unit: unidad.id, chars: [0, unidad.text.length] },
  anchor_end: null,
  search_text: null,
  ...cambios,
});

/** A search hit in document `documento` on fragment `f<n>` of the unit at position `n`. */
export const aciertoDePrueba = (documento: string, n: number, cambios: Partial<Acierto> = {}): Acierto => ({
  fragment_id: `f${n}`,
  n,
  score: 1,
  via: ['lexical'],
  anchor: { kind: 'text', unit: `u${n}`, chars: [0, 10] },
  anchor_uri: `tolm:x#f${n}`,
  documento,
  texto: `Texto del fragmento ${n}.`,
  contexto: '',
  unidad_ord: n,
  folio: String(n),
  cita: `Autora (1901), p. ${n}`,
  ...cambios,
});

/** The summary `abrir` answers for an entry whose document has `unidades` units. */
export const resumenDePrueba = (e: Entrada, unidades: Unit[]): ResumenDocumento => ({
  entrada: e.id,
  version: e.version,
  legacy: e.legacy,
  meta: { tolm_version: e.version },
  document: {
    id: `doc-${e.id.slice(0, 8)}`,
    kind: e.tipo,
    metadata: { title: e.titulo },
    source_sha256: e.source_sha256,
    source_ref: null,
    mime: 'application/pdf',
    bytes: e.bytes,
    unit_count: unidades.length,
    duration: null,
    created: '2024-01-01T00:00:00Z',
    updated: '2024-01-01T00:00:00Z',
    title: e.titulo,
    authors: e.autores,
    year: e.anio,
    language: 'es',
    rights: null,
  },
  sections: [],
  spaces: [],
  figuras: 0,
  fragmentos: unidades.length,
  extensions: [],
  folios: unidades.map((u) => u.printed),
  ids: unidades.map((u) => u.id),
  ords: unidades.map((u) => u.ord),
  medio: null,
});

const esJson = (texto: string) => {
  try {
    JSON.parse(texto);
    return true;
  } catch {
    return false;
  }
};

// What the program takes as an annotation file: white space, or JSON. It refuses to read or replace anything else.
const reemplazable = (texto: string) => texto.trim() === '' || esJson(texto);
const ilegibles = (id: string) =>
  new FalloNucleo(`El fichero de anotaciones que ya existe no es JSON válido y no se sobrescribe: ${id}.tolma.json`, CODIGO_ANOTACIONES_ILEGIBLES);

const nombreDeRuta = (ruta: string) => ruta.slice(ruta.lastIndexOf('/') + 1);

export class NucleoFalso implements Nucleo {
  plataforma = '';
  capacidades = capacidadesVacias();
  guion: PasoGuion[] | null = null;
  ilegibles: FicheroIlegible[] = [];
  recuperados: string[] = [];
  llamadas: Llamada[] = [];
  arranque: Arranque = {
    plataforma: 'linux',
    capacidades: { iaLocal: true, webgpu: false, llavero: true, escribirEnFichero: true, pruebas: false },
    consultas: [],
    guion: null,
    ilegibles: [],
  };
  entradas: Entrada[] = [];
  listaColecciones: Coleccion[] = [];
  /** Units per entry id; an entry without its own list has `unidades` units made by `unidadDePrueba`. */
  unidadesDe = new Map<string, Unit[]>();
  /** Fragments per entry id; an entry without its own list has one fragment per unit, over its whole text. */
  fragmentosDe = new Map<string, Fragment[]>();
  /** Paths waiting as launch files, handed over once by `alAbrirFicheros`. */
  pendientes: string[] = [];
  /** What the open dialog chooses (empty: cancelled) and what the save dialog chooses (null: cancelled). */
  eleccionAbrir: string[] = [];
  eleccionGuardar: string | null = null;
  /** Files written by `guardarComo` and `leerFichero`: path → text or bytes, or the copied entry id. */
  escritos = new Map<string, string | Uint8Array>();
  /** The progress records `importar` sends for its paths, and the pieces `generar` sends. */
  trozos: string[] = ['Hola', ', ', 'mundo.'];
  resultadoBusqueda: ResultadoBusqueda = { aciertos: [], modo: 'lexica', avisos: [], ms: 1 };
  filasModelos: FilaModelo[] = [];
  clave: EstadoClave = 'ninguna';
  anotaciones = new Map<string, string>();
  /** A message text makes the next calls of that method reject with it. */
  fallos: Record<string, string | FalloNucleo> = {};
  /** Milliseconds (of the timers, which a test may fake) the next calls of that method take to answer. */
  demoras: Record<string, number> = {};
  #siguiente = 100;

  constructor(public readonly opciones: { pruebas?: boolean } = {}) {}

  #anotar<T>(metodo: string, argumentos: unknown[], valor: () => T | Promise<T>): Promise<T> {
    this.llamadas.push({ metodo, argumentos });
    const fallo = this.fallos[metodo];
    const demora = this.demoras[metodo];
    const antes = demora === undefined ? Promise.resolve() : new Promise<void>((r) => setTimeout(r, demora));
    return antes.then(() => (fallo === undefined ? valor() : Promise.reject(fallo)));
  }

  /** The names of the methods called, in order. */
  get metodos(): string[] {
    return this.llamadas.map((l) => l.metodo);
  }

  #entrada(id: string): Entrada {
    const e = this.entradas.find((x) => x.id === id);
    if (!e) throw 'El documento ya no está en la biblioteca.';
    return e;
  }

  unidadesDeEntrada(id: string): Unit[] {
    const propias = this.unidadesDe.get(id);
    if (propias) return propias;
    const e = this.#entrada(id);
    return Array.from({ length: e.unidades }, (_, i) => unidadDePrueba(`doc-${id.slice(0, 8)}`, i + 1));
  }

  iniciar(): Promise<void> {
    return this.#anotar('iniciar', [{ pruebas: this.opciones.pruebas ?? false }], () => {
      this.plataforma = this.arranque.plataforma;
      this.capacidades = this.arranque.capacidades;
      this.guion = this.arranque.guion;
      this.ilegibles = this.arranque.ilegibles;
      this.recuperados = this.arranque.recuperados ?? [];
    });
  }

  apuntar(nombre: string, ms: number, detalle: string | null): void {
    this.llamadas.push({ metodo: 'apuntar', argumentos: [nombre, ms, detalle] });
  }

  alAbrirFicheros(alRecibir: (rutas: string[]) => void, alFallar?: (fallo: unknown) => void): () => void {
    this.llamadas.push({ metodo: 'alAbrirFicheros', argumentos: [] });
    const fallo = this.fallos.alAbrirFicheros;
    if (fallo !== undefined) {
      void Promise.resolve().then(() => alFallar?.(fallo));
      return () => {};
    }
    const rutas = this.pendientes;
    this.pendientes = [];
    if (rutas.length) void Promise.resolve().then(() => alRecibir(rutas));
    return () => this.llamadas.push({ metodo: 'finAbrirFicheros', argumentos: [] });
  }

  biblioteca(): Promise<Entrada[]> {
    return this.#anotar('biblioteca', [], () => structuredClone(this.entradas));
  }

  /** The result of importing one item; by default a path or file named like an entry is repeated. */
  resultadoDe(item: ElementoImportar): ResultadoImportacion {
    const nombre = typeof item === 'string' ? nombreDeRuta(item) : item.name;
    const ya = this.entradas.find((e) => e.nombre === nombre);
    if (ya) return { nombre, ok: true, entrada: structuredClone(ya), repetido: true };
    if (nombre.includes('falta')) return { nombre, ok: false, error: 'No such file or directory (os error 2)', codigo: 'no_encontrado' };
    if (nombre.includes('roto')) return { nombre, ok: false, error: `not an SQLite database: ${nombre} does not start with the SQLite header`, codigo: 'E001' };
    const nueva = entradaDePrueba(this.#siguiente++, { nombre });
    this.entradas.unshift(nueva);
    return { nombre, ok: true, entrada: structuredClone(nueva) };
  }

  importar(items: readonly ElementoImportar[], alProgreso?: (p: Progreso) => void): Promise<ResultadoImportacion[]> {
    return this.#anotar('importar', [[...items]], () => {
      const rutas = items.filter((x) => typeof x === 'string');
      const ficheros = items.filter((x) => typeof x !== 'string');
      return [...rutas, ...ficheros].map((item, i) => {
        if (typeof item === 'string') alProgreso?.({ fase: 'importar', hecho: i, total: rutas.length, detalle: nombreDeRuta(item) });
        return this.resultadoDe(item);
      });
    });
  }

  elegirFicheros(): Promise<string[]> {
    return this.#anotar('elegirFicheros', [], () => [...this.eleccionAbrir]);
  }

  quitar(id: string): Promise<void> {
    return this.#anotar('quitar', [id], () => {
      this.entradas = this.entradas.filter((e) => e.id !== id);
    });
  }

  recordarPosicion(id: string, ord: number): Promise<void> {
    return this.#anotar('recordarPosicion', [id, ord], () => {
      const e = this.entradas.find((x) => x.id === id);
      if (e) Object.assign(e, { ultimaUnidad: ord, abierto: '2024-01-02T00:00:00Z' });
    });
  }

  colecciones(): Promise<Coleccion[]> {
    return this.#anotar('colecciones', [], () => structuredClone(this.listaColecciones));
  }

  guardarColeccion(c: Coleccion): Promise<void> {
    return this.#anotar('guardarColeccion', [c], () => {
      this.listaColecciones = [...this.listaColecciones.filter((x) => x.id !== c.id), structuredClone(c)];
    });
  }

  borrarColeccion(id: string): Promise<void> {
    return this.#anotar('borrarColeccion', [id], () => {
      this.listaColecciones = this.listaColecciones.filter((x) => x.id !== id);
    });
  }

  abrir(id: string, opciones?: { esperar?: boolean }): Promise<ResumenDocumento> {
    return this.#anotar('abrir', opciones ? [id, opciones] : [id], () => resumenDePrueba(this.#entrada(id), this.unidadesDeEntrada(id)));
  }

  unidades(id: string, desde: number, hasta: number): Promise<Unit[]> {
    return this.#anotar('unidades', [id, desde, hasta], () =>
      structuredClone(this.unidadesDeEntrada(id).filter((u) => u.ord >= desde && u.ord <= hasta)),
    );
  }

  fragmentos(id: string, unidad?: string | null): Promise<Fragment[]> {
    return this.#anotar('fragmentos', [id, unidad ?? null], () => {
      const propios = this.fragmentosDe.get(id);
      return (propios ? structuredClone(propios) : this.unidadesDeEntrada(id).map((u, i) => fragmentoDePrueba(u.document, u, i + 1)))
        .filter((f) => unidad === undefined || unidad === null || f.unit === unidad);
    });
  }

  figuras(id: string): Promise<Figure[]> {
    return this.#anotar('figuras', [id], () => (this.#entrada(id), []));
  }

  procedencia(id: string): Promise<Provenance[]> {
    return this.#anotar('procedencia', [id], () => (this.#entrada(id), []));
  }

  validar(id: string): Promise<InformeValidacion> {
    return this.#anotar('validar', [id], () => {
      const e = this.#entrada(id);
      return { valid: true, version: e.version, profile: [], errors: [], warnings: [] };
    });
  }

  volcado(id: string): Promise<ValorJson> {
    return this.#anotar('volcado', [id], () => ({ document: this.#entrada(id).titulo }));
  }

  unidadesPorFolio(id: string, folio: string): Promise<number[]> {
    return this.#anotar('unidadesPorFolio', [id, folio], () =>
      this.unidadesDeEntrada(id)
        .filter((u) => u.printed !== null && u.printed.toLowerCase() === folio.trim().toLowerCase())
        .map((u) => u.ord),
    );
  }

  recurso(id: string, referencia: string): string {
    if (esExterna(referencia)) return referencia;
    const clave = referencia.startsWith('blob:') ? referencia.slice(5) : referencia;
    return `tolm://localhost/${encodeURIComponent(`${id}/${encodeURIComponent(clave)}`)}`;
  }

  buscar(p: PeticionBusqueda): Promise<ResultadoBusqueda> {
    return this.#anotar('buscar', [p], () => structuredClone(this.resultadoBusqueda));
  }

  citar(id: string, ancla: ValorJson, lengua: string, fin?: ValorJson | null): Promise<string> {
    // An anchor's paragraph shows in the citation, as the program writes it.
    const parrafo = (ancla as { paragraph?: unknown } | null)?.paragraph;
    const en = typeof parrafo === 'number' ? `, ${lengua === 'es' ? 'párr.' : 'para.'} ${parrafo}` : '';
    return this.#anotar('citar', [id, ancla, lengua, fin ?? null], () => `${this.#entrada(id).autores}, ${this.#entrada(id).titulo}${en}`);
  }

  uriAncla(id: string, ancla: ValorJson, fin?: ValorJson | null): Promise<string> {
    // An anchor's paragraph and range of characters show in the fragment as the program writes them.
    const { paragraph, chars } = (ancla ?? {}) as { paragraph?: unknown; chars?: unknown };
    const parrafo = typeof paragraph === 'number' ? `&para=${paragraph}` : '';
    const rango = Array.isArray(chars) && chars.length === 2 ? `&char=${chars[0]},${chars[1]}` : '';
    return this.#anotar('uriAncla', [id, ancla, fin ?? null], () => `tolm:sha256-${this.#entrada(id).source_sha256}#u${parrafo}${rango}`);
  }

  referencia(id: string, formato: FormatoReferencia): Promise<string> {
    return this.#anotar('referencia', [id, formato], () => {
      const e = this.#entrada(id);
      return formato === 'bibtex' ? `@book{d${e.anio},\n  title = {${e.titulo}}\n}` : JSON.stringify({ title: e.titulo }, null, 2);
    });
  }

  leerAnotaciones(id: string): Promise<string | null> {
    return this.#anotar('leerAnotaciones', [id], () => {
      const texto = this.anotaciones.get(id) ?? null;
      if (texto !== null && !reemplazable(texto)) throw ilegibles(id);
      return texto;
    });
  }

  /** Annotation files set aside by a save, as the program does with one that is not JSON. */
  anotacionesApartadas: string[] = [];

  guardarAnotaciones(id: string, json: string, apartar?: boolean): Promise<void> {
    return this.#anotar('guardarAnotaciones', apartar ? [id, json, true] : [id, json], () => {
      const previo = this.anotaciones.get(id);
      if (previo !== undefined && !reemplazable(previo)) {
        if (!apartar) throw ilegibles(id);
        this.anotacionesApartadas.push(previo);
      }
      this.anotaciones.set(id, json);
    });
  }

  leerFichero(id: string, nombre: string): Promise<null> {
    return this.#anotar('leerFichero', [id, nombre], () => {
      if (this.eleccionGuardar !== null) this.escritos.set(this.eleccionGuardar, id);
      return null;
    });
  }

  guardarComo(nombre: string, datos: string | Uint8Array, mime: string): Promise<boolean> {
    return this.#anotar('guardarComo', [nombre, datos, mime], () => {
      if (this.eleccionGuardar === null) return false;
      this.escritos.set(this.eleccionGuardar, datos);
      return true;
    });
  }

  modelos(): Promise<FilaModelo[]> {
    return this.#anotar('modelos', [], () => structuredClone(this.filasModelos));
  }

  descargarModelo(id: string, alProgreso: (p: Progreso) => void): Promise<void> {
    return this.#anotar('descargarModelo', [id], () => {
      alProgreso({ fase: 'descargar', hecho: 50, total: 100, detalle: `${id}.gguf` });
      alProgreso({ fase: 'descargar', hecho: 100, total: 100, detalle: `${id}.gguf` });
      const fila = this.filasModelos.find((f) => f.id === id);
      if (fila) fila.descargado = true;
    });
  }

  borrarModelo(id: string): Promise<void> {
    return this.#anotar('borrarModelo', [id], () => {
      const fila = this.filasModelos.find((f) => f.id === id);
      if (fila) fila.descargado = false;
    });
  }

  estadoClave(): Promise<EstadoClave> {
    return this.#anotar('estadoClave', [], () => this.clave);
  }

  guardarClave(clave: string, persistir: boolean): Promise<void> {
    return this.#anotar('guardarClave', [clave, persistir], () => {
      this.clave = clave.trim() === '' ? 'ninguna' : persistir ? 'llavero' : 'memoria';
    });
  }

  borrarClave(): Promise<void> {
    return this.#anotar('borrarClave', [], () => {
      this.clave = 'ninguna';
    });
  }

  espacioDe(motor: Motor, dims: number, modelo?: string | null): Promise<Space | null> {
    return this.#anotar('espacioDe', [motor, dims, modelo ?? null], () => ({
      id: `${motor}-${dims}`,
      provider: motor,
      model: modelo ?? `${motor}-modelo`,
      version: null,
      dims,
      dtype: 'f32',
      normalized: true,
      truncated_from: null,
      modalities: ['text'],
      task_prefixes: null,
      created: null,
    }));
  }

  revectorizar(id: string, o: OpcionesRevectorizar, alProgreso: (p: Progreso) => void): Promise<Entrada> {
    return this.#anotar('revectorizar', [id, o], () => {
      const e = this.#entrada(id);
      alProgreso({ fase: 'vectores', hecho: 0, total: e.unidades });
      alProgreso({ fase: 'escribir', hecho: e.unidades, total: e.unidades });
      alProgreso({ fase: 'hecho', hecho: e.unidades, total: e.unidades });
      const nueva = { ...e, id: hex(this.#siguiente++), espacios: [`${o.motor}-${o.dims}`] };
      if (o.destino === 'fichero') this.entradas = this.entradas.map((x) => (x.id === id ? nueva : x));
      else this.entradas.unshift(nueva);
      return structuredClone(nueva);
    });
  }

  generar(prompt: string, o: OpcionesGenerar, alTrozo: (trozo: string) => void): Promise<string> {
    return this.#anotar('generar', [prompt, o], () => {
      for (const t of this.trozos) alTrozo(t);
      return this.trozos.join('');
    });
  }

  juzgar(afirmacion: string, pasaje: string, motor: Motor): Promise<Veredicto> {
    return this.#anotar('juzgar', [afirmacion, pasaje, motor], () => {
      const palabras = afirmacion.toLowerCase().split(/\s+/).filter(Boolean);
      const en = pasaje.toLowerCase();
      const share = palabras.length ? palabras.filter((p) => en.includes(p)).length / palabras.length : 0;
      return { supported: share, label: share > 0.6 ? 'APOYO_DIRECTO' : 'CONTEXTO' };
    });
  }
}
