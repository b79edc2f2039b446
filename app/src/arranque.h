#pragma once
// The program: the window shell with the application's commands, document resources and shared state.
#include <memory>

#include "nucleo/estado.h"
#include "ventana/esquema_tolm.h"

namespace nerith {

// Runs the program: records the start instant, builds and runs the window shell, and, once the window has
// closed, removes the inflated images it made (`cerrar_imagenes`) and ends the process at once with the
// shell's status, running no exit handler or static destructor (command bodies and resource threads may
// still be running). Never returns.
[[noreturn]] void arrancar(int argc, char** argv);

// The answers of the `tolm` scheme: the shell's transport over the blobs of the library's documents, read
// through the shared state's cache of open documents.
ServidorRecursos servidor_recursos(std::shared_ptr<Estado> estado);

}  // namespace nerith
