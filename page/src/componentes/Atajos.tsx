// The reader's keyboard shortcuts as key caps beside their texts, in a two-column grid. The reader's help
// dialog lists them all; the settings screen lists them without closing. The keys themselves are handled by
// the reader: the last rows are those of the text pane's caret (cursor.ts) and of the selection bubble.
import { useTextos } from '../contexto/ProveedorTextos';

export type Atajo = readonly [readonly string[], string];

export const ATAJOS: readonly Atajo[] = [
  [['←', '→'], 'atajoPaginas'],
  [['g'], 'atajoIr'],
  [['/'], 'atajoBuscar'],
  [['c'], 'atajoCitar'],
  [['f', 'i'], 'atajoFicha'],
  [['v'], 'atajoVista'],
  [['n', '⇧N'], 'atajoResultados'],
  [['Esc'], 'atajoCerrar'],
  [['?'], 'atajoAyuda'],
  [['⇧←', '⇧→', '⇧↑', '⇧↓'], 'atajoSeleccionar'],
  [['Ctrl ⇧←', 'Ctrl ⇧→'], 'atajoSeleccionarPalabras'],
  [['Tab'], 'atajoBurbuja'],
  [['Esc'], 'atajoCerrarBurbuja'],
];

export function ListaAtajos({ atajos = ATAJOS }: { atajos?: readonly Atajo[] }) {
  const { t } = useTextos();
  return (
    <div className="atajos">
      {atajos.map(([teclas, clave]) => [
        <span key={`${clave}-t`}>
          {teclas.map((k) => (
            <kbd key={k}>{k}</kbd>
          ))}
        </span>,
        <span key={clave}>{t(clave)}</span>,
      ])}
    </div>
  );
}
