#pragma once
// The window shell: builds the window, its bridge and schemes, and runs the main loop. It knows nothing of
// documents: the program hands it a command table, a resource server and a set-up hook.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json_puente.h"
#include "ventana/esquema_tolm.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

struct Ventana;

// Sends the page the event `evento` with the JSON value `carga`: each of the page's listeners of that name
// gets it (the bridge's `escuchar`); with none, it is lost. Main thread only.
using EmitirEvento = std::function<void(std::string_view evento, const json::Valor& carga)>;

// What a program puts into the window shell.
struct OpcionesShell {
  TablaComandos comandos;     // the commands the page may invoke
  ServidorRecursos recursos;  // the answers of the `tolm` scheme
  // The set-up hook: runs once, on the main thread, once the toolkit is up and the window exists, and
  // before the bridge or the `tolm` scheme serve anything; it may add commands and set the resource
  // server. A failure stops the program with its text, told on standard error and in a message window
  // ("Nerith TOLM: no se pudo empezar") that the program waits on until it is closed; in window test mode
  // (TOLM_PRUEBA_VENTANA) on standard error alone, the program ending at once. May be empty.
  std::function<std::expected<void, std::string>(TablaComandos& comandos, ServidorRecursos& recursos)> preparar;
  // Called once the window, its bridge and its schemes exist, before the page loads; may be empty.
  std::function<void(const Ventana&)> antes_de_cargar;
  // Called once on the main thread when the window has been shown and the page is loading: work that must
  // not hold up the window starts here (on threads of its own). May be empty.
  std::function<void()> al_mostrar{};
  // The program's unique name on the session bus (a valid bus name), or empty: then every launch runs on
  // its own. With a name, a launch that finds a copy of the program running under it on its session bus
  // hands that copy its `argumentos` and returns 0 at once, having built and written nothing; the running
  // copy brings its window to the front and gives them to `recibir_rutas`. Without a session bus every
  // launch runs on its own.
  std::string nombre_unico{};
  // The process's arguments, its own path first: what a launch hands over to the running copy.
  std::vector<std::string> argumentos{};
  // What the running copy does with what a later launch handed over: that launch's arguments after its own
  // path, in order, each made an absolute path against that launch's working folder (a "file:" address
  // becomes its path). Called on the main thread once the set-up hook has run and the page is loading, with
  // the function that sends the page an event. May be empty.
  std::function<void(std::vector<std::string> rutas, const EmitirEvento& emitir)> recibir_rutas{};
};

// Builds the window shell with `opciones` and runs it until the window closes; returns the process's exit
// status. The process's arguments are not the toolkit's: the shell reads none, and only hands them over. A
// shell that cannot be built or a failed set-up hook stops the program with "no se pudo construir el Nerith
// TOLM" and the cause on standard error (a failed set-up hook also in a message window, outside window test
// mode), and returns a failure status.
int ejecutar_shell(OpcionesShell opciones);

}  // namespace nerith
