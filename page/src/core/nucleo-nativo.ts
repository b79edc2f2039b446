// The core adapter: every call of the page to the program goes through one instance of this class.
import { puente, type Puente } from './puente';
import { capacidadesVacias, type Arranque, type Capacidades, type Coleccion, type Entrada, type Nucleo } from './tipos';

export interface OpcionesNucleo {
  pruebas?: boolean;
}

export class NucleoNativo implements Nucleo {
  plataforma = '';
  capacidades: Capacidades = capacidadesVacias();
  guion: unknown[] | null = null;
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

  async iniciar(): Promise<void> {
    const a = (await this.#puente.invocar('iniciar', { pruebas: this.#pruebas })) as Arranque;
    this.guion = a.guion ?? null;
    this.plataforma = a.plataforma;
    this.capacidades = a.capacidades;
    this.#consultas = a.consultas ?? [];
    this.#observarMedidas();
  }

  apuntar(nombre: string, ms: number, detalle: string | null): void {
    this.#puente.invocar('medida', { nombre, ms, detalle }).catch(() => {});
  }

  async biblioteca(): Promise<Entrada[]> {
    return (await this.#puente.invocar('biblioteca')) as Entrada[];
  }

  async colecciones(): Promise<Coleccion[]> {
    return (await this.#puente.invocar('colecciones')) as Coleccion[];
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
