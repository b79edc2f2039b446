#include <string>
#include "nucleo/estado.h"
#include "./ventana/puente.h"
#include <gdk/gdk.h>
