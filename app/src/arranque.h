#pragma once
// The program: the window shell with the application's commands and document resources.

namespace nerith {

// Runs the program until its window closes; returns the process's exit status.
int arrancar(int argc, char** argv);

}  // namespace nerith
