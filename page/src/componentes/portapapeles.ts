// Copying to the clipboard: through the program when the page runs in it (a write that keeps working after
// the command that made the text has answered), else the web view's clipboard, with the document's copy
// command as the last resort.
import { portapapelesDelPrograma } from '../core/puente';

function copiarConOrden(texto: string): boolean {
  const area = document.createElement('textarea');
  area.value = texto;
  area.setAttribute('readonly', '');
  area.setAttribute('style', 'position:fixed;opacity:0;top:0');
  document.body.append(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

/** Copies `texto` (with its HTML form when given and the web view takes clipboard items); true when copied. */
export async function copiarAlPortapapeles(texto: string, html?: string): Promise<boolean> {
  if (await portapapelesDelPrograma(texto, html)) return true;
  try {
    if (html !== undefined && typeof ClipboardItem !== 'undefined' && navigator.clipboard?.write) {
      await navigator.clipboard.write([
        new ClipboardItem({
          'text/plain': new Blob([texto], { type: 'text/plain' }),
          'text/html': new Blob([html], { type: 'text/html' }),
        }),
      ]);
    } else {
      await navigator.clipboard.writeText(texto);
    }
    return true;
  } catch {
    return copiarConOrden(texto);
  }
}
