// The reader screen's route and navigation: the position shown (the one asked for until the address
// agrees, then the address's), going to a position, to a unit known by its ord, to a folio label and to a
// search hit. Every move is a new history entry; a move of the history's own (back, forward) takes over.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Acierto, Unit } from '../core/tipos';
import { direccionDeAcierto, posicionEnDocumento } from '../core/posiciones';
import { useAvisarFallo } from '../contexto/fallos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import { aciertosPropios, acotar, pedidoDeFolio, posicionActual, posicionesDeOrdenes } from './lector';
import type { EstadoLector } from './nerithEstado';
import type { Apertura } from './nerithUnidades';

export function useNavegacion(id: string, apertura: Apertura, estado: EstadoLector) {
  const { ruta, nucleo, ir, busqueda, setBusqueda, entradas } = useApp();
  const avisarFallo = useAvisarFallo();
  const { resumen, total } = apertura;
  const { setRegion, setSeleccion } = estado;
  const deRuta = ruta.vista === 'leer' ? ruta : null;
  const entrada = entradas?.find((e) => e.id === id);
  // A move shows its unit at once; the route, which follows the address a moment later, then agrees.
  const [pedida, setPedida] = useState<number | null>(null);
  const posicion = pedida !== null ? acotar(pedida, total) : posicionActual(deRuta?.u, entrada?.ultimaUnidad, total);
  const consulta = busqueda.resultado && busqueda.modo !== 'semantica' ? busqueda.consulta : '';
  const aciertos: Acierto[] = useMemo(() => busqueda.resultado?.aciertos ?? [], [busqueda.resultado]);
  // The hit navigator and the keys walk this document's hits alone.
  const propios = useMemo(() => aciertosPropios(aciertos, id, busqueda.actual), [aciertos, id, busqueda.actual]);

  // The position most recently asked for: keys and swipes move on from it before the route catches up.
  const ultima = useRef(posicion);
  useEffect(() => {
    ultima.current = posicion;
  }, [posicion]);
  // The positions asked for whose address has not arrived yet; any other address is a move of the user's
  // own (the history's back and forward) and takes over.
  const enCamino = useRef<number[]>([]);
  useEffect(() => {
    const u = deRuta?.u;
    const i = u === undefined ? -1 : enCamino.current.indexOf(u);
    enCamino.current = i < 0 ? [] : enCamino.current.slice(i + 1);
    if (enCamino.current.length === 0) setPedida(null);
  }, [ruta]); // eslint-disable-line react-hooks/exhaustive-deps -- only the address decides; the position read inside comes from it

  // 5. Going to a position: always a new history entry; without `f` any passage highlight ends.
  const irAUnidad = useCallback(
    (n: number, f?: string) => {
      const p = acotar(n, total);
      ultima.current = p;
      enCamino.current.push(p);
      setPedida(p);
      setRegion(null);
      setSeleccion(null);
      ir({ vista: 'leer', id, u: p, ...(f ? { f } : {}) });
    },
    [ir, id, total, setRegion, setSeleccion],
  );

  /** Going to a unit known by its ord (answers of the ask panel), and to its passage `f` when given. */
  const irAOrden = useCallback(
    (ord: number, f?: string) => {
      posicionEnDocumento(nucleo, id, ord, f, resumen?.ids).then((p) => irAUnidad(p, f), avisarFallo);
    },
    [nucleo, id, resumen, irAUnidad, avisarFallo],
  );

  // 7. Going to a search hit; a hit of another document opens it in a fresh screen.
  const irAResultado = useCallback(
    (i: number) => {
      const a = aciertos[i];
      if (!a) return;
      setBusqueda({ actual: i });
      direccionDeAcierto(nucleo, a, a.documento === id ? resumen?.ids : undefined).then((r) => ir(r), avisarFallo);
    },
    [aciertos, setBusqueda, ir, id, nucleo, resumen, avisarFallo],
  );

  return { deRuta, entrada, posicion, ultima, consulta, propios, irAUnidad, irAOrden, irAResultado };
}

export type Navegacion = ReturnType<typeof useNavegacion>;

/** 6. The folio field: a position, or a printed label looked up in the document; unknown, it is told. */
export function useIrAFolio(id: string, apertura: Apertura, navegacion: Navegacion, unidad: Unit | null, setFolio: (f: string) => void) {
  const { nucleo, avisar } = useApp();
  const { t } = useTextos();
  const avisarFallo = useAvisarFallo();
  const { resumen } = apertura;
  const { irAUnidad } = navegacion;
  return useCallback(
    (texto: string) => {
      const pedido = pedidoDeFolio(texto);
      if (pedido.tipo === 'nada') return;
      if (pedido.tipo === 'posicion') {
        irAUnidad(pedido.n);
        return;
      }
      const f = pedido.folio;
      nucleo
        .unidadesPorFolio(id, f)
        .then((ordenes) => {
          if (ordenes.length === 0) {
            avisar(t('folioNoEncontrado', { f }), { tipo: 'error' });
            setFolio(unidad?.printed ?? '');
            return;
          }
          const posiciones = posicionesDeOrdenes(resumen?.ords ?? [], ordenes);
          if (posiciones.length > 1) avisar(t('folioVarias', { f, n: posiciones.length }));
          irAUnidad(posiciones[0]!);
        })
        .catch(avisarFallo);
    },
    [nucleo, id, avisar, t, unidad, resumen, irAUnidad, avisarFallo, setFolio],
  );
}
