#pragma once
// The failures of the document format and of the inference package as the application carries them: their
// display text unchanged, with the code of their kind (see fallo.h).
//
// Thread-safe (values only).
#include "fallo.h"
#include "tolm/format/error.h"
#include "tolm/infer/error.h"

namespace nerith {

// A failure of the format while reading or writing a document that is open: an I/O error's condition
// (`codigo_de_errno`, `codigo::entrada_salida` when the system's number is not known), `demasiado_grande`,
// `documento_en_uso` when another program holds the file while it writes it, else `documento_ilegible` with
// the kind's name as "tipo".
Fallo fallo_de_formato(const tolm::format::FormatError& error, Parametros parametros = {});

// The format's refusal of a file as it opens it: an I/O error's condition or `documento_en_uso` as above, else
// the validator's opening code ("E002" for a file that is not a TOLM database, "E020" for one with triggers or
// views...).
Fallo fallo_de_rechazo(const tolm::format::FormatError& error, Parametros parametros = {});

// A failure of the inference package: the code of its kind; "modelo" for a model the catalogue lacks or
// that is not downloaded, "fichero" for a digest that does not match.
Fallo fallo_de_inferencia(const tolm::infer::InferError& error, Parametros parametros = {});

}  // namespace nerith
