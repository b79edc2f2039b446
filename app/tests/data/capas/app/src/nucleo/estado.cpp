#include "ventana/puente.h"
#include "comandos/biblioteca.h"
#include "nucleo/estado.h"
#include "tolm/format/document.h"
