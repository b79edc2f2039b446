// Every layer below it, and the bridge.
#include "ventana/puente.h"
#include "ia/gemini.h"
#include "nucleo/estado.h"
#include "../nucleo/fichero.h"
#include "tolm/format/document.h"
