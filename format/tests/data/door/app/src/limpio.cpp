#pragma once
// SELECT and PRAGMA in a comment are words, not SQL; so is select id from units.
#include "tolm/format/error.h"
const char* texto = "Selecciona un documento para ACTUALIZAR o SELECTED";
const char* ingles = "Select a model from the list, then update the settings";
