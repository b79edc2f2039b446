#pragma once
// SELECT and PRAGMA in a comment are words, not SQL; so is select id from units.
#include "tolm/format/error.h"
const char* texto = "Selecciona un documento para ACTUALIZAR o SELECTED";
const char* ingles = "Select a model from the list, then update the settings";
const char* otra = "Select 2 files from the folder, or one as the default from the list, to replace them";
