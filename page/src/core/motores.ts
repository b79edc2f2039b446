// The engines' rules, in one place for every screen that offers them (the program holds the same rules:
// app/src/ia/motores.h): the test engine "prueba" needs nothing (the page offers it only in test mode),
// "gemini" the user's key, "local" its model downloaded.
import type { EstadoClave, FilaModelo, Motor } from './tipos';

/** Every engine the program has, by name. */
export const MOTORES: Readonly<Record<Motor, true>> = { local: true, gemini: true, prueba: true };

/** Whether `nombre` names an engine the program has. */
export const esMotor = (nombre: string): nombre is Motor => Object.hasOwn(MOTORES, nombre);

/** Whether `motor` can work now; `modelo` is the local model it would use. */
export function motorListo(motor: Motor, clave: EstadoClave, modelo: FilaModelo | undefined): boolean {
  if (motor === 'prueba') return true;
  if (motor === 'gemini') return clave !== 'ninguna';
  return modelo?.descargado === true;
}
