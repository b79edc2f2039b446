// Which model of the catalogue a screen offers for a kind of work, shared by the ask panel and the
// re-vectorise dialog.
import type { FilaModelo } from '../core/tipos';

/**
 * The row to use for `tipo`: the first downloaded and recommended row of that kind, else the first
 * downloaded one, else the smallest candidate to download (the first of equal sizes); undefined when the
 * kind has no row. For "embed" the candidates are the text models that are not 4-bit ("text" in the id,
 * no "q4"), or every row of the kind when none is.
 */
export function elegirModelo(filas: readonly FilaModelo[], tipo: FilaModelo['tipo']): FilaModelo | undefined {
  const deTipo = filas.filter((f) => f.tipo === tipo);
  const elegida = deTipo.find((f) => f.descargado && f.recomendado) ?? deTipo.find((f) => f.descargado);
  if (elegida) return elegida;
  let candidatas = deTipo;
  if (tipo === 'embed') {
    const texto = deTipo.filter((f) => f.id.includes('text') && !f.id.includes('q4'));
    if (texto.length) candidatas = texto;
  }
  let menor: FilaModelo | undefined;
  for (const f of candidatas) if (!menor || f.bytes < menor.bytes) menor = f;
  return menor;
}
