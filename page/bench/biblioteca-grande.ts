// A fake core holding a large library, for the measurements of the library screen: ten authors in turn,
// one entry in two with a thumbnail, one in three without vectors.
import { entradaDePrueba, NucleoFalso } from '../tests/falsos/nucleo-falso';

const AUTORES = ['García Márquez', 'Cortázar', 'Borges', 'Pardo Bazán', 'Galdós', 'Rulfo', 'Castellanos', 'Onetti', 'Mistral', 'Neruda'];
// A small picture, as the core sends thumbnails.
const MINIATURA =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

export function nucleoGrande(n = 1000): NucleoFalso {
  const nucleo = new NucleoFalso();
  nucleo.entradas = Array.from({ length: n }, (_, i) =>
    entradaDePrueba(i + 1, {
      titulo: `Obra número ${i + 1} de la colección`,
      autores: AUTORES[i % AUTORES.length]!,
      anio: 1800 + (i % 200),
      espacios: i % 3 ? ['gemma-768'] : [],
      ...(i % 2 ? { miniatura: MINIATURA } : {}),
      anadido: `2024-01-01T00:${String(i % 60).padStart(2, '0')}:00Z`,
    }),
  );
  return nucleo;
}
