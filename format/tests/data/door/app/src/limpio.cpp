// SELECT and PRAGMA in a comment are words, not SQL.
#include "tolm/format/error.h"
const char* texto = "Selecciona un documento para ACTUALIZAR o SELECTED";
