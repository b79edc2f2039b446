// The drawing engine: turns a drawing description (strokes, planes, hatchings and notes) into the text of
// one SVG element that looks drawn by hand. Deterministic: every irregularity comes from generators seeded
// by the drawing's id and each element's place, so a description always gives the same text.
import { circulo, enLengua, mover, tinta, type Dibujo, type Nota, type OpcionesSvg, type Plano, type Punto, type Sombra, type Tinta, type Trazo } from './dibujo';
import {
  azar,
  centesimas,
  contornoTrazo,
  escapar,
  fnv1a,
  largoPolilinea,
  num,
  semillaElemento,
  semillaPasada,
  semillaRaya,
  simplificar,
  suavizar,
  temblar,
  textoRuta,
  trocear,
} from './geometria';

export * from './dibujo';
export * from './geometria';

type Capa = 'planos' | 'lapiz' | 'tinta' | 'color' | 'encima' | 'notas';

/** What rendering one element (or one pass of a stroke) yields. */
export interface Pieza {
  capa: Capa;
  largo: number;
  svg: (tiempo: string) => string;
  centro?: { d: string; ancho: number };
}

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
