// The reader of a fake library's one document, drawn for a test at its second unit, in Spanish.
import { ProveedorApp } from '../../src/contexto/ProveedorApp';
import { Nerith } from '../../src/reader/Nerith';
import { asentar, nuevoDibujo, type Dibujo } from './dibujo';
import { entradaDePrueba, NucleoFalso } from './nucleo-falso';

/** Draws the reader of a document of three units at its second, and lets its first answers come. */
export async function dibujarLector(): Promise<Dibujo> {
  const nucleo = new NucleoFalso();
  const e = entradaDePrueba(1, { unidades: 3 });
  nucleo.entradas = [e];
  history.replaceState(null, '', `#/leer/${e.id}/2`);
  localStorage.setItem('tolm-nerith:prefs', JSON.stringify({ idioma: 'es' }));
  const d = nuevoDibujo();
  d.pintar(
    <ProveedorApp nucleo={nucleo}>
      <Nerith />
    </ProveedorApp>,
  );
  await asentar();
  return d;
}
