#pragma once
// Every command the page may invoke, registered into the shell's command table over one shared state.
#include <memory>

#include "nucleo/estado.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// Adds the application's commands to `tabla`; each body works on `estado`, which lives as long as the
// process.
void registrar_comandos(TablaComandos& tabla, std::shared_ptr<Estado> estado);

}  // namespace nerith
