// The reader's keyboard shortcuts as key caps beside their texts, in a two-column grid. The reader's help
// dialog lists them all; the settings screen lists them without closing. The keys themselves are handled by
// the reader.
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
