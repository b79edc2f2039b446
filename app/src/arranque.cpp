#include "arranque.h"

#include "ventana/esquema_tolm.h"
#include "ventana/shell.h"

namespace nerith {

int arrancar(int argc, char** argv) {
  inicio_proceso();
  // The application's commands and the resolver that reads document blobs join here with the application
  // core; until then every resource is answered as not there.
  return ejecutar_shell(argc, argv,
                        {.comandos = {},
                         .recursos = [](const PeticionRecurso& p) { return servir_recurso(p, nullptr); },
                         .antes_de_cargar = {}});
}

}  // namespace nerith
