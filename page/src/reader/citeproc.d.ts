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
  interface Engine {
    updateItems(ids: string[]): void;
    setOutputFormat(formato: 'html' | 'text' | 'rtf'): void;
    makeBibliography(): [DatosBibliografia, string[]] | false;
  }
  const CSL: { Engine: new (sistema: Sistema, estilo: string, lengua?: string, forzarLengua?: boolean) => Engine };
  export default CSL;
}
