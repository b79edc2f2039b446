// The engines' rules, in one place for every screen that offers them (the program holds the same rules:
// app/src/ia/motores.h): the test engine "prueba" needs nothing (the page offers it only in test mode),
// "gemini" the user's key, "local" its model downloaded.
import type { EstadoClave, FilaModelo, Motor } from './tipos';

/** Whether `motor` can work now; `modelo` is the local model it would use. */
export function motorListo(motor: Motor, clave: EstadoClave, modelo: FilaModelo | undefined): boolean {
  if (motor === 'prueba') return true;
  if (motor === 'gemini') return clave !== 'ninguna';
  return modelo?.descargado === true;
}
