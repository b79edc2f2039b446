#include "comandos/ia.h"
#include "nucleo/estado.h"
#include <webkit2/webkit2.h>
