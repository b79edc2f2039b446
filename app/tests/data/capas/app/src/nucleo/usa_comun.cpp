#include "comun/puente_comun.h"
