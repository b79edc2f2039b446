// Rasterises the page's icon into the PNG files the page document and the manifest name.
import { execFileSync } from 'node:child_process';

const PAPEL = '#f5f0e8';

/** The icon drawn smaller inside a paper margin, so that a round mask does not cut it. */
export function iconoEnMargen(svg: string, lado: number, margen: number): string {
  const interior = lado - 2 * margen;
  const anidado = svg
    .replace(/^<svg\b/, `<svg x="${margen}" y="${margen}"`)
    .replace(/(<svg\b[^>]*?)\swidth="[^"]*"/, `$1 width="${interior}"`)
    .replace(/(<svg\b[^>]*?)\sheight="[^"]*"/, `$1 height="${interior}"`);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${lado}" height="${lado}" viewBox="0 0 ${lado} ${lado}">` +
    `<rect width="${lado}" height="${lado}" fill="${PAPEL}"/>${anidado}</svg>`
  );
}

/** PNG bytes of an SVG at `lado` pixels square, opaque on paper, through librsvg's converter. */
export function rasterizar(svg: string, lado: number): Buffer {
  try {
    return execFileSync('rsvg-convert', ['-w', String(lado), '-h', String(lado), '-b', PAPEL, '-f', 'png'], {
      input: svg,
      maxBuffer: 64 << 20,
    });
  } catch (error) {
    throw new Error(`rsvg-convert could not rasterise the icon (install librsvg2-bin): ${String(error)}`);
  }
}
