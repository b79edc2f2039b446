// Checks the built page document: its head holds exactly the expected elements in their order, and no
// script of the document is inline (the page's security policy admits none).

interface Elemento {
  nombre: string;
  atributos: Record<string, string>;
  contenido: string;
}

function leerAtributos(texto: string): Record<string, string> {
  const atributos: Record<string, string> = {};
  for (const m of texto.matchAll(/([^\s=/]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
    atributos[m[1]!.toLowerCase()] = m[2] ?? m[3] ?? m[4] ?? '';
  }
  return atributos;
}

function elementos(html: string, desde: number, hasta: number): Elemento[] {
  const lista: Elemento[] = [];
  const patron = /<(meta|title|link|script|style|base)\b([^>]*)>/gi;
  patron.lastIndex = desde;
  for (let m = patron.exec(html); m && m.index < hasta; m = patron.exec(html)) {
    const nombre = m[1]!.toLowerCase();
    let contenido = '';
    if (nombre === 'title' || nombre === 'script' || nombre === 'style') {
      const cierre = html.toLowerCase().indexOf(`</${nombre}>`, patron.lastIndex);
      contenido = cierre < 0 ? html.slice(patron.lastIndex) : html.slice(patron.lastIndex, cierre);
      patron.lastIndex = cierre < 0 ? html.length : cierre;
    }
    lista.push({ nombre, atributos: leerAtributos(m[2] ?? ''), contenido });
  }
  return lista;
}

type Regla = [nombre: string, atributos: Record<string, string | RegExp>, contenido?: string];

const CABEZA: Regla[] = [
  ['meta', { charset: 'utf-8' }],
  ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1, viewport-fit=cover' }],
  ['meta', { name: 'color-scheme', content: 'light dark' }],
  ['meta', { name: 'theme-color', content: '#f5f0e8' }],
  [
    'meta',
    {
      name: 'description',
      content:
        'Nerith TOLM: lee, busca y cita documentos TOLM en tu equipo. Sin conexión y sin telemetría. / TOLM Reader: read, search and cite TOLM documents on your device.',
    },
  ],
  ['title', {}, 'Nerith TOLM · TOLM Reader'],
  ['link', { rel: 'icon', href: './icono.svg', type: 'image/svg+xml' }],
  ['link', { rel: 'apple-touch-icon', href: './icono-192.png' }],
  ['link', { rel: 'manifest', href: './manifest.webmanifest' }],
  ['script', { src: './tema.js' }],
  ['script', { type: 'module', crossorigin: '', src: /^\.\/assets\/index-[\w-]{8}\.js$/ }],
  ['link', { rel: 'modulepreload', crossorigin: '', href: /^\.\/assets\/[\w.-]+-[\w-]{8}\.js$/ }],
  ['link', { rel: 'stylesheet', crossorigin: '', href: /^\.\/assets\/index-[\w-]{8}\.css$/ }],
];

function describir(e: Elemento): string {
  const atributos = Object.entries(e.atributos).map(([k, v]) => (v ? `${k}="${v}"` : k));
  return `<${[e.nombre, ...atributos].join(' ')}>`;
}

/** The faults of a built page document, in document order; empty when it is as it should be. */
export function comprobarDocumento(html: string): string[] {
  const fallos: string[] = [];
  const bajo = html.toLowerCase();
  const abre = bajo.indexOf('<head>');
  const cierra = bajo.indexOf('</head>');
  if (abre < 0 || cierra < 0) return ['el documento no tiene cabecera'];
  if (!/<html lang="es">/.test(html)) fallos.push('la raíz no es <html lang="es">');

  const cabeza = elementos(html, abre, cierra);
  CABEZA.forEach(([nombre, atributos, contenido], i) => {
    const e = cabeza[i];
    if (!e) {
      fallos.push(`falta el elemento ${i + 1} de la cabecera (${nombre})`);
      return;
    }
    const igual =
      e.nombre === nombre &&
      Object.keys(e.atributos).length === Object.keys(atributos).length &&
      Object.entries(atributos).every(([k, v]) =>
        typeof v === 'string' ? e.atributos[k] === v : e.atributos[k] !== undefined && v.test(e.atributos[k]!),
      ) &&
      (contenido === undefined || e.contenido === contenido);
    if (!igual) fallos.push(`el elemento ${i + 1} de la cabecera es ${describir(e)}`);
  });
  for (const e of cabeza.slice(CABEZA.length)) fallos.push(`la cabecera lleva de más ${describir(e)}`);

  for (const e of elementos(html, 0, html.length)) {
    if (e.nombre === 'script' && (!e.atributos.src || e.contenido.trim() !== '')) {
      fallos.push('el documento lleva un guion en línea');
    }
  }
  const cuerpo = bajo.slice(bajo.indexOf('<body'));
  if (!/<div id="raiz"><\/div>/.test(cuerpo)) fallos.push('falta la raíz vacía <div id="raiz">');
  return fallos;
}
