#pragma once
// The program: the window shell with the application's commands, document resources and shared state.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "nucleo/estado.h"
#include "ventana/esquema_tolm.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

// Runs the program: records the start instant, builds and runs the window shell, and, once the window has
// closed, removes the inflated images it made (`cerrar_imagenes`) and ends the process at once with the
// shell's status, running no exit handler or static destructor (command bodies and resource threads may
// still be running). Never returns.
[[noreturn]] void arrancar(int argc, char** argv);

// The program's state over the data directory `raiz` (`preparar_estado` with the launch `argumentos`), its
// commands added to `comandos` and its `tolm` answers set in `recursos`. The stored key is not read here: it
// is left to `al_mostrar_programa`, so that a key store that is slow or never answers holds up no window.
std::expected<std::shared_ptr<Estado>, std::string> preparar_programa(const std::filesystem::path& raiz,
                                                                     std::span<const std::string> argumentos,
                                                                     TablaComandos& comandos,
                                                                     ServidorRecursos& recursos);

// What the program does once its window shows: starts reading the stored key on a thread of its own (the key
// state says the store is being checked until it answers).
void al_mostrar_programa(Estado& estado);

// The answers of the `tolm` scheme: the shell's transport over the blobs of the library's documents, read
// through the shared state's cache of open documents.
ServidorRecursos servidor_recursos(std::shared_ptr<Estado> estado);

}  // namespace nerith
