// What the web view offers and jsdom lacks, as small stand-ins for the tests.
import { afterEach, vi } from 'vitest';

if (typeof window !== 'undefined') {
  const consultas = new Map<string, boolean>();
  (globalThis as { __medios?: Map<string, boolean> }).__medios = consultas;
  window.matchMedia = (consulta: string) =>
    ({
      matches: consultas.get(consulta) ?? false,
      media: consulta,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;

  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
    this.dispatchEvent(new Event('close'));
  };
  Element.prototype.scrollIntoView ??= function () {};
  Blob.prototype.arrayBuffer ??= function (this: Blob) {
    return new Promise<ArrayBuffer>((resolver, rechazar) => {
      const lector = new FileReader();
      lector.onload = () => resolver(lector.result as ArrayBuffer);
      lector.onerror = () => rechazar(lector.error);
      lector.readAsArrayBuffer(this);
    });
  };
  Range.prototype.getBoundingClientRect ??= () => new DOMRect(0, 0, 0, 0);
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;

  class ObservadorFalso {
    observe() {}
    unobserve() {}
    disconnect() {}
    takeRecords() {
      return [];
    }
  }
  (globalThis as Record<string, unknown>).IntersectionObserver ??= ObservadorFalso;
  (globalThis as Record<string, unknown>).ResizeObserver ??= ObservadorFalso;

  const portapapeles = { texto: '', writeText: vi.fn(async (t: string) => void (portapapeles.texto = t)) };
  Object.defineProperty(navigator, 'clipboard', { value: portapapeles, configurable: true });
}

afterEach(() => {
  (globalThis as { __medios?: Map<string, boolean> }).__medios?.clear();
  if (typeof localStorage !== 'undefined') localStorage.clear();
});
