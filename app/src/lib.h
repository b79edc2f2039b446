#pragma once
// Program entry and start-up.
#include <chrono>

namespace nerith {

// The moment the program's own code began: set on first use, never changed.
std::chrono::steady_clock::time_point inicio_proceso();

// Builds the window shell and runs it until the window closes. Returns the process's exit status; a shell
// that cannot be built stops the program with "no se pudo construir el Nerith TOLM".
int arrancar(int argc, char** argv);

}  // namespace nerith
