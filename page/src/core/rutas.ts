// The routes of the page and their address fragments: "#/", "#/c/<collection>", "#/ajustes" and
// "#/leer/<entry>[/<unit>][?f=<fragment>&t=<seconds>]".

export type Ruta =
  | { vista: 'biblioteca'; coleccion?: string }
  | { vista: 'ajustes' }
  | { vista: 'leer'; id: string; u?: number; f?: string; t?: number };

export type Ir = (ruta: Ruta, reemplazar?: boolean) => void;

function decodificar(segmento: string): string {
  try {
    return decodeURIComponent(segmento);
  } catch {
    return segmento; // a malformed escape stays as written
  }
}

/** The route an address fragment names; anything unknown is the library. */
export function leerRuta(fragmento: string = location.hash): Ruta {
  const sin = fragmento.startsWith('#') ? fragmento.slice(1) : fragmento;
  const [camino = '', consulta = ''] = sin.split('?');
  const partes = camino.split('/').filter(Boolean).map(decodificar);
  const [primera, segunda, tercera] = partes;
  if (primera === 'leer' && segunda !== undefined) {
    const q = new URLSearchParams(consulta);
    const ruta: Ruta = { vista: 'leer', id: segunda };
    const u = Number(tercera);
    if (tercera !== undefined && Number.isFinite(u) && u > 0) ruta.u = u;
    const f = q.get('f');
    if (f !== null) ruta.f = f;
    const t = q.get('t');
    if (t !== null && Number.isFinite(Number(t))) ruta.t = Number(t);
    return ruta;
  }
  if (primera === 'ajustes') return { vista: 'ajustes' };
  if (primera === 'c' && segunda !== undefined) return { vista: 'biblioteca', coleccion: segunda };
  return { vista: 'biblioteca' };
}

/** The address fragment of a route. */
export function escribirRuta(ruta: Ruta): string {
  switch (ruta.vista) {
    case 'leer': {
      let texto = `#/leer/${encodeURIComponent(ruta.id)}`;
      if (ruta.u) texto += `/${ruta.u}`;
      const q = new URLSearchParams();
      if (ruta.f) q.set('f', ruta.f);
      if (ruta.t !== undefined) q.set('t', String(ruta.t));
      const consulta = q.toString();
      return consulta ? `${texto}?${consulta}` : texto;
    }
    case 'ajustes':
      return '#/ajustes';
    default:
      return ruta.coleccion !== undefined ? `#/c/${encodeURIComponent(ruta.coleccion)}` : '#/';
  }
}

/** Whether an address fragment names a place in the page rather than a route: not empty, not "#/…". */
export const esAnclaDePagina = (fragmento: string): boolean => fragmento !== '' && fragmento !== '#' && !fragmento.startsWith('#/');
