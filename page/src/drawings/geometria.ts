// The drawing engine's numbers and geometry: seeds and the seeded generator behind every irregularity,
// the numbers and paths as the SVG text writes them, and the polyline operations (smoothing, cutting,
// trembling, the stroke's outline, simplifying).
import type { Punto } from './dibujo';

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

/** A number with at most two decimals, as the SVG text writes times and widths. */
export const centesimas = (v: number): string => {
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

/** A text made safe inside an SVG element or attribute. */
export const escapar = (t: string): string =>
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
