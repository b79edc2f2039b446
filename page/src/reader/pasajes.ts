// Where a unit's citable fragments lie in its text: the text pane ties its blocks to them, and a selection
// takes its section from the one that holds its first words.
import type { Fragment } from '../core/tipos';
import { indiceDePunto, localizarFragmento } from '../core/texto';

export interface Pasaje {
  fragmento: Fragment;
  desde: number;
  hasta: number;
}

const esPar = (v: unknown): v is [number, number] =>
  Array.isArray(v) && v.length === 2 && typeof v[0] === 'number' && typeof v[1] === 'number';

/** Where each fragment lies in the unit's text (UTF-16); those that cannot be located are dropped. */
export function localizarPasajes(texto: string, unidadId: string, fragmentos: readonly Fragment[]): Pasaje[] {
  const pasajes: Pasaje[] = [];
  for (const f of fragmentos) {
    const chars = (f.anchor as { chars?: unknown } | null)?.chars;
    if (f.unit === unidadId && esPar(chars)) {
      pasajes.push({ fragmento: f, desde: indiceDePunto(texto, chars[0]), hasta: indiceDePunto(texto, chars[1]) });
      continue;
    }
    const lugar = localizarFragmento(texto, typeof f.text === 'string' ? f.text : '');
    if (lugar) pasajes.push({ fragmento: f, desde: lugar[0], hasta: lugar[1] });
  }
  return pasajes;
}
