// Small probes drawn beside a screen in its tests (the route, as text in the DOM; the notices' probe is in
// falsos/dibujo), model rows, and a fake core whose downloads the test ends.
import type { FilaModelo, Progreso } from '../../src/core/tipos';
import { useApp } from '../../src/contexto/ProveedorApp';
import { escribirRuta } from '../../src/core/rutas';
import { NucleoFalso } from '../falsos/nucleo-falso';

/** The current route as its address fragment. */
export function Ruta() {
  const { ruta } = useApp();
  return <output className="ruta-prueba">{escribirRuta(ruta)}</output>;
}

export const fila = (id: string, cambios: Partial<FilaModelo> = {}): FilaModelo => ({
  id,
  nombre: `Modelo ${id}`,
  tipo: 'embed',
  bytes: 300_000_000,
  licencia: 'Apache-2.0',
  descargado: false,
  recomendado: false,
  motor: 'llama.cpp',
  ...cambios,
});

/** A download or a job held open by the test: it sends records and ends when told. */
export interface Pendiente {
  progreso: (p: Progreso) => void;
  acabar: () => void;
  fallar: (fallo: unknown) => void;
}

/** A fake core whose downloads wait for the test to end them, one `Pendiente` per model id. */
export class NucleoDescargas extends NucleoFalso {
  enCurso = new Map<string, Pendiente>();

  override descargarModelo(id: string, alProgreso: (p: Progreso) => void): Promise<void> {
    this.llamadas.push({ metodo: 'descargarModelo', argumentos: [id] });
    return new Promise<void>((resolver, rechazar) => {
      this.enCurso.set(id, {
        progreso: alProgreso,
        acabar: () => {
          const f = this.filasModelos.find((x) => x.id === id);
          if (f) f.descargado = true;
          resolver();
        },
        fallar: (fallo) => rechazar(fallo),
      });
    });
  }
}
