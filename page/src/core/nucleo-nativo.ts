// The core adapter: every call of the page to the program goes through one instance of this class. It
// lives in a chunk of its own, loaded by the start-up before anything is drawn.
import { puente, type Puente } from './puente';
import { codigoDeFallo, falloDeRechazo, parametrosDeFallo } from './fallo';
import { esExterna } from './web';
import {
  capacidadesVacias,
  type Arranque,
  type Capacidades,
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
} from './tipos';

export interface OpcionesNucleo {
  pruebas?: boolean;
}

/**
 * The event by which the program says that files handed over while the page runs (by a later launch of the
 * program) wait in the queue that `ficheros_pendientes` empties; it carries nothing.
 */
export const EVENTO_ABRIR = 'tolm://abrir';

const FILTRO_TOLM = { name: 'TOLM', extensions: ['tolm', 'gz'] };

/** The save dialog's filter for a proposed name: named after the first ".", extension after the last. */
export function filtroDeNombre(nombre: string): { name: string; extensions: string[] } | null {
  const primero = nombre.indexOf('.');
  if (primero < 0) return null;
  return { name: nombre.slice(primero + 1), extensions: [nombre.slice(nombre.lastIndexOf('.') + 1)] };
}

const cargarDialogos = () => import('./dialogos');

/** The result of a file whose call failed: the failure's text, code and parameters, as the program gives a file's. */
export function importacionFallida(nombre: string, e: unknown): ResultadoImportacion {
  const codigo = codigoDeFallo(e);
  const parametros = parametrosDeFallo(e);
  return {
    nombre,
    ok: false,
    error: e instanceof Error ? e.message : String(e),
    ...(codigo ? { codigo } : {}),
    ...(Object.keys(parametros).length ? { parametros: { ...parametros } } : {}),
  };
}

/** The bytes as a plain list of numbers, the form the bridge carries (a typed array would be an object). */
export function listaDeBytes(bytes: Uint8Array): number[] {
  const lista = new Array<number>(bytes.length);
  for (let i = 0; i < bytes.length; i++) lista[i] = bytes[i]!;
  return lista;
}

/**
 * The bytes of a dropped file sent per call: the file crosses the bridge in pieces of this size (as Base64
 * text), so that neither the page nor the program ever holds more than a few pieces of it, whatever its size.
 */
export const BYTES_POR_PARTE = 1 << 20;

/** The bytes of a blob as standard Base64 text. */
export async function base64DeBlob(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binario = '';
  // In slices, so that no call gets more arguments than the engine takes.
  for (let i = 0; i < bytes.length; i += 0x8000) binario += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binario);
}

export class NucleoNativo implements Nucleo {
  plataforma = '';
  capacidades: Capacidades = capacidadesVacias();
  guion: PasoGuion[] | null = null;
  ilegibles: FicheroIlegible[] = [];
  recuperados: string[] = [];
  readonly #pruebas: boolean;
  readonly #puente: Puente;
  #consultas: string[] = [];

  constructor(opciones: OpcionesNucleo = {}, p: Puente = puente()) {
    this.#pruebas = opciones.pruebas ?? false;
    this.#puente = p;
  }

  /** The timed queries still waiting for the first opened document. */
  get consultasPendientes(): readonly string[] {
    return this.#consultas;
  }

  #invocar<T>(nombre: string, argumentos?: Record<string, unknown>): Promise<T> {
    return this.#puente.invocar(nombre, argumentos).catch((e: unknown) => Promise.reject(falloDeRechazo(e))) as Promise<T>;
  }

  async #nada(nombre: string, argumentos?: Record<string, unknown>): Promise<void> {
    await this.#invocar<null>(nombre, argumentos);
  }

  #canal<T>(alMensaje: ((registro: T) => void) | undefined) {
    return new this.#puente.Canal(alMensaje ? (registro) => alMensaje(registro as T) : null);
  }

  // ----- Start-up -----

  async iniciar(): Promise<void> {
    const a = await this.#invocar<Arranque>('iniciar', { pruebas: this.#pruebas });
    this.guion = a.guion ?? null;
    this.ilegibles = Array.isArray(a.ilegibles) ? a.ilegibles : [];
    this.recuperados = Array.isArray(a.recuperados) ? a.recuperados : [];
    this.plataforma = a.plataforma;
    this.capacidades = a.capacidades;
    this.#consultas = a.consultas ?? [];
    this.#observarMedidas();
  }

  apuntar(nombre: string, ms: number, detalle: string | null): void {
    this.#invocar('medida', { nombre, ms, detalle }).catch(() => {});
  }

  alAbrirFicheros(alRecibir: (rutas: string[]) => void, alFallar: (fallo: unknown) => void = () => {}): () => void {
    let querida = true;
    let terminar: (() => Promise<unknown>) | null = null;
    const acabar = (f: () => Promise<unknown>) => void f().catch(() => {});
    // The queue is drained by each call, so its answer is delivered even after the end function ran:
    // otherwise the files it took would be lost.
    const tomar = () =>
      void this.#invocar<string[]>('ficheros_pendientes').then(
        (rutas) => {
          if (Array.isArray(rutas) && rutas.length) alRecibir(rutas);
        },
        alFallar,
      );
    // Listening starts before the first drain, so a hand-over at any moment after it is taken.
    this.#puente
      .escuchar(EVENTO_ABRIR, () => {
        if (querida) tomar();
      })
      .then(
        (f) => (querida ? (terminar = f) : acabar(f)),
        (e: unknown) => querida && alFallar(falloDeRechazo(e)),
      );
    tomar();
    return () => {
      querida = false;
      if (terminar) acabar(terminar);
      terminar = null;
    };
  }

  // ----- Library and collections -----

  biblioteca(): Promise<Entrada[]> {
    return this.#invocar('biblioteca');
  }

  async importar(items: readonly ElementoImportar[], alProgreso?: (p: Progreso) => void): Promise<ResultadoImportacion[]> {
    const rutas = items.filter((x): x is string => typeof x === 'string');
    const ficheros = items.filter((x): x is File => typeof File !== 'undefined' && x instanceof File);
    // A call that fails is the outcome of the files it carried: the others are still imported and reported.
    // The core answers one result per path, in order: a failed one is told the path it concerns.
    const resultados: ResultadoImportacion[] = rutas.length
      ? (
          await this.#invocar<ResultadoImportacion[]>('importar', { rutas, canal: this.#canal(alProgreso) }).catch((e: unknown) =>
            rutas.map((r) => importacionFallida(r.split('/').filter(Boolean).pop() ?? r, e)),
          )
        ).map((r, i) => (r.ok || rutas[i] === undefined ? r : { ...r, ruta: rutas[i] }))
      : [];
    // One file at a time, each after the previous answer.
    for (const f of ficheros) {
      resultados.push(...(await this.#importarFichero(f).catch((e: unknown) => [importacionFallida(f.name, e)])));
    }
    return resultados;
  }

  /** Hands a file over in pieces, each after the previous answer; a failure drops what was sent. */
  async #importarFichero(f: File): Promise<ResultadoImportacion[]> {
    const id = await this.#invocar<string>('importar_bytes_abrir');
    try {
      for (let desde = 0; desde < f.size; desde += BYTES_POR_PARTE) {
        const parte = await base64DeBlob(f.slice(desde, desde + BYTES_POR_PARTE));
        await this.#nada('importar_bytes_parte', { id, parte });
      }
    } catch (e) {
      this.#invocar('importar_bytes_descartar', { id }).catch(() => {});
      throw e;
    }
    return this.#invocar('importar_bytes_cerrar', { id, nombre: f.name });
  }

  async elegirFicheros(): Promise<string[]> {
    const { abrirDialogo } = await cargarDialogos();
    const eleccion = await abrirDialogo(this.#puente, { multiple: true, filters: [FILTRO_TOLM] });
    if (eleccion === null || eleccion === undefined) return [];
    return Array.isArray(eleccion) ? eleccion.map(String) : [String(eleccion)];
  }

  quitar(id: string): Promise<void> {
    return this.#nada('quitar', { id });
  }

  recordarPosicion(id: string, ord: number): Promise<void> {
    return this.#nada('recordar_posicion', { id, ord });
  }

  colecciones(): Promise<Coleccion[]> {
    return this.#invocar('colecciones');
  }

  guardarColeccion(c: Coleccion): Promise<void> {
    return this.#nada('guardar_coleccion', { c });
  }

  borrarColeccion(id: string): Promise<void> {
    return this.#nada('borrar_coleccion', { id });
  }

  // ----- Reading -----

  async abrir(id: string, opciones?: { esperar?: boolean }): Promise<ResumenDocumento> {
    const resumen = await this.#invocar<ResumenDocumento>('abrir', opciones?.esperar ? { id, esperar: true } : { id });
    if (this.#consultas.length) void this.#consultasMedidas(id);
    return resumen;
  }

  unidades(id: string, desde: number, hasta: number): Promise<Unit[]> {
    return this.#invocar('unidades', { id, desde, hasta });
  }

  fragmentos(id: string, unidad?: string | null): Promise<Fragment[]> {
    return this.#invocar('fragmentos', { id, unidad: unidad ?? null });
  }

  figuras(id: string): Promise<Figure[]> {
    return this.#invocar('figuras', { id });
  }

  procedencia(id: string): Promise<Provenance[]> {
    return this.#invocar('procedencia', { id });
  }

  validar(id: string): Promise<InformeValidacion> {
    return this.#invocar('validar', { id });
  }

  volcado(id: string): Promise<ValorJson> {
    return this.#invocar('volcado', { id });
  }

  unidadesPorFolio(id: string, folio: string): Promise<number[]> {
    return this.#invocar('unidades_por_folio', { id, folio });
  }

  recurso(id: string, referencia: string): string {
    if (esExterna(referencia)) return referencia;
    const clave = referencia.startsWith('blob:') ? referencia.slice('blob:'.length) : referencia;
    // The key is encoded here and the whole path once more by the conversion: the program decodes the
    // path, splits it at its one raw "/" and decodes the key again.
    return this.#puente.convertirRuta(`${id}/${encodeURIComponent(clave)}`, 'tolm');
  }

  // ----- Search and citation -----

  buscar(p: PeticionBusqueda): Promise<ResultadoBusqueda> {
    return this.#invocar('buscar', { p });
  }

  citar(id: string, ancla: ValorJson, lengua: string, fin?: ValorJson | null): Promise<string> {
    return this.#invocar('citar', { id, ancla, lengua, fin: fin ?? null });
  }

  uriAncla(id: string, ancla: ValorJson, fin?: ValorJson | null): Promise<string> {
    return this.#invocar('uri_ancla', { id, ancla, fin: fin ?? null });
  }

  referencia(id: string, formato: FormatoReferencia): Promise<string> {
    return this.#invocar('referencia', { id, formato });
  }

  // ----- Annotations and files -----

  leerAnotaciones(id: string): Promise<string | null> {
    return this.#invocar('leer_anotaciones', { id });
  }

  guardarAnotaciones(id: string, json: string, apartar?: boolean): Promise<void> {
    return this.#nada('guardar_anotaciones', { id, json, ...(apartar ? { apartar: true } : {}) });
  }

  async leerFichero(id: string, nombre: string): Promise<null> {
    const { guardarDialogo } = await cargarDialogos();
    const destino = await guardarDialogo(this.#puente, {
      defaultPath: nombre,
      filters: [{ name: 'TOLM', extensions: ['tolm'] }],
    });
    if (typeof destino === 'string') await this.#nada('copiar_fichero', { id, destino });
    return null;
  }

  async guardarComo(nombre: string, datos: string | Uint8Array, _mime: string): Promise<boolean> {
    const filtro = filtroDeNombre(nombre);
    const { guardarDialogo } = await cargarDialogos();
    const ruta = await guardarDialogo(this.#puente, filtro ? { defaultPath: nombre, filters: [filtro] } : { defaultPath: nombre });
    if (typeof ruta !== 'string') return false;
    const bytes = typeof datos === 'string' ? new TextEncoder().encode(datos) : datos;
    await this.#nada('escribir_fichero', { ruta, datos: listaDeBytes(bytes) });
    return true;
  }

  // ----- Models, keys and AI -----

  modelos(): Promise<FilaModelo[]> {
    return this.#invocar('modelos');
  }

  descargarModelo(id: string, alProgreso: (p: Progreso) => void): Promise<void> {
    return this.#nada('descargar_modelo', { id, canal: this.#canal(alProgreso) });
  }

  borrarModelo(id: string): Promise<void> {
    return this.#nada('borrar_modelo', { id });
  }

  estadoClave(): Promise<EstadoClave> {
    return this.#invocar('estado_clave');
  }

  guardarClave(clave: string, persistir: boolean): Promise<void> {
    return this.#nada('guardar_clave', { clave, persistir });
  }

  borrarClave(): Promise<void> {
    return this.#nada('borrar_clave');
  }

  espacioDe(motor: Motor, dims: number, modelo?: string | null): Promise<Space | null> {
    return this.#invocar('espacio_de', { motor, dims, modelo: modelo ?? null });
  }

  revectorizar(id: string, o: OpcionesRevectorizar, alProgreso: (p: Progreso) => void): Promise<Entrada> {
    return this.#invocar('revectorizar', { id, o, canal: this.#canal(alProgreso) });
  }

  generar(prompt: string, o: OpcionesGenerar, alTrozo: (trozo: string) => void): Promise<string> {
    return this.#invocar('generar', { prompt, o, canal: this.#canal(alTrozo) });
  }

  juzgar(afirmacion: string, pasaje: string, motor: Motor): Promise<Veredicto> {
    return this.#invocar('juzgar', { afirmacion, pasaje, motor });
  }

  // ----- Timing -----

  // Times each pending query as a lexical search of the opened document, then of the library; once per page.
  async #consultasMedidas(id: string): Promise<void> {
    const consultas = this.#consultas;
    this.#consultas = [];
    try {
      for (const [ambito, nombre] of [
        [id, 'buscar_documento_ida_y_vuelta'],
        ['biblioteca', 'buscar_biblioteca_ida_y_vuelta'],
      ] as const) {
        for (const consulta of consultas) {
          const inicio = performance.now();
          const r = await this.buscar({ ambito, consulta, modo: 'lexica', limite: 60, lengua: 'es' });
          this.apuntar(nombre, performance.now() - inicio, `${consulta} · ${r.aciertos.length}`);
        }
      }
    } catch {
      // A failed search ends the run; timing never reaches the user.
    }
  }

  // Reports the page's start-up and first-text timings to the program's timing log.
  #observarMedidas(): void {
    if (typeof PerformanceObserver === 'undefined') return;
    const observador = new PerformanceObserver((lista) => {
      for (const e of lista.getEntries()) {
        if (e.entryType === 'mark' && e.name === 'tolm:interfaz') this.apuntar('webview_hasta_interfaz', e.startTime, null);
        if (e.entryType === 'measure' && e.name === 'tolm:apertura') this.apuntar('apertura_hasta_texto', e.duration, null);
      }
    });
    try {
      observador.observe({ entryTypes: ['mark', 'measure'] });
    } catch {
      // A web view without the performance timeline reports nothing.
    }
  }
}
