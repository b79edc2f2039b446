#pragma once
// The failures of the document format and of the inference package as the application carries them: their
// display text unchanged, with the code of their kind (see fallo.h).
//
// Thread-safe (values only).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "fallo.h"
#include "tolm/format/error.h"
#include "tolm/infer/error.h"

namespace nerith {

// The code of a format failure is read from its cause (`FormatError::other_writer`, `journal_kind`,
// `file_kind`, `os_errno`), then from its kind; never from its text. First that applies:
//  - another program's write in the way: `documento_en_uso` while it writes the file,
//    `escritura_interrumpida` when it left a write of its own cut short (a journal beside the file, or a
//    write-ahead log that no program has open any more), `en_uso_por_otro` while it holds a lease on the file
//    (refused at once, that program told to let go: the file opens once it has);
//  - where the document's journal or write-ahead log goes, beside it, no file but a folder, a pipe, a socket
//    or a device: `diario_no_es_fichero`;
//  - the file: `documento_vacio` when it holds no bytes, `es_carpeta`, `no_es_fichero` (a pipe, a device, a
//    socket), `fichero_cambiado` for a symbolic link put at its name as it was opened;
//  - its path, links resolved, longer than SQLite's file layer opens: `ruta_demasiado_larga`;
//  - its bytes incomplete (cut short) or damaged (`FormatError::damaged`), a database as SQLite finds it or a
//    gzip wrapping as it inflates: `documento_danado`, however the failure came (opening the file or reading a
//    record of it);
//  - the system's error number: its condition (`codigo_de_errno`), also when SQLite met it reading the file
//    (a failure of the disk is `entrada_salida`, never a file that is not a document).

// A failure of the format while reading or writing a document that is open: the cause's code as above; else
// `entrada_salida` for an I/O failure without the system's number, `demasiado_grande`, or
// `documento_ilegible` with the kind's name as "tipo".
Fallo fallo_de_formato(const tolm::format::FormatError& error, Parametros parametros = {});

// The format's refusal of a file as it opens it: the cause's code as above; else `demasiado_grande` for a
// file too large to take (a gzip wrapping that inflates past the limit), else the validator's opening code
// ("E001" for a file that is not SQLite or gzip data, "E002" for one that is not a TOLM database, "E020" for one
// with triggers or views...).
Fallo fallo_de_rechazo(const tolm::format::FormatError& error, Parametros parametros = {});

// A failure to read a document file as bytes (to hash or copy it): the code of its condition as
// `fallo_de_rechazo` gives it (a file that is no regular file, or is not there...), with the system's own text
// when the system gave the failure ("Is a directory (os error 21)"), else the format's.
Fallo fallo_de_lectura(const tolm::format::FormatError& error, Parametros parametros = {});

// A failure of the inference package: the code of its kind; "modelo" for a model the catalogue lacks or
// that is not downloaded, "fichero" for a digest that does not match.
Fallo fallo_de_inferencia(const tolm::infer::InferError& error, Parametros parametros = {});

// The refusal of what the program keeps in `carpeta`, a folder of its data directory, under names of
// `largo_nombre` bytes, when the database layer would not open a document there: the rule every road opens a
// document by (`tolm::format::full_name_in`), so that the check made before a file is kept there and every
// later open give one verdict. `codigo::ruta_demasiado_larga` with "ruta" the folder (links resolved) and
// "lugar" "datos": the data directory lies too deep, no document is the cause. `que` names what is kept
// there, in the text for logs. None when it fits, or when the folder cannot be resolved (making the file there
// then says why).
std::optional<Fallo> carpeta_de_datos_honda(const std::filesystem::path& carpeta, std::size_t largo_nombre,
                                            std::string_view que);

}  // namespace nerith
