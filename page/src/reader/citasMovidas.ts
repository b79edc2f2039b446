// Where a moved annotation is cited. An annotation whose words its unit's text now holds elsewhere than its
// stored range (its paragraph moved, text was put before it) is cited where it is drawn: the anchor of its new
// range is made from the unit's passages as a selection's is (`anclaSeleccion`), and the program is asked
// again for its URI and its citation, which then go with the annotation wherever it is cited or saved. An
// annotation at its stored range, never moved, keeps the URI and citation it has, and costs no request.
import { indiceDePunto } from '../core/texto';
import type { Fragment, Nucleo, Unit, ValorJson } from '../core/tipos';
import { situarAnotaciones, type Anotacion } from './anotaciones';
import { anclaSeleccion } from './seleccion';

/** What cites an annotation at a place: its anchor URI and its short citation. */
export interface CitaDeLugar {
  uri: string;
  cita: string;
}

/** The place an annotation is drawn at: its unit and its range (code points). */
const claveDe = (a: Pick<Anotacion, 'unidad' | 'desde' | 'hasta'>) => `${a.unidad}\u0000${a.desde}\u0000${a.hasta}`;

/** Annotations as their units' texts place them (`situarAnotaciones`), and which of them are cited where they lie. */
export interface Puestas {
  guardadas: readonly Anotacion[];
  /** One for each of `guardadas`, as placed. */
  lista: Anotacion[];
  perdidas: Set<string>;
  /** Whether each is cited where it lies. */
  citar: boolean[];
}

/**
 * `guardadas` as the texts of their units (`textos`, by unit id) place them. Cited where it lies is each one
 * placed elsewhere than stored, and each one a save moved before (`origen`) that still lies where it is
 * stored, in a unit read: a save by an earlier version of the page kept such a one's citation of the place it
 * was made at.
 */
export function poner(guardadas: readonly Anotacion[], textos: ReadonlyMap<string, string>): Puestas {
  const { lista, perdidas } = situarAnotaciones(guardadas, textos);
  const citar = lista.map((s, i) => {
    const g = guardadas[i]!;
    return s.desde !== g.desde || s.hasta !== g.hasta || (s.origen !== undefined && textos.has(s.unidad) && !perdidas.has(s.id));
  });
  return { guardadas, lista, perdidas, citar };
}

/** The placed annotations that are cited where they lie. */
export const porCitar = (p: Puestas): Anotacion[] => p.lista.filter((_, i) => p.citar[i]);

/**
 * The placed annotations, each one cited where it lies with its citation from `citas`. One whose citation is
 * not known yet (still asked, or its request failed) is given as `sinCita` says: as placed, to be drawn where
 * it lies, or as stored, to be saved so: its place is found again the next time and its citation asked again,
 * and the file never holds a range cited as another place.
 */
export function conCitas(p: Puestas, citas: ReadonlyMap<string, CitaDeLugar> | undefined, sinCita: 'situada' | 'guardada'): Anotacion[] {
  return p.lista.map((s, i) => {
    if (!p.citar[i]) return s;
    const cita = citas?.get(claveDe(s));
    if (cita) return { ...s, ...cita };
    return sinCita === 'situada' ? s : p.guardadas[i]!;
  });
}

/**
 * The citations of the places annotations moved to in one document as one reading of it found them: the
 * units read (their anchors and texts), the citations known, the requests under way. A new reading (another
 * document, the file read again) starts a new one, so that the answers to an older one's requests are never
 * taken for it.
 */
export class CitasDeLugar {
  /** The units whose texts place the annotations, by id, as read. */
  readonly unidades = new Map<string, Pick<Unit, 'id' | 'anchor' | 'text'>>();
  readonly #conocidas = new Map<string, CitaDeLugar>();
  readonly #enCurso = new Map<string, Promise<CitaDeLugar>>();
  readonly #fragmentos = new Map<string, Promise<Fragment[]>>();

  /** `alSaber` is given the citations known each time one more becomes known. */
  constructor(
    private readonly nucleo: Pick<Nucleo, 'fragmentos' | 'uriAncla' | 'citar'>,
    private readonly id: string,
    private readonly alSaber: (conocidas: ReadonlyMap<string, CitaDeLugar>) => void,
  ) {}

  /** The citations known, by place. */
  get conocidas(): ReadonlyMap<string, CitaDeLugar> {
    return this.#conocidas;
  }

  /**
   * Asks for the citation of each of `lugares` (annotations as placed) not known yet, a place asked once at a
   * time; answers once all are known, and rejects with the first failure: a place whose request failed is asked
   * again the next time.
   */
  async pedir(lugares: readonly Anotacion[], lengua: string): Promise<void> {
    await Promise.all(lugares.filter((a) => !this.#conocidas.has(claveDe(a))).map((a) => this.#citar(a, lengua)));
  }

  #citar(a: Anotacion, lengua: string): Promise<CitaDeLugar> {
    const clave = claveDe(a);
    const enCurso = this.#enCurso.get(clave);
    if (enCurso) return enCurso;
    const pedida = (async () => {
      const unidad = this.unidades.get(a.unidad);
      // Only a unit read places an annotation elsewhere: this does not happen.
      if (!unidad) throw new Error(`unidad ${a.unidad} sin leer`);
      const texto = typeof unidad.text === 'string' ? unidad.text : '';
      const ancla = anclaSeleccion(unidad, await this.#fragmentosDe(unidad.id), {
        desde: indiceDePunto(texto, a.desde),
        hasta: indiceDePunto(texto, a.hasta),
      }) as ValorJson;
      const [uri, cita] = await Promise.all([this.nucleo.uriAncla(this.id, ancla), this.nucleo.citar(this.id, ancla, lengua)]);
      return { uri, cita };
    })();
    this.#enCurso.set(clave, pedida);
    void pedida
      .then(
        (c) => {
          this.#conocidas.set(clave, c);
          this.alSaber(this.#conocidas);
        },
        () => {}, // the caller that waits hears of it; the place is asked again next time
      )
      .then(() => this.#enCurso.delete(clave));
    return pedida;
  }

  /** The fragments of a unit, asked once while the request does not fail. */
  #fragmentosDe(unidad: string): Promise<Fragment[]> {
    let pedidos = this.#fragmentos.get(unidad);
    if (!pedidos) {
      pedidos = this.nucleo.fragmentos(this.id, unidad);
      this.#fragmentos.set(unidad, pedidos);
      pedidos.catch(() => this.#fragmentos.delete(unidad));
    }
    return pedidos;
  }
}
