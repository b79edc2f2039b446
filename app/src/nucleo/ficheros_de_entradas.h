#pragma once
// Which file each library entry is read from: one rule for every road that reads an entry's document (the
// cache of open documents and all that reads through it, the `tolm` scheme among them; library searches;
// validation; a copy saved elsewhere; import), so that one entry never answers two versions of its file.
//
// An entry's id is the SHA-256 of its file. The process reads an entry from the file it first finds at the
// entry's path (its identity, `IdentidadFichero`: device, inode, size, modification and change times; the
// file is not hashed then, so that opening stays as cheap as it was, unless its size is not the entry's
// `bytes`: then it is hashed as below), or from one an import has just hashed.
// A road that finds another identity there (the file rewritten where it stands, another renamed over it)
// opens it, then asks `admitir_fichero`: the file is hashed, once however many ask at the same time; with the
// entry's bytes (touched, or the same bytes put back) it becomes the entry's file, and what was opened of the
// old one is opened again; with other bytes it is refused, coded `codigo::fichero_cambiado`, on every road
// alike, until it is imported again (which gives the entry the new file's id) or its old bytes come back. A
// file found holding other bytes is remembered, so that it is hashed once, not on every use.
//
// Thread-safety: every function may be called from any thread at once; the state lives in `Estado`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fallo.h"
#include "nucleo/sustitucion.h"
#include "tolm/format/validation_report.h"

namespace nerith {

struct Estado;

// What the process knows of one entry's file.
struct FicheroDeEntrada {
  IdentidadFichero leido;                 // the file the entry is read from
  std::optional<IdentidadFichero> ajeno;  // the last file found at its path holding other bytes
  // The file being hashed now, and the answer to come.
  std::optional<std::pair<IdentidadFichero, std::shared_future<std::expected<void, Fallo>>>> comprobando;
};

// By entry id.
struct FicherosDeEntradas {
  std::map<std::string, FicheroDeEntrada, std::less<>> por_id;
};

// The refusal of an entry's file that no longer holds the entry's document: `codigo::fichero_cambiado`,
// `kFicheroCambiado`, with "ruta" (the path as shown) and "id".
Fallo fallo_fichero_cambiado(const std::filesystem::path& ruta, std::string_view id);

// Whether the entry `id`, whose file holds `bytes` bytes (its `bytes`; 0 when not known), may be read from
// its file at `ruta`, whose identity is `ahora` (looked at by the caller, just before it opens or uses the
// file): the first file seen for the entry (of its size), the one it is read from, or another holding the
// entry's bytes (hashed now; it then becomes the entry's file). Failures: the file holds other bytes
// (`fallo_fichero_cambiado`), or it cannot be read to be hashed (the system's text with its code).
std::expected<void, Fallo> admitir_fichero(Estado& estado, std::string_view id, std::uint64_t bytes,
                                           const std::filesystem::path& ruta, const IdentidadFichero& ahora);

// `admitir_fichero`'s answer when it needs no hash (the first file seen for the entry, the one it is read
// from, one found holding other bytes); none when it does. A road hashes a file only after it has opened it,
// so that a file another program is writing is told as such, not as changed.
std::optional<std::expected<void, Fallo>> fichero_conocido(Estado& estado, std::string_view id, std::uint64_t bytes,
                                                           const std::filesystem::path& ruta,
                                                           const IdentidadFichero& ahora);

// Records that the file of identity `identidad` holds the entry `id`'s bytes (an import has just hashed it):
// the entry is read from it.
void fichero_comprobado(Estado& estado, std::string_view id, const IdentidadFichero& identidad);

// The validation report of the entry `id`'s file, by the rule above: refused with `fallo_fichero_cambiado`
// when the file holds other bytes than the entry's, or when it changes while it is checked (one that cannot
// be hashed is reported on as the check found it). Failures: the look-up's (`kNoEstaEnBiblioteca`) and
// `validar_fichero`'s; an entry without a usable path is validated as a file that is not there.
std::expected<tolm::format::ValidationReport, Fallo> validar_entrada(Estado& estado, std::string_view id);

}  // namespace nerith
