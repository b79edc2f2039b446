// A failure in place, inside a paragraph or an alert: its wording in the interface language, then the
// program's own text small under it (`verFallo`).
import { verFallo } from '../contexto/avisos';
import { useTextos } from '../contexto/ProveedorTextos';

/** The wording of `fallo` (what failed, `que`, when given) and its detail, as inline content. */
export function TextoFallo({ fallo, que }: { fallo: unknown; que?: string }) {
  const { t } = useTextos();
  const { texto, detalle } = verFallo(fallo, t, que);
  return (
    <>
      {texto}
      {detalle !== null && <span className="detalle-fallo">{detalle}</span>}
    </>
  );
}
