// Compiled into a library of its own, and reaches the shell through a macro, which only the compiler sees.
#define CABECERA "ventana/puente.h"
#include CABECERA
