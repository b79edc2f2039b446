// A button that opens the page's own file chooser for one file. The chooser is emptied as soon as a file
// is chosen, so that choosing the same file again is seen again.
import { useRef, type ReactNode } from 'react';

export interface PropsBotonFichero {
  className: string;
  /** The chooser's `accept` list. */
  accept: string;
  alElegir: (f: File) => void;
  children: ReactNode;
}

export function BotonFichero({ className, accept, alElegir, children }: PropsBotonFichero) {
  const entrada = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className={className} onClick={() => entrada.current?.click()}>
        {children}
      </button>
      <input
        ref={entrada}
        type="file"
        hidden
        accept={accept}
        onChange={(ev) => {
          const f = ev.currentTarget.files?.[0];
          ev.currentTarget.value = '';
          if (f) alElegir(f);
        }}
      />
    </>
  );
}
