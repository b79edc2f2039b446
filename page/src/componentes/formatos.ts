// Formatters shared by the screens: byte counts and durations.

const UNIDADES = ['B', 'KB', 'MB', 'GB'] as const;

/** A byte count in decimal units (steps of 1000) in the language's number format: "1.5 MB", "1,5 MB". */
export function formatoTamano(n: number, lengua: string): string {
  let valor = n;
  let u = 0;
  while (valor >= 1000 && u < UNIDADES.length - 1) {
    valor /= 1000;
    u += 1;
  }
  const unidad = UNIDADES[u]!;
  const decimales = valor < 10 && (unidad === 'MB' || unidad === 'GB') ? 1 : 0;
  const cifra = new Intl.NumberFormat(lengua, { maximumFractionDigits: decimales }).format(valor);
  return `${cifra} ${unidad}`;
}

const dos = (n: number) => String(n).padStart(2, '0');

/** A duration in seconds as "m:ss", or "h:mm:ss" from one hour; fractions are dropped, negatives give 0. */
export function formatoTiempo(s: number): string {
  const total = Number.isFinite(s) ? Math.max(0, Math.floor(s)) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const r = total % 60;
  return h > 0 ? `${h}:${dos(m)}:${dos(r)}` : `${m}:${dos(r)}`;
}
