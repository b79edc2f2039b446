#pragma once
// The window shell: builds the window, its bridge and schemes, and runs the main loop.
#include <chrono>
#include <functional>

#include "ventana/esquema_tolm.h"
#include "ventana/tabla_comandos.h"

namespace nerith {

struct Ventana;

// The moment the program's own code began: set on first use, never changed.
std::chrono::steady_clock::time_point inicio_proceso();

// What a program puts into the window shell.
struct OpcionesShell {
  TablaComandos comandos;     // the commands the page may invoke
  ServidorRecursos recursos;  // the answers of the `tolm` scheme
  // Called once the window, its bridge and its schemes exist, before the page loads; may be empty.
  std::function<void(const Ventana&)> antes_de_cargar;
};

// Builds the window shell with `opciones` and runs it until the window closes. Returns the process's exit
// status; a shell that cannot be built stops the program with "no se pudo construir el Nerith TOLM".
int ejecutar_shell(int argc, char** argv, OpcionesShell opciones);

}  // namespace nerith
