#pragma once
// Which file each library entry is read from: one rule, and one function that opens an entry's file by it, for
// every road that reads an entry's document (the cache of open documents and all that reads through it, the
// `tolm` scheme among them; library searches; validation; a copy saved elsewhere; a rewrite in place), so that
// one entry never answers another file's bytes.
//
// An entry's id is the SHA-256 of its file, and the entry keeps the identity of the file found holding its bytes
// (`Entrada::fichero`: device, inode, size, modification and change times), in the library file too, so that a
// later run knows it; but only a sure one (`identidad_asentada`): a hash found the bytes, and the file's times
// lay far enough back when it was looked at that a later write, even within one tick of a coarse file system's
// clock, gives the file other times. A road looks at the entry's path (links followed), opens what it finds
// there, and confirms that what it opened is the file it looked at, by the identity of the file the opening
// holds: another file renamed over the path in between is looked at again. A file of the entry's identity is
// read at once. Any other file (rewritten where it stands, replaced, edited while the program was not running),
// and any file of an entry that keeps no identity (of a library written before entries kept one, or whose file
// was too recent to be sure), is hashed, once however many ask at the same time, and only after it was
// opened, so that a file another program is writing is told as such, not as changed: holding the entry's bytes
// (touched, or its bytes put back), it becomes the entry's file, its identity kept once sure; holding other
// bytes, it is refused, coded `codigo::fichero_cambiado`, on every road alike, until it is imported again (which
// gives the entry the new file's id) or its old bytes come back. A file of another size than the entry's is
// refused without being hashed, and one found holding other bytes under a sure identity is remembered, so that
// it is hashed once, not on every use.
//
// Thread-safety: every function may be called from any thread at once; the state lives in `Estado`.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fallo.h"
#include "nucleo/identidad.h"
#include "tolm/format/validation_report.h"

namespace nerith {

struct Estado;

// What hashing a file found: the entry's bytes, other bytes, or a file other than the one looked at (it
// changed, or another took its name, before or while it was read).
enum class Hallazgo { suyo, ajeno, otro };

// What the process knows of one entry's file beyond the library.
struct FicheroDeEntrada {
  std::optional<tolm::format::FileIdentity> ajeno;  // the last file found at its path holding other bytes
  // The file being hashed now, and the answer to come.
  std::optional<std::pair<tolm::format::FileIdentity, std::shared_future<std::expected<Hallazgo, Fallo>>>> comprobando;
};

// By entry id.
struct FicherosDeEntradas {
  std::map<std::string, FicheroDeEntrada, std::less<>> por_id;
};

// The refusal of an entry's file that no longer holds the entry's document: `codigo::fichero_cambiado`,
// `kFicheroCambiado`, with "ruta" (the path as shown) and "id".
Fallo fallo_fichero_cambiado(const std::filesystem::path& ruta, std::string_view id);

// How a road opens the file at `ruta` for `abrir_fichero_de_entrada`: it keeps what it opened (replacing what
// an earlier call opened, when it is called again) and answers the identity of the file it opened, as its own
// hold on that file names it (none when it cannot: the path no longer led to that file), or why it could not
// open it.
using AbrirFichero =
    std::function<std::expected<std::optional<tolm::format::FileIdentity>, Fallo>(const std::filesystem::path& ruta)>;

// Opens the file of the entry `id` with `abrir`, by the rule above, and answers which file was opened: its
// path and its identity as it was looked at just before it was opened, and whether that identity is sure. A file that is not the one looked at
// once opened is looked at again, up to three times, and then refused as changed. Failures, each naming the
// entry ("id"): the look-up's (`kNoEstaEnBiblioteca`); "No encuentro el fichero: {path}" for an entry without
// a usable path or nothing at its path (`codigo::no_encontrado`), the system's text and code for any other
// failure to look at it; `abrir`'s own; `fallo_fichero_cambiado`; the system's text and code when the file
// cannot be read to be hashed.
std::expected<IdentidadLector, Fallo> abrir_fichero_de_entrada(Estado& estado, std::string_view id,
                                                               const AbrirFichero& abrir);

// The file of the entry `id` as it is now, for a caller that replaces it in place: looked at and hashed,
// whatever its identity (what is written over is the user's), and taken when it holds the entry's bytes.
// Failures as `abrir_fichero_de_entrada`'s.
std::expected<IdentidadLector, Fallo> confirmar_fichero_de_entrada(Estado& estado, std::string_view id);

// True when the file of the entry `id` is lost: nothing at its path, or something there that does not hold the
// entry's bytes (another document, a folder...), by the rule above (a file of the entry's sure identity is
// its own; any other is hashed). A file that cannot be looked at or read now (no permission, a failing disk,
// another program writing it) is not taken for lost.
bool fichero_perdido(Estado& estado, std::string_view id);

// Whether a document of the entry `id` read from the file `leido`, kept open `para`, may go on being read at a
// later use: as `sigue_leyendose` says (its file as it was; a file gone, only in the reader). While its
// identity is not sure (`asentada` false, as `leido.asentada` was), the first use once it can be sure hashes
// the file (once however many ask at the same time): holding the entry's bytes, the identity is sure from
// then on (`asentada` set) and the entry takes it, to be saved by the caller's `guardar_identidades` once its
// work is done (a library search saves once for all its documents); holding other bytes, the document is not
// to be read. Uses before then read it as it was opened (hashed then). Takes the library's lock; none may be
// held.
bool sigue_siendo_suyo(Estado& estado, std::string_view id, const IdentidadLector& leido,
                       std::atomic<bool>& asentada, AbiertoPara para);

// Saves the library when an entry's file was found under another identity since the last save, so that the
// next run does not hash it again: called once a piece of work that may have learnt identities is done (an
// opening, a library search), so that the library is written once for all it learnt. A failed save is left
// to the next one (the file would only be hashed once more). The library's lock is taken; none may be held.
void guardar_identidades(Estado& estado);

// The validation report of the entry `id`'s file, opened first as every road opens it
// (`abrir_lector_de_entrada`, nucleo/estado.h: by the rule above, and refused as the format refuses it, so that
// a file no road reads is refused alike, never reported on): refused with `fallo_fichero_cambiado` when the
// file holds other bytes than the entry's, or when it changes while it is checked. Failures: those of
// `abrir_lector_de_entrada` and `validar_fichero`'s.
std::expected<tolm::format::ValidationReport, Fallo> validar_entrada(Estado& estado, std::string_view id);

}  // namespace nerith
