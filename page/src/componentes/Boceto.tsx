// A hand-drawn illustration: one drawing of the drawing engine as inline SVG, drawn (class "visto") when
// asked, by default once it comes into view. The engine and the drawings are chunks loaded on first use;
// the SVG text of each drawing is made once per page and shared by every copy, whose ids are made unique.
import { useEffect, useId, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { Dibujo } from '../drawings/boceto';
import { useAvisarFalloDe } from '../contexto/fallos';

export interface PropsBoceto {
  /** The drawing record, or `carga`: a loader that resolves with it (a named export of a drawing chunk). */
  dibujo?: Dibujo;
  carga?: () => Promise<Dibujo>;
  /** [width, height] of the element's aspect ratio; without it the drawing's own box, else 4 by 3. */
  caja?: readonly [number, number];
  /** The cache name; without it the record's id, else the loader's identity. */
  nombre?: string;
  lengua?: string;
  className?: string;
  style?: CSSProperties;
  /** Hidden from assistive technology, drawn without title and description. */
  decorativo?: boolean;
  /** Seconds the drawing's animation waits before it starts. */
  espera?: number;
  /** When the drawing counts as drawn: forced (true, false), at once ("ya"), or once in view ("vista"). */
  dibujar?: boolean | 'ya' | 'vista';
  /** The speed of the drawing animation. */
  ritmo?: number;
}

const SUFIJO = 'SFX';
/** A drawing made into SVG text, with its own box. */
interface Hecho {
  svg: string;
  caja: readonly [number, number];
}

const hechos = new Map<string, Promise<Hecho>>();
// The failed loads already told: every copy of a drawing shares its load, and the user hears of it once.
const contados = new WeakSet<Promise<Hecho>>();
const cargadores = new WeakMap<object, number>();
let siguienteCargador = 1;

function identidad(carga: object): string {
  let n = cargadores.get(carga);
  if (n === undefined) {
    n = siguienteCargador++;
    cargadores.set(carga, n);
  }
  return `carga${n}`;
}

/** The page-wide cache key of a drawing: its name, "|", 1 or 0 for decorative, "|", delay, "|", language. */
export function claveBoceto(nombre: string, decorativo: boolean, espera: number, lengua: string): string {
  return `${nombre}|${decorativo ? 1 : 0}|${espera}|${lengua}`;
}

/** The element's box: the given one, else the drawing's `caja` (its last two numbers), its size, or 4 by 3. */
export function cajaBoceto(caja: readonly [number, number] | undefined, dibujo: Dibujo | undefined): readonly [number, number] {
  if (caja) return caja;
  if (dibujo?.caja) return [dibujo.caja[2], dibujo.caja[3]];
  if (dibujo) return [dibujo.ancho, dibujo.alto];
  return [4, 3];
}

/** The SVG text of a drawing with "SFX" in its ids, and its box; made once per key for the life of the page. */
export function hacerBoceto(
  clave: string,
  dibujo: () => Promise<Dibujo>,
  opciones: { decorativo: boolean; espera: number; lengua: string },
): Promise<Hecho> {
  let hecho = hechos.get(clave);
  if (!hecho) {
    hecho = Promise.all([import('../drawings/boceto'), dibujo()]).then(([motor, d]) => ({
      svg: motor.aSvg(d, { ...opciones, sufijo: SUFIJO }),
      caja: cajaBoceto(undefined, d),
    }));
    hechos.set(clave, hecho);
    hecho.catch(() => hechos.delete(clave)); // a failed load may be tried again
  }
  return hecho;
}

const puedeAnimar = (): boolean =>
  typeof IntersectionObserver !== 'undefined' &&
  !(typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);

const dosCuadros = (hacer: () => void): (() => void) => {
  let id = requestAnimationFrame(() => {
    id = requestAnimationFrame(hacer);
  });
  return () => cancelAnimationFrame(id);
};

export function Boceto({
  dibujo,
  carga,
  caja,
  nombre,
  lengua = 'es',
  className,
  style,
  decorativo = false,
  espera = 0,
  dibujar = 'vista',
  ritmo = 1,
}: PropsBoceto) {
  const propio = useId().replace(/[^A-Za-z0-9]/g, '');
  const avisarFallo = useAvisarFalloDe();
  const ref = useRef<HTMLSpanElement>(null);
  const [svg, setSvg] = useState<string | null>(null);
  const [cajaPropia, setCajaPropia] = useState<readonly [number, number] | null>(null);
  const [visto, setVisto] = useState(dibujar === true);
  const fuente = carga ?? dibujo;
  const clave = claveBoceto(nombre ?? dibujo?.id ?? (carga ? identidad(carga) : ''), decorativo, espera, lengua);

  useEffect(() => {
    if (!fuente) return;
    let vivo = true;
    const pendiente = hacerBoceto(clave, carga ?? (async () => dibujo!), { decorativo, espera, lengua });
    pendiente.then(
      (hecho) => {
        if (!vivo) return; // the element went away before the text arrived
        setCajaPropia(hecho.caja);
        setSvg(hecho.svg.replaceAll(SUFIJO, propio));
      },
      // The screen stays without its drawing, and says so once per failed load.
      (e: unknown) => {
        if (contados.has(pendiente)) return;
        contados.add(pendiente);
        avisarFallo(e, 'falloDibujo');
      },
    );
    return () => {
      vivo = false;
    };
    // The key names the drawing and its options; the record and the loader are read through it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [clave, propio]);

  useEffect(() => {
    if (dibujar === true || dibujar === false) {
      setVisto(dibujar);
      return;
    }
    setVisto(false);
    const el = ref.current;
    if (svg === null || !el) return;
    if (dibujar === 'ya' || typeof IntersectionObserver === 'undefined') return dosCuadros(() => setVisto(true));
    let cancelar = () => {};
    const observador = new IntersectionObserver(
      (entradas) => {
        if (!entradas.some((e) => e.isIntersecting)) return;
        observador.disconnect();
        cancelar = dosCuadros(() => setVisto(true));
      },
      { rootMargin: '0px 0px -8% 0px', threshold: 0.2 },
    );
    observador.observe(el);
    return () => {
      observador.disconnect();
      cancelar();
    };
  }, [dibujar, svg]);

  useEffect(() => {
    ref.current?.querySelector('svg.dibujo')?.classList.toggle('visto', visto);
  }, [visto, svg]);

  // One object per text: the DOM only takes markup again when the object changes, and taking it again would
  // replace the drawn SVG and restart its animation.
  const marcado = useMemo(() => (svg === null ? undefined : { __html: svg }), [svg]);
  const [ancho, alto] = caja ?? cajaPropia ?? cajaBoceto(undefined, dibujo);
  const estilo: CSSProperties = { aspectRatio: `${ancho} / ${alto}`, ...(ritmo !== 1 ? { '--ritmo': ritmo } : {}), ...style } as CSSProperties;
  const clases = ['boceto', puedeAnimar() ? 'anima' : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <span
      ref={ref}
      id={propio}
      className={clases}
      style={estilo}
      aria-hidden={decorativo || undefined}
      dangerouslySetInnerHTML={marcado}
    />
  );
}
