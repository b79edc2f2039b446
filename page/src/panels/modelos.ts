// The local models as the settings screen, the ask panel and the re-vectorise dialog see them: the rows and the key state
// asked on opening (the key state again after each change of the key), their names in the interface's
// language, and which model a screen offers for a kind of work ("embed", "generate", "judge").
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { EstadoClave, FilaModelo, Nucleo } from '../core/tipos';
import { useAvisarFalloDe } from '../contexto/fallos';
import { useTextos } from '../contexto/ProveedorTextos';
import type { Lengua } from '../contexto/textos';

/**
 * The Spanish phrases of the model catalogue's names, [Spanish, English]. The catalogue carried by the
 * program names its models in Spanish only, and no field of an entry gives a name's parts apart (what a
 * model takes as input is a field, but where the name says it is free text); a test holds that every name
 * of the carried catalogue comes out in English.
 */
export const FRASES_CATALOGO: readonly (readonly [es: string, en: string])[] = [
  ['texto, imagen, audio', 'text, image, audio'],
  ['solo texto', 'text only'],
  ['el más pequeño', 'the smallest'],
  ['WASM y WebGPU', 'WASM and WebGPU'],
  ['texto 270M', 'text 270M'],
  ['variantes NPU en el repo', 'NPU variants in the repo'],
  ['referencia, sentence-transformers', 'reference, sentence-transformers'],
  ['juez web por logits', 'web judge by logits'],
  ['servidor Python opcional', 'optional Python server'],
  ['onnxruntime nativo', 'native onnxruntime'],
  ['q4 estático', 'static q4'],
];

/** A catalogue name as shown in `lengua`: the catalogue's own text in Spanish, its phrases put in English. */
export function nombreModelo(nombre: string, lengua: Lengua): string {
  if (lengua === 'es') return nombre;
  return FRASES_CATALOGO.reduce((n, [es, en]) => n.split(es).join(en), nombre);
}

/**
 * The model of kind `tipo` to use or to offer: the first downloaded and recommended row, else the first
 * downloaded one, else the smallest candidate (the first of equals): for "embed" the text-only rows
 * (an id with "text" and without "q4"), when there are any; every row of the kind otherwise. Undefined when
 * the kind has no row.
 */
export function elegirModelo(filas: readonly FilaModelo[], tipo: string): FilaModelo | undefined {
  const delTipo = filas.filter((f) => f.tipo === tipo);
  const elegida = delTipo.find((f) => f.descargado && f.recomendado) ?? delTipo.find((f) => f.descargado);
  if (elegida) return elegida;
  let candidatas = delTipo;
  if (tipo === 'embed') {
    const texto = delTipo.filter((f) => f.id.includes('text') && !f.id.includes('q4'));
    if (texto.length) candidatas = texto;
  }
  return candidatas.reduce<FilaModelo | undefined>((menor, f) => (menor === undefined || f.bytes < menor.bytes ? f : menor), undefined);
}

export interface ModelosYClave {
  /**
   * The model rows, each `nombre` in the interface's language (`nombreModelo`): null until the first
   * answer, empty when the list fails.
   */
  filas: FilaModelo[] | null;
  /** Asks for the rows again; never rejects. */
  cargarFilas: () => Promise<void>;
  /** Why the last ask for the rows failed, or null: then the empty rows are not "no models". */
  falloFilas: unknown;
  /** "ninguna" until the core answers. */
  estadoClave: EstadoClave;
  /**
   * Whether the core has answered the key state at all (or failed to): until then the system key store is
   * being checked, which a screen says instead of "no key".
   */
  claveSabida: boolean;
  /**
   * Asks the core for the key state again, as after the key is kept or forgotten: the answer to the last
   * ask is shown (an earlier one arriving later is dropped), and a failed ask leaves the state shown.
   */
  refrescarClave: () => void;
  /**
   * The core answered that it forgot the key: there is none from now on, and the state is asked again (a
   * system key store that failed may still hold one), said as being checked until it answers.
   */
  claveOlvidada: () => void;
  /**
   * Why the last ask could not tell the key state (the system key store failed), or null. Then
   * `estadoClave` is not known: a screen offers nothing for the key it last showed.
   */
  falloClave: unknown;
}

/** Which failed asks the hook posts as error notices; a screen that shows a failure itself says false. */
export interface AvisosModelosYClave {
  filas: boolean;
  clave: boolean;
}

/**
 * The model rows and the key state, asked of the core once when the screen opens. A failed ask is posted
 * as an error notice ("falloLeerModelos", "falloLeerClave") where `avisos` says so, and kept apart from
 * "no models" and "no key", which a screen must not advise when the truth is that reading failed.
 */
export function useModelosYClave(nucleo: Nucleo, avisos: AvisosModelosYClave): ModelosYClave {
  const [filas, setFilas] = useState<FilaModelo[] | null>(null);
  const [falloFilas, setFalloFilas] = useState<unknown>(null);
  const [estadoClave, setEstadoClave] = useState<EstadoClave>('ninguna');
  const ultimaPeticion = useRef(0);
  const [falloClave, setFalloClave] = useState<unknown>(null);
  const [claveSabida, setClaveSabida] = useState(false);
  const avisarFallo = useAvisarFalloDe();
  const { lengua } = useTextos();
  const filasVistas = useMemo(() => filas && filas.map((f) => ({ ...f, nombre: nombreModelo(f.nombre, lengua) })), [filas, lengua]);
  // Read when an answer comes, so the asks keep their identity however the screen passes the choice.
  const avisar = useRef(avisos);
  avisar.current = avisos;
  const cargarFilas = useCallback(
    () =>
      nucleo.modelos().then(
        (f) => {
          setFilas(f);
          setFalloFilas(null);
        },
        (e: unknown) => {
          setFilas([]);
          setFalloFilas(e ?? 'modelos');
          if (avisar.current.filas) avisarFallo(e, 'falloLeerModelos');
        },
      ),
    [nucleo, avisarFallo],
  );
  const refrescarClave = useCallback(() => {
    const peticion = ++ultimaPeticion.current;
    nucleo.estadoClave().then(
      (e) => {
        if (peticion !== ultimaPeticion.current) return;
        setEstadoClave(e);
        setFalloClave(null);
        setClaveSabida(true);
      },
      (e: unknown) => {
        if (peticion !== ultimaPeticion.current) return;
        setFalloClave(e ?? 'estadoClave');
        setClaveSabida(true);
        if (avisar.current.clave) avisarFallo(e, 'falloLeerClave');
      },
    );
  }, [nucleo, avisarFallo]);
  const claveOlvidada = useCallback(() => {
    setEstadoClave('ninguna');
    setFalloClave(null);
    setClaveSabida(false);
    refrescarClave();
  }, [refrescarClave]);
  useEffect(() => {
    void cargarFilas();
    refrescarClave();
  }, [cargarFilas, refrescarClave]);
  return { filas: filasVistas, cargarFilas, falloFilas, estadoClave, claveSabida, refrescarClave, claveOlvidada, falloClave };
}
