// The few parts of citeproc-js the page uses.
declare module 'citeproc' {
  interface Sistema {
    retrieveLocale(lengua: string): string | false;
    retrieveItem(id: string): object;
  }
  interface DatosBibliografia {
    entry_ids: string[][];
    bibliography_errors?: unknown[];
  }
  class Engine {
    constructor(sistema: Sistema, estilo: string, lengua?: string, forzarLengua?: boolean);
    updateItems(ids: string[]): void;
    setOutputFormat(formato: 'html' | 'text' | 'rtf'): void;
    makeBibliography(): [DatosBibliografia, string[]] | false;
  }
  const CSL: { Engine: typeof Engine };
  export default CSL;
}
