#include "comandos/registro.h"

namespace nerith {

void registrar_comandos(TablaComandos& tabla, std::shared_ptr<Estado> estado) {
  // Each command group adds its own commands here.
  (void)tabla;
  (void)estado;
}

}  // namespace nerith
