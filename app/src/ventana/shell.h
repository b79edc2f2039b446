#pragma once
// The window shell: builds the window, its bridge and schemes, and runs the main loop. It knows nothing of
// documents: the program hands it a command table, a resource server and a set-up hook.
#include <expected>
#include <functional>
#include <string>

#include "ventana/esquema_tolm.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

struct Ventana;

// What a program puts into the window shell.
struct OpcionesShell {
  TablaComandos comandos;     // the commands the page may invoke
  ServidorRecursos recursos;  // the answers of the `tolm` scheme
  // The set-up hook: runs once, on the main thread, once the toolkit is up and the window exists, and
  // before the bridge or the `tolm` scheme serve anything; it may add commands and set the resource
  // server. A failure stops the program with its text. May be empty.
  std::function<std::expected<void, std::string>(TablaComandos& comandos, ServidorRecursos& recursos)> preparar;
  // Called once the window, its bridge and its schemes exist, before the page loads; may be empty.
  std::function<void(const Ventana&)> antes_de_cargar;
};

// Builds the window shell with `opciones` and runs it until the window closes; returns the process's exit
// status. The process's arguments are not the toolkit's: the shell reads none. A shell that cannot be built
// or a failed set-up hook stops the program with "no se pudo construir el Nerith TOLM" and the cause on
// standard error, and returns a failure status.
int ejecutar_shell(OpcionesShell opciones);

}  // namespace nerith
