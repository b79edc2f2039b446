/*
 * Fills the shell's command table by passing the same table and shared state through one
 * registration function per command group. `estado` is passed on without being moved, because each
 * following call still needs it.
 */
#include "comandos/registro.h"

#include "comandos/anotaciones.h"
#include "comandos/biblioteca.h"
#include "comandos/busqueda.h"
#include "comandos/citas.h"
#include "comandos/clave.h"
#include "comandos/ia.h"
#include "comandos/lectura.h"
#include "comandos/modelos.h"
#include "comandos/revectorizar.h"

namespace nerith {

void registrar_comandos(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  registrar_biblioteca(tabla, estado);
  registrar_lectura(tabla, estado);
  registrar_citas(tabla, estado);
  registrar_busqueda(tabla, estado);
  registrar_modelos(tabla, estado);
  registrar_clave(tabla, estado);
  registrar_anotaciones(tabla, estado);
  registrar_ia(tabla, estado);
  registrar_revectorizar(tabla, estado);
}

}  // namespace nerith
