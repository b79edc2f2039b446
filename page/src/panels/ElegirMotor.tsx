// The choice of engine of the screens that run a model (the ask panel, the re-vectorise dialog): one radio
// input per engine the program offers (local only with local models, the test engine only in test mode),
// each with what it lacks said after its name. What the local engine runs differs by screen, so the screen
// names it and says its advice; the key's advice is the same everywhere.
import type { CSSProperties, ReactNode } from 'react';
import type { Motor } from '../core/tipos';
import { useApp } from '../contexto/ProveedorApp';
import { useTextos } from '../contexto/ProveedorTextos';
import type { ModelosYClave } from './modelos';

export type EstadoClaveLeido = Pick<ModelosYClave, 'estadoClave' | 'claveSabida' | 'falloClave'>;

/**
 * What the Gemini choice says of the key: that the system key store is still being checked, that there is
 * no key, or nothing (a key is there, or reading it failed, which a notice said: that is not "no key").
 */
export function avisoClave({ estadoClave, claveSabida, falloClave }: EstadoClaveLeido): 'comprobandoClave' | 'sinClave' | null {
  if (!claveSabida) return 'comprobandoClave';
  return estadoClave === 'ninguna' && !falloClave ? 'sinClave' : null;
}

export interface PropsElegirMotor {
  /** The radio inputs' name, one per screen. */
  nombre: string;
  motor: Motor;
  alElegir: (m: Motor) => void;
  /** The local engine's label (the model it runs for this screen's work) and what follows it, if anything. */
  local: { texto: string; aviso: string | null };
  clave: EstadoClaveLeido;
  /** Every choice frozen, while the screen is busy. */
  desactivado?: boolean;
  style?: CSSProperties;
  /** What the screen says under the choices, inside the group. */
  children?: ReactNode;
}

export function ElegirMotor({ nombre, motor, alElegir, local, clave, desactivado, style, children }: PropsElegirMotor) {
  const { nucleo } = useApp();
  const { t } = useTextos();
  const { iaLocal, pruebas } = nucleo.capacidades;
  const aviso = avisoClave(clave);
  const opcion = (valor: Motor, texto: ReactNode) => (
    <label className="casilla">
      <input type="radio" name={nombre} value={valor} checked={motor === valor} onChange={() => alElegir(valor)} />
      <span>{texto}</span>
    </label>
  );
  const despues = (texto: string | null) => texto !== null && <span className="apagado">{` · ${texto}`}</span>;
  return (
    <fieldset disabled={desactivado} style={style}>
      <legend className="etiqueta">{t('motor')}</legend>
      {iaLocal &&
        opcion(
          'local',
          <>
            {t(local.texto)}
            {despues(local.aviso)}
          </>,
        )}
      {opcion(
        'gemini',
        <>
          {t('motorGemini')}
          {despues(aviso && t(aviso))}
        </>,
      )}
      {pruebas && opcion('prueba', t('motorPrueba'))}
      {children}
    </fieldset>
  );
}
