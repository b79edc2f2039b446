// A choice of one among a few, drawn as a segmented row of buttons, with the keys of a radio group: one Tab
// stop (the chosen button, else the first), the arrow keys move the choice with the focus (wrapping at both
// ends), Home and End choose the first and the last, Space chooses the focused one. Enter chooses nothing:
// a radio group is not a row of buttons, and a press meant for a form must not change the choice.
import { useEffect, useRef, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { moverEnGrupo } from './foco';

export interface OpcionRadio<T extends string | number> {
  valor: T;
  texto: ReactNode;
  /** The option's name, as its label and tooltip, when its text says none (an icon). */
  etiqueta?: string;
  /** The language the option's text is in, when it is not the page's. */
  lang?: string;
}

// Up and down move as left and right do, as in every radio group.
const COMO_HORIZONTAL: Readonly<Record<string, string>> = { ArrowUp: 'ArrowLeft', ArrowDown: 'ArrowRight' };

export function GrupoRadio<T extends string | number>({
  etiqueta,
  opciones,
  valor,
  alElegir,
  clase,
  estilo,
}: {
  etiqueta: string;
  opciones: readonly OpcionRadio<T>[];
  valor: T;
  alElegir: (valor: T) => void;
  /** More classes of the group (where it shows, for one). */
  clase?: string;
  estilo?: CSSProperties;
}) {
  const grupo = useRef<HTMLDivElement>(null);
  const alTecla = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      return;
    }
    const radios = [...(grupo.current?.querySelectorAll<HTMLButtonElement>('[role=radio]') ?? [])];
    const tecla = { key: COMO_HORIZONTAL[e.key] ?? e.key, target: e.target, preventDefault: () => e.preventDefault(), stopPropagation: () => e.stopPropagation() };
    const elegido = moverEnGrupo(tecla, radios, 'horizontal');
    const opcion = elegido && opciones[radios.indexOf(elegido)];
    if (opcion) alElegir(opcion.valor);
  };
  // A choice made another way (a key of the screen's own) while the focus is in the group takes the focus
  // along: it stays on the group's one Tab stop.
  useEffect(() => {
    const g = grupo.current;
    const activo = document.activeElement;
    if (!g || !activo || !g.contains(activo)) return;
    const elegido = g.querySelector<HTMLElement>('[role=radio][aria-checked=true]');
    if (elegido && elegido !== activo) elegido.focus();
  }, [valor]);
  const alguno = opciones.some((o) => o.valor === valor);
  return (
    <div className={clase ? `segmentado ${clase}` : 'segmentado'} role="radiogroup" aria-label={etiqueta} ref={grupo} onKeyDown={alTecla} style={estilo}>
      {opciones.map((o, i) => {
        const elegida = o.valor === valor;
        return (
          <button
            key={o.valor}
            type="button"
            role="radio"
            lang={o.lang}
            aria-label={o.etiqueta}
            title={o.etiqueta}
            aria-checked={elegida}
            tabIndex={elegida || (!alguno && i === 0) ? 0 : -1}
            onClick={() => alElegir(o.valor)}
          >
            {o.texto}
          </button>
        );
      })}
    </div>
  );
}
