// The drawing engine: turns a drawing description (strokes, planes, hatchings and notes) into the text of
// one SVG element that looks drawn by hand. Deterministic: every irregularity comes from generators seeded
// by the drawing's id and each element's place, so a description always gives the same text.

export type Punto = readonly [number, number];
export type Tinta = 'tinta' | 'lapiz' | 'papel' | 'rojo' | 'azul' | 'amarillo' | 'oro';
export type TextoLengua = string | { es: string; en: string };

export interface Trazo {
  tipo: 'trazo';
  p: readonly Punto[];
  tinta: Tinta;
  g: number;
  pasadas: number;
  cerrado: boolean;
  recto: boolean;
  temblor: number;
}

export interface Plano {
  tipo: 'plano';
  p?: readonly Punto[];
  circulo?: { c: Punto; r: number };
  color: Tinta;
  opacidad: number;
  encima: boolean;
  aguada: boolean;
}

export interface Sombra {
  tipo: 'sombra';
  zona: readonly Punto[];
  angulo: number;
  paso: number;
  cobertura: number;
  tinta: Tinta;
  g: number;
}

export interface Nota {
  tipo: 'nota';
  x: number;
  y: number;
  texto: TextoLengua;
  tam: number;
  giro: number;
  tinta: Tinta;
  ancla: 'start' | 'middle' | 'end';
}

export type Elemento = Trazo | Plano | Sombra | Nota;

export interface Dibujo {
  id: string;
  ancho: number;
  alto: number;
  caja?: readonly [number, number, number, number];
  duracion?: number;
  desregistro?: readonly [number, number];
  titulo: TextoLengua;
  descripcion: TextoLengua;
  elementos: readonly Elemento[];
}

export interface OpcionesSvg {
  lengua?: string;
  decorativo?: boolean;
  espera?: number;
  sufijo?: string;
}

type Capa = 'planos' | 'lapiz' | 'tinta' | 'color' | 'encima' | 'notas';

/** What rendering one element (or one pass of a stroke) yields. */
export interface Pieza {
  capa: Capa;
  largo: number;
  svg: (tiempo: string) => string;
  centro?: { d: string; ancho: number };
}

const DOS32 = 4294967296;

// ---- Numbers, seeds and the generator ----

/** 32-bit FNV-1a over the text's UTF-16 code units. */
export function fnv1a(texto: string): number {
  let h = 2166136261;
  for (let i = 0; i < texto.length; i++) {
    h ^= texto.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export const semillaElemento = (semilla: number, k: number): number => (semilla + (k + 1) * 2654435761) % DOS32;
export const semillaPasada = (semilla: number, i: number): number => (semilla + 7919 * i) % DOS32;
export const semillaRaya = (semilla: number, j: number): number => (semilla + 31 * j) % DOS32;

export interface Azar {
  (): number;
  entre(a: number, b: number): number;
}

/** Mulberry32 from `semilla`: draws in [0, 1). */
export function azar(semilla: number): Azar {
  let x = semilla >>> 0;
  const sacar = (() => {
    x = (x + 0x6d2b79f5) >>> 0;
    let z = x;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / DOS32;
  }) as Azar;
  sacar.entre = (a, b) => a + (b - a) * sacar();
  return sacar;
}

/** One decimal, halves upward, in the shortest form; never "-0". */
export function num(v: number): string {
  const r = Math.floor(v * 10 + 0.5) / 10;
  return String(r === 0 ? 0 : r);
}

const centesimas = (v: number): string => {
  const r = Math.floor(v * 100 + 0.5) / 100;
  return String(r === 0 ? 0 : r);
};

export function textoRuta(p: readonly Punto[], cerrado: boolean): string {
  if (p.length === 0) return '';
  const [x0, y0] = p[0]!;
  let d = `M${num(x0)} ${num(y0)}`;
  if (p.length > 1) d += 'L' + p.slice(1).map(([x, y]) => `${num(x)} ${num(y)}`).join(' ');
  return cerrado ? d + 'Z' : d;
}

const escapar = (t: string): string =>
  t.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');

// ---- Geometry ----

const dist = (a: Punto, b: Punto): number => Math.hypot(b[0] - a[0], b[1] - a[1]);

function largos(p: readonly Punto[]): { s: number[]; total: number } {
  const s = [0];
  for (let i = 1; i < p.length; i++) s.push(s[i - 1]! + dist(p[i - 1]!, p[i]!));
  const total = s[s.length - 1] ?? 0;
  return { s, total: total === 0 ? 1 : total };
}

function normales(p: readonly Punto[]): Punto[] {
  return p.map((_, i) => {
    const a = p[Math.max(0, i - 1)]!;
    const b = p[Math.min(p.length - 1, i + 1)]!;
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const l = Math.hypot(dx, dy) || 1;
    return [-dy / l, dx / l] as const;
  });
}

export const largoPolilinea = (p: readonly Punto[]): number => {
  let l = 0;
  for (let i = 1; i < p.length; i++) l += dist(p[i - 1]!, p[i]!);
  return l;
};

/** A centripetal Catmull-Rom spline through the points, sampled about every `paso` units. */
export function suavizar(p: readonly Punto[], cerrado: boolean, paso: number): Punto[] {
  const n = p.length;
  if (n < 2) return [...p];
  const ext = cerrado ? [p[n - 1]!, ...p, p[0]!, p[1]!] : [p[0]!, ...p, p[n - 1]!];
  const salida: Punto[] = [];
  for (let i = 0; i + 3 < ext.length; i++) {
    const p0 = ext[i]!;
    const p1 = ext[i + 1]!;
    const p2 = ext[i + 2]!;
    const p3 = ext[i + 3]!;
    const t0 = 0;
    const t1 = t0 + Math.max(Math.sqrt(dist(p0, p1)), 0.001);
    const t2 = t1 + Math.max(Math.sqrt(dist(p1, p2)), 0.001);
    const t3 = t2 + Math.max(Math.sqrt(dist(p2, p3)), 0.001);
    const m = Math.max(2, Math.ceil(dist(p1, p2) / paso));
    for (let k = 0; k < m; k++) {
      const t = t1 + ((t2 - t1) * k) / m;
      const L = (P: Punto, Q: Punto, ta: number, tb: number): Punto =>
        Math.abs(tb - ta) < 1e-9
          ? P
          : [P[0] + ((Q[0] - P[0]) * (t - ta)) / (tb - ta), P[1] + ((Q[1] - P[1]) * (t - ta)) / (tb - ta)];
      const A1 = L(p0, p1, t0, t1);
      const A2 = L(p1, p2, t1, t2);
      const A3 = L(p2, p3, t2, t3);
      const B1 = L(A1, A2, t0, t2);
      const B2 = L(A2, A3, t1, t3);
      salida.push(L(B1, B2, t1, t2));
    }
  }
  salida.push(cerrado ? p[0]! : p[n - 1]!);
  return salida;
}

/** Straight segments cut into pieces of at most `paso` units. */
export function trocear(p: readonly Punto[], cerrado: boolean, paso: number): Punto[] {
  const lista = cerrado && p.length > 0 ? [...p, p[0]!] : [...p];
  const salida: Punto[] = [];
  for (let i = 0; i + 1 < lista.length; i++) {
    const a = lista[i]!;
    const b = lista[i + 1]!;
    const m = Math.max(1, Math.ceil(dist(a, b) / paso));
    for (let k = 0; k < m; k++) salida.push([a[0] + ((b[0] - a[0]) * k) / m, a[1] + ((b[1] - a[1]) * k) / m]);
  }
  if (lista.length > 0) salida.push(lista[lista.length - 1]!);
  return salida;
}

/** The hand's wobble: three waves along the path's normals and, on open paths, overshooting ends. */
export function temblar(p: readonly Punto[], semilla: number, A: number, O: number, cerrado: boolean): Punto[] {
  if (p.length < 2) return [...p];
  const G = azar(semilla);
  const ondas: [number, number, number][] = [];
  for (const [amp, l0, l1] of [
    [A, 70, 160],
    [0.45 * A, 22, 40],
    [0.18 * A, 7, 12],
  ] as const) {
    const largo = G.entre(l0, l1);
    ondas.push([amp, largo, G.entre(0, 6.283)]);
  }
  const { s, total } = largos(p);
  const n = normales(p);
  const salida: Punto[] = p.map((q, i) => {
    let r = 0;
    for (const [amp, largo, fase] of ondas) r += amp * Math.sin((6.283 * s[i]!) / largo + fase);
    if (cerrado) r *= 0.4 + 0.6 * Math.min(1, s[i]! / 12, (total - s[i]!) / 12);
    return [q[0] + n[i]![0] * r, q[1] + n[i]![1] * r];
  });
  if (!cerrado && O > 0 && p.length > 2) {
    const e1 = G.entre(-0.4, 1) * O;
    const e2 = G.entre(-0.3, 1) * O;
    const alargar = (a: Punto, b: Punto, e: number): Punto => {
      const l = dist(a, b) || 1;
      return [a[0] + (e * (a[0] - b[0])) / l, a[1] + (e * (a[1] - b[1])) / l];
    };
    const fin = salida.length - 1;
    const inicio = e1 > 0 ? [alargar(salida[0]!, salida[1]!, e1)] : [];
    const cola = e2 > 0 ? [alargar(salida[fin]!, salida[fin - 1]!, e2)] : [];
    return [...inicio, ...salida, ...cola];
  }
  return salida;
}

/** The stroke's width along its length: swelling pressure, an ink pool at the end, a blob where it shut. */
export function perfilGrosor(f: number, fase: number, cerrado: boolean): number {
  const r = 1 + 0.14 * Math.sin(6.283 * (1.7 * f + fase)) + 0.06 * Math.sin(6.283 * (5.3 * f + 3 * fase));
  if (cerrado) return Math.max(0.3, r * (1 + 0.35 * Math.exp(-((f - 0.02) ** 2) / 0.0004)));
  const a = f < 0.14 ? 0.32 + 0.68 * Math.sin((f / 0.14) * 1.5708) : 1;
  const b = f > 0.78 ? 1 - (0.42 * (f - 0.78)) / 0.22 : 1;
  const q = 0.55 * Math.exp(-((f - 0.985) ** 2) / 0.00012);
  return Math.max(0.22, a * b * r + q);
}

/** The outline of a stroke of width `w` along the points, with round caps on an open stroke. */
export function contornoTrazo(p: readonly Punto[], w: number, fase: number, cerrado: boolean): Punto[] {
  if (p.length < 2) return [];
  const { s, total } = largos(p);
  const n = normales(p);
  const izq: Punto[] = [];
  const der: Punto[] = [];
  p.forEach((q, i) => {
    const h = (w / 2) * perfilGrosor(s[i]! / total, fase, cerrado);
    izq.push([q[0] + h * n[i]![0], q[1] + h * n[i]![1]]);
    der.push([q[0] - h * n[i]![0], q[1] - h * n[i]![1]]);
  });
  if (cerrado) return [...izq, ...der.reverse()];
  const tapa = (c: Punto, u: Punto, v: Punto): Punto[] => {
    const radio = dist(u, v) / 2;
    const alfa = Math.atan2(u[1] - c[1], u[0] - c[0]);
    return [1, 2, 3, 4].map((k) => [
      c[0] + radio * Math.cos(alfa - (Math.PI * k) / 5),
      c[1] + radio * Math.sin(alfa - (Math.PI * k) / 5),
    ]);
  };
  const ultimo = p.length - 1;
  return [
    ...izq,
    ...tapa(p[ultimo]!, izq[ultimo]!, der[ultimo]!),
    ...[...der].reverse(),
    ...tapa(p[0]!, der[0]!, izq[0]!),
  ];
}

/** Ramer-Douglas-Peucker: drops the points that lie within `tolerancia` of the kept line. */
export function simplificar(p: readonly Punto[], tolerancia: number): Punto[] {
  if (p.length < 3) return [...p];
  const guardar = new Array<boolean>(p.length).fill(false);
  guardar[0] = guardar[p.length - 1] = true;
  const pila: [number, number][] = [[0, p.length - 1]];
  while (pila.length > 0) {
    const [i, j] = pila.pop()!;
    const [xi, yi] = p[i]!;
    const [xj, yj] = p[j]!;
    const dx = xj - xi;
    const dy = yj - yi;
    const largo = Math.hypot(dx, dy) || 1e-9;
    let mayor = -1;
    let donde = -1;
    for (let k = i + 1; k < j; k++) {
      const [x, y] = p[k]!;
      const d = Math.abs(dy * x - dx * y + xj * yi - yj * xi) / largo;
      if (d > mayor) {
        mayor = d;
        donde = k;
      }
    }
    if (donde >= 0 && mayor > tolerancia) {
      guardar[donde] = true;
      pila.push([i, donde], [donde, j]);
    }
  }
  return p.filter((_, k) => guardar[k]);
}

// ---- Constructors ----

type Cambios<T> = Partial<Omit<T, 'tipo'>>;

export const tinta = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => ({
  tipo: 'trazo',
  p,
  tinta: 'tinta',
  g: 2.4,
  pasadas: 1,
  cerrado: false,
  recto: false,
  temblor: 0.7,
  ...cambios,
});

export const lapiz = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo =>
  tinta(p, { tinta: 'lapiz', g: 0.9, recto: true, temblor: 0.5, ...cambios });

export const rojo = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => tinta(p, { tinta: 'rojo', ...cambios });
export const azul = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => tinta(p, { tinta: 'azul', ...cambios });
export const oro = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo => tinta(p, { tinta: 'oro', ...cambios });
export const blanco = (p: readonly Punto[], cambios: Cambios<Trazo> = {}): Trazo =>
  tinta(p, { tinta: 'papel', ...cambios });

export const plano = (p: readonly Punto[], color: Tinta, cambios: Cambios<Plano> = {}): Plano => ({
  tipo: 'plano',
  p,
  color,
  opacidad: 1,
  encima: false,
  aguada: false,
  ...cambios,
});

export const disco = (c: Punto, r: number, color: Tinta, cambios: Cambios<Plano> = {}): Plano => ({
  tipo: 'plano',
  circulo: { c, r },
  color,
  opacidad: 1,
  encima: false,
  aguada: false,
  ...cambios,
});

export const sombra = (zona: readonly Punto[], angulo: number, paso: number, cambios: Cambios<Sombra> = {}): Sombra => ({
  tipo: 'sombra',
  zona,
  angulo,
  paso,
  cobertura: 1,
  tinta: 'tinta',
  g: 1,
  ...cambios,
});

export const nota = (
  x: number,
  y: number,
  texto: string | readonly [string, string],
  cambios: Cambios<Nota> = {},
): Nota => ({
  tipo: 'nota',
  x,
  y,
  texto: typeof texto === 'string' ? texto : { es: texto[0], en: texto[1] },
  tam: 16,
  giro: 0,
  tinta: 'lapiz',
  ancla: 'start',
  ...cambios,
});

/** n + 1 points on an ellipse from angle `a0` to `a1` (degrees, clockwise on screen). */
export function circulo(c: Punto, rx: number, n = 12, a0 = 0, a1 = 360, ry = rx): Punto[] {
  const puntos: Punto[] = [];
  for (let k = 0; k <= n; k++) {
    const a = ((a0 + ((a1 - a0) * k) / n) * Math.PI) / 180;
    puntos.push([c[0] + rx * Math.cos(a), c[1] + ry * Math.sin(a)]);
  }
  return puntos;
}

export const mover = (p: readonly Punto[], dx: number, dy: number, escala = 1): Punto[] =>
  p.map(([x, y]) => [x * escala + dx, y * escala + dy]);

export const enLengua = (texto: TextoLengua, lengua: string): string =>
  typeof texto === 'string' ? texto : lengua === 'en' ? texto.en : texto.es;

// ---- Rendering ----

const capaDeTinta = (t: Tinta): Capa => (t === 'lapiz' ? 'lapiz' : t === 'tinta' || t === 'papel' ? 'tinta' : 'color');

function piezasTrazo(e: Trazo, s: number): Pieza[] {
  const base = e.recto ? trocear(e.p, e.cerrado, 4) : suavizar(e.p, e.cerrado, 3);
  const piezas: Pieza[] = [];
  for (let i = 0; i < e.pasadas; i++) {
    const sp = semillaPasada(s, i);
    const G = azar(sp);
    let ruta = temblar(
      base,
      sp,
      e.temblor * (1 + 0.9 * i),
      (e.tinta === 'lapiz' ? 6 : 2.5) * (i > 0 ? 1.6 : 1),
      e.cerrado,
    );
    if (i > 0) {
      const dx = G.entre(-1, 1) * e.g * 0.6;
      const dy = G.entre(-1, 1) * e.g * 0.6;
      ruta = mover(ruta, dx, dy);
    }
    const largo = largoPolilinea(ruta);
    if (e.tinta === 'lapiz') {
      const d = textoRuta(simplificar(ruta, 0.3), false);
      const ancho = num(e.g * (i > 0 ? 0.8 : 1));
      const opacidad = num(G.entre(0.5, 0.8) * (i > 0 ? 0.7 : 1));
      piezas.push({
        capa: 'lapiz',
        largo,
        svg: (t) => `<path style="${t}" class="tl" pathLength="1" d="${d}" stroke-width="${ancho}" opacity="${opacidad}"/>`,
      });
    } else {
      const w = e.g * (i > 0 ? 0.62 : 1);
      const d = textoRuta(simplificar(contornoTrazo(ruta, w, G.entre(0, 1), e.cerrado), 0.3), true);
      const extra = i > 0 ? ' opacity=".8"' : '';
      piezas.push({
        capa: capaDeTinta(e.tinta),
        largo,
        svg: () => `<path d="${d}" fill="var(--d-${e.tinta})"${extra}/>`,
        centro: { d: textoRuta(simplificar(ruta, 0.8), false), ancho: w * 1.9 + 3 },
      });
    }
  }
  return piezas;
}

function piezaPlano(e: Plano, s: number): Pieza {
  const G = azar(s);
  const base = e.circulo
    ? suavizar(circulo(e.circulo.c, e.circulo.r, 18, 0, 340), true, 6)
    : trocear(e.p ?? [], true, 8);
  const ruta = temblar(base, s, e.aguada ? 2.6 : 0.6, 0, true);
  const d = textoRuta(simplificar(ruta, 0.25), true);
  const opacidad = e.aguada ? num(e.opacidad * G.entre(0.75, 0.9)) : num(e.opacidad);
  const clase = e.aguada ? 'pl ag' : 'pl';
  const atributo = opacidad === '1' ? '' : ` opacity="${opacidad}"`;
  return {
    capa: e.encima ? 'encima' : 'planos',
    largo: largoPolilinea(ruta),
    svg: (t) => `<path style="${t}" class="${clase}" d="${d}" fill="var(--d-${e.color})"${atributo}/>`,
  };
}

/** The hatch lines of a zone: each kept segment as a straight stroke with its own seed. */
export function rayado(e: Sombra, s: number): Trazo[] {
  const G = azar(s);
  const th = (e.angulo * Math.PI) / 180;
  const u: Punto = [Math.cos(th), Math.sin(th)];
  const v: Punto = [-Math.sin(th), Math.cos(th)];
  const sobre = (q: Punto, eje: Punto) => q[0] * eje[0] + q[1] * eje[1];
  const proy = e.zona.map((q) => sobre(q, v));
  const lo = Math.min(...proy);
  const hi = Math.max(...proy);
  const N = Math.max(1, Math.round(Math.floor((hi - lo) / e.paso) * e.cobertura));
  const rayas: Trazo[] = [];
  for (let t = 1; t <= N; t++) {
    const o = lo + t * e.paso + G.entre(-e.paso / 4, e.paso / 4);
    const cortes: number[] = [];
    for (let k = 0; k < e.zona.length; k++) {
      const a = e.zona[k]!;
      const b = e.zona[(k + 1) % e.zona.length]!;
      const pa = sobre(a, v) - o;
      const pb = sobre(b, v) - o;
      if (pa < 0 !== pb < 0) {
        const f = pa / (pa - pb);
        cortes.push(sobre([a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f], u));
      }
    }
    cortes.sort((x, y) => x - y);
    const desvanecer = e.cobertura < 1 && t > 0.7 * N ? 1 - ((t - 0.7 * N) / (0.3 * N)) * 0.6 : 1;
    for (let k = 0; k + 1 < cortes.length; k += 2) {
      let a = cortes[k]!;
      let b = cortes[k + 1]!;
      const l = b - a;
      a += l * G.entre(0.02, 0.12);
      b -= l * (G.entre(0, 0.1) + 1 - desvanecer);
      if (b - a >= 2) {
        const punto = (x: number): Punto => [x * u[0] + o * v[0], x * u[1] + o * v[1]];
        rayas.push(tinta([punto(a), punto(b)], { tinta: e.tinta, g: e.g, recto: true, temblor: 0.35 }));
      }
    }
  }
  return rayas;
}

function piezaNota(e: Nota, lengua: string): Pieza {
  const lineas = enLengua(e.texto, lengua).split('\n');
  const x = num(e.x);
  let atributos = ` class="nt" x="${x}" y="${num(e.y)}" font-size="${num(e.tam)}" fill="var(--d-${e.tinta})"`;
  if (e.ancla !== 'start') atributos += ` text-anchor="${e.ancla}"`;
  if (e.giro !== 0) atributos += ` transform="rotate(${num(e.giro)} ${x} ${num(e.y)})"`;
  const cuerpo =
    lineas.length === 1
      ? escapar(lineas[0]!)
      : lineas
          .map((l, i) => `<tspan x="${x}"${i > 0 ? ` dy="${num(e.tam * 1.05)}"` : ''}>${escapar(l)}</tspan>`)
          .join('');
  return { capa: 'notas', largo: 0, svg: (t) => `<text style="${t}"${atributos}>${cuerpo}</text>` };
}

/** Every piece of a description, in element order. */
export function piezas(dibujo: Dibujo, lengua = 'es'): Pieza[] {
  const semilla = fnv1a(dibujo.id);
  const lista: Pieza[] = [];
  dibujo.elementos.forEach((e, k) => {
    const s = semillaElemento(semilla, k);
    if (e.tipo === 'trazo') lista.push(...piezasTrazo(e, s));
    else if (e.tipo === 'plano') lista.push(piezaPlano(e, s));
    else if (e.tipo === 'sombra') rayado(e, s).forEach((r, j) => lista.push(...piezasTrazo(r, semillaRaya(s, j))));
    else lista.push(piezaNota(e, lengua));
  });
  return lista;
}

/** The SVG text of a drawing. */
export function aSvg(dibujo: Dibujo, opciones: OpcionesSvg = {}): string {
  const lengua = opciones.lengua ?? 'es';
  const decorativo = opciones.decorativo ?? false;
  const W = opciones.espera ?? 0;
  const D = dibujo.duracion ?? 3.2;
  const [dx, dy] = dibujo.desregistro ?? [0.9, -0.7];
  const caja = dibujo.caja ?? [0, 0, dibujo.ancho, dibujo.alto];
  const todas = piezas(dibujo, lengua);

  // Timing: pencil in the first 28 % of the time, ink from 60 % of the pencil to the end, planes one after
  // another from the start, notes near the end.
  const P = 0.28 * D;
  const K = D - 0.6 * P;
  const suma = (capas: Capa[]) => todas.filter((p) => capas.includes(p.capa)).reduce((a, p) => a + p.largo, 0) || 1;
  const LP = suma(['lapiz']);
  const LK = suma(['tinta', 'color']);
  let antesLapiz = 0;
  let antesTinta = 0;
  let planos = 0;
  const X = `${dibujo.id}${opciones.sufijo ? `-${opciones.sufijo}` : ''}`.replace(/[^A-Za-z0-9-]/g, '-');
  const capas: Record<Capa, string[]> = { planos: [], lapiz: [], tinta: [], color: [], encima: [], notas: [] };
  const mascaras: Record<'tinta' | 'color', string[]> = { tinta: [], color: [] };
  for (const p of todas) {
    let tiempo: string;
    if (p.capa === 'lapiz') {
      tiempo = `--d:${centesimas(W + (P * antesLapiz) / LP)}s;--t:${centesimas(Math.max(0.12, (P * p.largo) / LP))}s`;
      antesLapiz += p.largo;
    } else if (p.capa === 'tinta' || p.capa === 'color') {
      tiempo = `--d:${centesimas(W + 0.6 * P + (K * antesTinta) / LK)}s;--t:${centesimas(Math.max(0.1, (K * p.largo) / LK))}s`;
      antesTinta += p.largo;
    } else if (p.capa === 'planos' || p.capa === 'encima') {
      tiempo = `--d:${centesimas(W + 0.05 * D * planos++)}s`;
    } else {
      tiempo = `--d:${centesimas(W + 0.85 * D)}s`;
    }
    capas[p.capa].push(p.svg(tiempo));
    if (p.centro && (p.capa === 'tinta' || p.capa === 'color')) {
      mascaras[p.capa].push(
        `<path class="mt" pathLength="1" d="${p.centro.d}" stroke-width="${num(p.centro.ancho)}" style="${tiempo}"/>`,
      );
    }
  }

  const cajaTexto = caja.map(num).join(' ');
  let svg = `<svg xmlns="http://www.w3.org/2000/svg" class="dibujo" viewBox="${cajaTexto}" width="${num(caja[2])}" height="${num(caja[3])}" data-dibujo="${X}"`;
  svg += decorativo ? ' aria-hidden="true" focusable="false">' : ` role="img" aria-labelledby="t-${X} d-${X}">`;
  if (!decorativo) {
    svg += `<title id="t-${X}">${escapar(enLengua(dibujo.titulo, lengua))}</title>`;
    svg += `<desc id="d-${X}">${escapar(enLengua(dibujo.descripcion, lengua))}</desc>`;
  }
  const mascara = (id: string, lineas: string[]) =>
    `<mask id="${id}" maskUnits="userSpaceOnUse" x="${num(caja[0])}" y="${num(caja[1])}" width="${num(caja[2])}" height="${num(caja[3])}">` +
    `<g fill="none" stroke="#fff" stroke-linecap="round" stroke-linejoin="round">${lineas.join('')}</g></mask>`;
  svg += '<defs>';
  if (mascaras.tinta.length) svg += mascara(`mt-${X}`, mascaras.tinta);
  if (mascaras.color.length) svg += mascara(`mc-${X}`, mascaras.color);
  svg += '</defs>';
  const grupo = (atributos: string, contenido: string[]) => (contenido.length ? `<g ${atributos}>${contenido.join('')}</g>` : '');
  const traslado = `translate(${num(dx)} ${num(dy)})`;
  svg += grupo('class="c-la" fill="none" stroke="var(--d-lapiz)" stroke-linecap="round"', capas.lapiz);
  svg += grupo('class="c-pl"', capas.planos);
  svg += grupo(`class="c-ti" mask="url(#mt-${X})"`, capas.tinta);
  svg += grupo(
    `class="c-co" transform="${traslado}"${mascaras.color.length ? ` mask="url(#mc-${X})"` : ''}`,
    capas.color,
  );
  svg += grupo(`class="c-en" transform="${traslado}"`, capas.encima);
  svg += grupo('class="c-no"', capas.notas);
  return svg + '</svg>';
}
