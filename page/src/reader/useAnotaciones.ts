// The hook through which the reader, its text pane and the document panel use a document's annotations:
// the list read from the sidecar file, the changes, each followed by a save of the whole file, and the two
// exports.
//
// Saves go out one at a time in the order of the changes, so the file always ends holding the list last
// shown, whatever the time each save takes. A file that exists but is not JSON (the page cannot parse it, or
// the program refuses to read it) is never replaced: the user is told, and the first save asks the program to
// set it aside under a new name. A file that could not be read at all (the disk, a permission) is never
// replaced either: the user is told, the list shows the failure instead of "no annotations", and every change
// reads the file again first and is refused while it still cannot be read.
//
// The document's text may have changed since an annotation was made (the file edited and imported again):
// the hook asks once for the text of every unit the annotations lie on, lists each annotation where its quote
// now lies, and tells which ones this version of the text no longer holds. Nothing is saved for that alone;
// the next change saves the moved ones at their new place, each with the range it was made on and its quote
// and context as made, so that the text put back as it was finds the very words again. A moved annotation is
// cited where it now lies (citasMovidas.ts): shown, saved and exported with the URI and citation of its new
// place, and saved as it was while these are not known.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { itemCslDocumento } from '../core/csl';
import type { ResumenDocumento, Unit } from '../core/tipos';
import { CODIGO_ANOTACIONES_ILEGIBLES, codigoDeFallo, FalloPropio } from '../core/fallo';
import { tituloDocumento } from '../core/titulo';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { ordenarAnotaciones } from '../panels/documento';
import {
  analizarAnotaciones,
  markdownAnotaciones,
  pedidosDeUnidades,
  serializarAnotaciones,
  uuid,
  type Anotacion,
} from './anotaciones';
import { CitasDeLugar, conCitas, poner, porCitar, type CitaDeLugar } from './citasMovidas';
import { nombreBase } from './lector';

/**
 * What a caller gives to add an annotation; the creation time is the hook's, and so is the id unless the
 * caller gives one. Added again under the same id (a retry after a failed save), it replaces the first.
 */
export type NuevaAnotacion = Omit<Anotacion, 'id' | 'creada'> & { id?: string };

export interface UsoAnotaciones {
  /** The annotations, each where its quote lies in the text of this version of the document. */
  lista: readonly Anotacion[];
  /** The ids of the annotations whose quote this version of the text no longer holds. */
  perdidas: ReadonlySet<string>;
  /** Why the file could not be read (the list is then not the file's), or null. */
  fallo: unknown;
  /** Reads the file again, as after a failure. */
  recargar(): void;
  /**
   * Each change answers once its save is done, and rejects when the save failed (or the file still cannot
   * be read): the caller says so. A file that does not parse is refused with a failure worded for the user.
   */
  anadir(a: NuevaAnotacion): Promise<void>;
  borrar(id: string): Promise<void>;
  editar(id: string, texto: string): Promise<void>;
  importar(texto: string): Promise<void>;
  exportarW3C(): Promise<void>;
  exportarMarkdown(): Promise<void>;
}

const SIN_TEXTOS: ReadonlyMap<string, string> = new Map();
const SIN_CITAS: ReadonlyMap<string, CitaDeLugar> = new Map();

export function useAnotaciones(id: string, resumen: ResumenDocumento | null): UsoAnotaciones {
  const { nucleo, lengua, entradas, avisar } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const [lista, setLista] = useState<readonly Anotacion[]>([]);
  // Why the file could not be read, shown and kept for the changes, which must not replace it.
  const [fallo, setFallo] = useState<unknown>(null);
  const falloCarga = useRef<{ fallo: unknown } | null>(null);
  const [lecturas, setLecturas] = useState(0);
  // The list as last shown, which every change starts from.
  const actual = useRef<readonly Anotacion[]>([]);
  // The load of the file, which changes wait for, and the queue of saves.
  const cargada = useRef<Promise<void>>(Promise.resolve());
  const cola = useRef<Promise<unknown>>(Promise.resolve());
  // Whether the file on disk could not be read and must be set aside by the next save.
  const apartar = useRef(false);

  const entrada = entradas?.find((e) => e.id === id);
  // Read at the time of each save.
  const datos = useRef({ titulo: '', sha256: '', lengua, entrada });
  datos.current = {
    titulo: tituloDocumento(resumen, entrada),
    sha256: resumen?.document.source_sha256 ?? entrada?.source_sha256 ?? '',
    lengua,
    entrada,
  };

  // The text of each unit the annotations lie on, by unit id, asked for once per document; `ronda`, the
  // reading of the document (its units and the citations of the places its annotations moved to), tells the
  // answers for this document from those of one shown before; `citas`, the citations it knows, shown.
  const [textos, setTextos] = useState<ReadonlyMap<string, string>>(SIN_TEXTOS);
  const textosActuales = useRef(SIN_TEXTOS);
  textosActuales.current = textos;
  const pedidas = useRef(new Set<string>());
  const ronda = useRef<CitasDeLugar | null>(null);
  const [citas, setCitas] = useState<ReadonlyMap<string, CitaDeLugar>>(SIN_CITAS);

  const mostrar = (nueva: readonly Anotacion[]) => {
    actual.current = nueva;
    setLista(nueva);
  };

  // Reads the file: its list shown, a file that is not JSON marked to be set aside, a failure kept and
  // shown (told to the user when `avisando`); `vivo` says whether the answer is still wanted.
  const leer = useRef<(vivo: () => boolean, avisando: boolean) => Promise<void>>(() => Promise.resolve());
  leer.current = (vivo, avisando) => {
    const ilegible = () => {
      apartar.current = true;
      avisar(t('anotacionesIlegibles'), { tipo: 'error' });
    };
    const fallida = (e: unknown) => {
      falloCarga.current = { fallo: e };
      setFallo(e);
      if (avisando) avisarFallo(e, t('falloLeerAnotaciones'));
    };
    return nucleo.leerAnotaciones(id).then(
      (textoFichero) => {
        if (!vivo()) return;
        falloCarga.current = null;
        setFallo(null);
        if (!textoFichero) return;
        try {
          mostrar(analizarAnotaciones(textoFichero));
        } catch {
          ilegible();
        }
      },
      (e: unknown) => {
        if (!vivo()) return;
        // The program refuses to read a file that an annotation file may not hold, as it refuses to replace it.
        if (codigoDeFallo(e) === CODIGO_ANOTACIONES_ILEGIBLES) {
          falloCarga.current = null;
          setFallo(null);
          ilegible();
        } else fallida(e);
      },
    );
  };

  useEffect(() => {
    let vivo = true;
    mostrar([]);
    const estaRonda = new CitasDeLugar(nucleo, id, (conocidas) => {
      if (ronda.current === estaRonda) setCitas(new Map(conocidas));
    });
    ronda.current = estaRonda;
    setCitas(SIN_CITAS);
    pedidas.current = new Set();
    setTextos(SIN_TEXTOS);
    apartar.current = false;
    falloCarga.current = null;
    setFallo(null);
    cargada.current = leer.current(() => vivo, true);
    return () => {
      vivo = false;
    };
  }, [nucleo, id, lecturas]);

  const recargar = useCallback(() => setLecturas((n) => n + 1), []);

  // The texts of the units that annotations lie on and that were not asked for yet. A unit that cannot be
  // read is not asked for again: its annotations stay as the file has them (the text pane still draws each
  // one only where its quote lies).
  useEffect(() => {
    const estaRonda = ronda.current;
    if (!resumen || resumen.entrada !== id || !estaRonda) return;
    const posicion = new Map(resumen.ids.map((u, i) => [u, i + 1]));
    const faltan = new Set(lista.map((a) => a.unidad).filter((u) => posicion.has(u) && !pedidas.current.has(u)));
    if (faltan.size === 0) return;
    for (const u of faltan) pedidas.current.add(u);
    const posiciones = [...faltan].map((u) => posicion.get(u)!).sort((a, b) => a - b);
    for (const [a, b] of pedidosDeUnidades(posiciones, resumen.ords)) {
      nucleo.unidades(id, a, b).then(
        (unidades: Unit[]) => {
          if (ronda.current !== estaRonda) return;
          const llegadas = unidades.filter((u) => faltan.has(u.id) && typeof u.text === 'string');
          if (llegadas.length === 0) return;
          for (const u of llegadas) estaRonda.unidades.set(u.id, u);
          setTextos((previos) => new Map([...previos, ...llegadas.map((u): [string, string] => [u.id, u.text])]));
        },
        () => {}, // kept quiet: the annotations stay where the file has them
      );
    }
  }, [nucleo, id, resumen, lista]);

  // The list as this version of the text places it, the moved annotations cited where they lie once the
  // program has said how; the citations not known yet are asked for.
  const puestas = useMemo(() => poner(lista, textos), [lista, textos]);
  const situadas = useMemo(() => ({ lista: conCitas(puestas, citas, 'situada'), perdidas: puestas.perdidas }), [puestas, citas]);
  useEffect(() => {
    ronda.current?.pedir(porCitar(puestas), lengua).catch(() => {}); // shown as placed meanwhile; asked again with the next change or export
  }, [puestas, lengua]);

  // The list as last shown, placed and cited as the exports give it: the citations of the moved annotations
  // waited for; one that cannot be had fails the export, which would otherwise cite other words.
  const citadasAhora = useCallback(async () => {
    const estaRonda = ronda.current;
    const ahora = poner(actual.current, textosActuales.current);
    await estaRonda?.pedir(porCitar(ahora), datos.current.lengua);
    return { lista: conCitas(ahora, estaRonda?.conocidas, 'situada'), perdidas: ahora.perdidas };
  }, []);

  const cambiar = useCallback(
    async (hacer: (anterior: readonly Anotacion[]) => readonly Anotacion[] | null): Promise<void> => {
      await cargada.current;
      // A file that could not be read is read again; one that still cannot be is not replaced.
      if (falloCarga.current) {
        cargada.current = leer.current(() => true, false);
        await cargada.current;
        if (falloCarga.current) throw falloCarga.current.fallo;
      }
      const hecha = hacer(actual.current);
      if (hecha === null) return;
      // Saved as this version of the text places each annotation; a moved one whose citation is not known yet, as it was.
      const nueva = conCitas(poner(hecha, textosActuales.current), ronda.current?.conocidas, 'guardada');
      mostrar(nueva);
      const guardar = async () => {
        const d = datos.current;
        const texto = serializarAnotaciones(nueva, { titulo: d.titulo, sha256: d.sha256, lengua: d.lengua });
        const aparte = apartar.current;
        try {
          await nucleo.guardarAnotaciones(id, texto, aparte);
        } catch (e) {
          if (!aparte && codigoDeFallo(e) === CODIGO_ANOTACIONES_ILEGIBLES) {
            apartar.current = true;
            avisar(t('anotacionesIlegibles'), { tipo: 'error' });
          }
          throw e;
        }
        if (aparte) apartar.current = false;
      };
      const hecho = cola.current.then(guardar);
      cola.current = hecho.catch(() => {}); // the next save waits for this one; its failure goes to the caller below
      await hecho;
    },
    [nucleo, id, avisar, t],
  );

  const anadir = useCallback(
    (a: NuevaAnotacion) =>
      cambiar((l) => {
        const previa = a.id === undefined ? undefined : l.find((x) => x.id === a.id);
        const nueva: Anotacion = { ...a, id: a.id ?? uuid(), creada: previa?.creada ?? new Date().toISOString() };
        return previa ? l.map((x) => (x === previa ? nueva : x)) : [...l, nueva];
      }),
    [cambiar],
  );
  const borrar = useCallback((idA: string) => cambiar((l) => l.filter((a) => a.id !== idA)), [cambiar]);
  const editar = useCallback(
    (idA: string, texto: string) =>
      cambiar((l) =>
        l.map((a) => {
          if (a.id !== idA) return a;
          const { nota: _vieja, ...resto } = a;
          return texto ? { ...resto, tipo: 'nota', nota: texto } : { ...resto, tipo: 'subrayado' };
        }),
      ),
    [cambiar],
  );
  const importar = useCallback(
    (textoFichero: string) => {
      let leidas: Anotacion[];
      try {
        leidas = analizarAnotaciones(textoFichero);
      } catch {
        return Promise.reject(new FalloPropio('noSonAnotaciones'));
      }
      return cambiar((l) => {
        const vistas = new Set(l.map((a) => a.id));
        const nuevas = leidas.filter((a) => !vistas.has(a.id) && vistas.add(a.id));
        return [...l, ...nuevas];
      });
    },
    [cambiar],
  );

  const exportarW3C = useCallback(async () => {
    const { lista: situadas } = await citadasAhora();
    const d = datos.current;
    const texto = serializarAnotaciones(situadas, { titulo: d.titulo, sha256: d.sha256, lengua: d.lengua });
    await nucleo.guardarComo(`${nombreBase(d.entrada?.nombre)}.tolma.json`, texto, 'application/ld+json');
  }, [nucleo, citadasAhora]);

  const exportarMarkdown = useCallback(async () => {
    const d = datos.current;
    let referencia = '';
    if (resumen) {
      try {
        const { referenciaFormateada } = await import('./referencia');
        referencia = (await referenciaFormateada(itemCslDocumento(resumen.document), 'apa', d.lengua)).texto;
      } catch {
        referencia = '';
      }
    }
    const { lista: situadas, perdidas } = await citadasAhora();
    const texto = markdownAnotaciones({
      titulo: d.titulo,
      autores: d.entrada?.autores ?? '',
      anio: d.entrada?.anio ?? null,
      lengua: d.lengua,
      anotaciones: ordenarAnotaciones(situadas, resumen ?? { ids: [], folios: [] }),
      perdidas,
      referencia: referencia || d.titulo,
    });
    await nucleo.guardarComo(`${nombreBase(d.entrada?.nombre)}.md`, texto, 'text/markdown');
  }, [nucleo, resumen, citadasAhora]);

  return useMemo(
    () => ({ lista: situadas.lista, perdidas: situadas.perdidas, fallo, recargar, anadir, borrar, editar, importar, exportarW3C, exportarMarkdown }),
    [situadas, fallo, recargar, anadir, borrar, editar, importar, exportarW3C, exportarMarkdown],
  );
}
