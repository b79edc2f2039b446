#include "nucleo/estado.h"
#include "tolm/format/reader.h"
