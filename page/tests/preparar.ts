// What the web view offers and jsdom lacks, as small stand-ins for the tests; and a turn of the event loop
// after each test.
import { afterEach, vi } from 'vitest';

// Taken before any test can fake the timers.
const { setImmediate: despues } = globalThis;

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

// Tests whose awaits are all settled promises run one after another without the worker's event loop turning,
// so that a file of them holds it as long as all of them take. On a loaded machine that passes the minute the
// worker gives the test runner's main process to answer its reports: the answer, come in time but unread,
// counts as none and the run fails. Two turns after each test let the loop read what came in meanwhile (the
// second passes its input phase).
afterEach(() => new Promise<void>((listo) => despues(() => despues(listo))));
