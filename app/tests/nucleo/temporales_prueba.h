#pragma once
// The names the tests of the start-up clean-up use: those of the program's own temporary files, of every form,
// and those of a user's files that must survive it.
#include <string>

#include "nucleo/ficheros.h"

namespace nerith::prueba {

// The leads the program names its temporary files with: the fixed ones, and the targets' names (library
// files, annotation files beside a document or in the data directory, a document re-vectorised in place or
// into a new copy, any other file replaced whole), down to a name without an extension and none at all.
inline const std::string kGuiasTemporales[] = {
    std::string(kGuiaCopia), std::string(kGuiaRecibido), std::string(kGuiaSonda), std::string(kGuiaInflado),
    "biblioteca.json", "colecciones.json", "Obra.tolm", "Obra.tolma.json", "Obra.tolm.gz.tolma.json", std::string(64, 'a') + ".tolma.json",
    ".nuevo.tolm", "ajustes.toml", "notas", "", "..",
};

// Names a user may well give a file of their own, beside a document or anywhere: dates and versions, names of
// temporary files of other programs, names of earlier versions of this one, names near the mark.
inline const char* const kNombresDeUsuario[] = {
    "informe.2024-05.tolm.tmp", "datos.json.2024-01-15.tmp", "Libro.tolm.tmp", "Libro.tolm", "biblioteca.json",
    "Libro (x).123-4-9af.tolm.tmp", "Libro.123-4.tolm.tmp", "biblioteca.json.123-0-ff.tmp", "notas.x.77-1-a.tmp",
    ".importando-12-3-ab.tolm.tmp", ".import-12-3-ab.tolm", "Obra.nerith-tmp.tolm", "Obra.nerith-tmp-12-3",
    "Obra.nerith-tmp-12-3-ab.bak", "Obra.nerith-tmp-x-3-ab", "Obra.nerith-tmp-1-2-AB", "nerith-tmp-1-2-ab",
};

}  // namespace nerith::prueba
