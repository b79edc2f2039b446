// The answer to a request a screen makes for what it shows, the one way every screen loads one: asked
// whenever the request's inputs change; an answer that comes after they changed (another document, unit or
// format) or after the screen went away is dropped, never shown; a failure is kept in the answer's place
// (and told once, when the screen says how) until the inputs change or the screen asks again.
import { useCallback, useEffect, useRef, useState } from 'react';

/** A request's answer: its value, or its failure. */
export type Respuesta<T> = { valor: T } | { fallo: unknown };

export interface Pedido<T> {
  /** The answer for the current inputs; null while it is awaited, or when nothing is asked. */
  respuesta: Respuesta<T> | null;
  /** Asks again with the same inputs (a retry): the answer is awaited anew. */
  pedirOtraVez(): void;
}

/** The value of an answer, `siFalla` for a failure, null while it is awaited. */
export function valorDe<T, U>(respuesta: Respuesta<T> | null, siFalla: U): T | U | null {
  if (respuesta === null) return null;
  return 'valor' in respuesta ? respuesta.valor : siFalla;
}

const mismas = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((x, i) => Object.is(x, b[i]));

/**
 * Asks `pedir` for the inputs `claves` (compared one by one, as an effect's dependencies are), or nothing
 * while they are null. `pedir` and `alFallar` are read when the request starts and when it fails, so they
 * need not keep their identity. `alFallar` is told of a failure of the current request only.
 */
export function useRespuesta<T>(claves: readonly unknown[] | null, pedir: () => Promise<T>, alFallar?: (fallo: unknown) => void): Pedido<T> {
  // The inputs, kept as the same array while equal, so that the request is made once per change.
  const vigentes = useRef(claves);
  if (claves === null || vigentes.current === null || !mismas(claves, vigentes.current)) vigentes.current = claves;
  const actuales = vigentes.current;
  const [vuelta, setVuelta] = useState(0);
  const [hecha, setHecha] = useState<{ claves: readonly unknown[]; vuelta: number; respuesta: Respuesta<T> } | null>(null);
  const funciones = useRef({ pedir, alFallar });
  funciones.current = { pedir, alFallar };

  useEffect(() => {
    if (actuales === null) return;
    let vigente = true;
    // A request that throws before it starts fails like one that rejects.
    new Promise<T>((resolver) => resolver(funciones.current.pedir())).then(
      (valor) => vigente && setHecha({ claves: actuales, vuelta, respuesta: { valor } }),
      (fallo: unknown) => {
        if (!vigente) return;
        setHecha({ claves: actuales, vuelta, respuesta: { fallo } });
        funciones.current.alFallar?.(fallo);
      },
    );
    return () => {
      vigente = false;
    };
  }, [actuales, vuelta]);

  const pedirOtraVez = useCallback(() => setVuelta((n) => n + 1), []);
  // An answer to other inputs, or to an earlier ask, is not this one: it is being awaited.
  const respuesta = hecha !== null && hecha.claves === actuales && hecha.vuelta === vuelta ? hecha.respuesta : null;
  return { respuesta, pedirOtraVez };
}
