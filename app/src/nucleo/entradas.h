#pragma once
// What the page changes in the library's entries besides importing them: removing a document, and where its
// reader was last; and copying a document out of the library. Each change
// holds the library's lock from the look-up through the write of its file, so the file is always written
// from a whole state; when the write fails the change stays in memory and the next write carries it.
//
// Thread-safety: every function may be called from any thread at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "fallo.h"
#include "nucleo/estado.h"

namespace nerith {

// Removes the document the user saw under `id`: the entry with that id, or the one that took a new file of
// its document since (`posicion_actual`), so that a removal that meets a re-vectorising never answers done
// while the document stays. Closes the document, drops its entry and writes the library (also when no entry
// had it), then deletes the library's own copy and its annotation file (never a file kept where the user had
// it); a crash in between leaves them to the next start (nucleo/diario.h). A failed deletion leaves the file
// unreferenced and is not reported. Failures: the write's system text (the files then stay).
std::expected<void, Fallo> quitar_documento(Estado& estado, std::string_view id);

// Sets the first entry's `ultimaUnidad` to `ord` and `abierto` to now, then writes the library (also when no
// entry has `id`). Failures: the write's system text.
std::expected<void, Fallo> recordar_posicion(Estado& estado, std::string_view id, std::int64_t ord);

// Copies the entry's document file to `destino`, a path the user chose (created or truncated, with the
// source's permission bits), with `copiar_abierto`, which refuses the document's own file. The file is first
// opened as every road opens it (`abrir_lector_de_entrada`: the rule of an entry's file and the format's
// checks), so that a file no road reads is not copied either, and is refused alike; then it is copied from the
// very file opened. One written where it stands while it is copied is refused as changed. Failures:
// `abrir_lector_de_entrada`'s (the entry not in the library, no file, another program's write in the way or
// cut short, what stands in the journal's place, an empty file, one that holds another version:
// `kFicheroCambiado`...), and those of `copiar_abierto`, with their code and the parameters "accion"
// ("guardar") and "ruta" (`destino`).
std::expected<void, Fallo> copiar_documento(Estado& estado, std::string_view id, const std::filesystem::path& destino);

}  // namespace nerith
