#pragma once
// Importing a document into the library: the file is identified by the SHA-256 of its bytes, checked to be a
// readable TOLM document, kept where it is or stored as a copy in the data directory, described by an
// `Entrada` made from its metadata, and put at the front of the library, which is saved. Each import answers
// a `ResultadoImportacion`, so a batch reports per file.
//
// Thread-safety: `importar_documento` may run on any number of threads at once; it takes the library's lock
// twice, briefly (the repeat check, then the insertion and save), and hashes, copies, opens and reads the
// file with no lock held. The other functions share no state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "nucleo/biblioteca.h"
#include "nucleo/estado.h"
#include "nucleo/identidad.h"
#include "tolm/format/error.h"
#include "tolm/format/reader.h"

namespace nerith {

// The outcome of importing one file.
struct ResultadoImportacion {
  std::string nombre;               // the name the caller gave, always
  bool ok = false;                  // a new entry, or one already in the library
  std::optional<Entrada> entrada;   // with `ok`: a copy of the new or the existing entry
  bool repetido = false;            // the file was already in the library (then `ok` too)
  std::optional<std::string> error; // without `ok`: the failure's text
  std::optional<std::string> codigo; // without `ok`, the failure's code (fallo.h): the validation code of
                                     // the format's refusal of the file as it opened it (`fallo_de_rechazo`:
                                     // "E002", "E020", …), else the condition's ("no_encontrado", …)
  Parametros parametros = {};        // without `ok`, the failure's parameters: what it concerns ("ruta"), and
                                     // for a data directory too deep for the file, "lugar" "datos"
};

// How many bytes a thumbnail blob may hold to be put inline into the library.
inline constexpr std::uint64_t kMiniaturaMax = 96'000;

// The 64-digit lowercase hexadecimal SHA-256 of the file's bytes as stored (a gzip-wrapped file is hashed
// compressed), read once in blocks of 1 MiB; or the text of the error of opening or reading it ("No such
// file or directory (os error 2)"). What is not a regular file once links are followed is refused before
// it is read, and without waiting: "I/O error: {path} is not a regular file" (code `codigo::no_es_fichero`;
// a folder: "Is a directory (os error 21)", `codigo::es_carpeta`). The file is read as the format reads a
// document file, which never drops the locks a reader of the process holds on it.
std::expected<std::string, Fallo> sha256_fichero(const std::filesystem::path& ruta);

// What hashing a file found: its SHA-256 as `sha256_fichero` answers it, its size in bytes, and the file read,
// as the reading held it (none when its name no longer led to that file once it was read whole).
struct ResumenFichero {
  std::string sha256;
  std::uint64_t bytes = 0;
  std::optional<tolm::format::FileIdentity> fichero;
};
std::expected<ResumenFichero, Fallo> resumir_fichero(const std::filesystem::path& ruta);

// The library entry of an open document: `titulo`, `autores` and `anio` from its CSL-JSON metadata with the
// documents row as fallback, `espacios` from its spaces, `miniatura` from its first unit's thumbnail (or
// image) when that is a stored blob of at most kMiniaturaMax bytes, and the rest from the arguments, the
// record and the reader. `anadido`, `abierto` and `ultimaUnidad` come from `previa` when given (a new file
// replacing an entry), else `anadido` is now. Fails with the format error of reading the documents row or
// the spaces; a thumbnail that cannot be made is just left out.
tolm::format::Result<Entrada> metadatos_csl(std::string id, std::string nombre, const tolm::format::Reader& lector,
                                            std::uint64_t bytes, std::optional<std::string> ruta,
                                            const Entrada* previa);

// The refusal of documents handed over as bytes, which the library stores as copies in <raiz>/ficheros under
// "<id>.tolm" (64 hexadecimal digits), when the data directory lies so deep that no road could open such a copy
// (`carpeta_de_datos_honda`): `codigo::ruta_demasiado_larga` with "ruta" the folder of copies and "lugar" "datos"
// (the data directory is the cause, not a document). None when a copy fits, or when the folder cannot be
// resolved (storing the copy then fails as it will). Documents kept in place are no matter of it.
std::optional<Fallo> copias_fuera_de_alcance(const std::filesystem::path& raiz);

// Imports the file at `ruta` under the name `nombre`. Never fails as a whole: every failure is in the result,
// as display text (an I/O error's "… (os error N)", or the format error's message).
// - A file whose hash is already an entry's id answers that entry, `repetido`; nothing changes. The check is
//   made again under the hold that inserts, so two overlapping imports of one file make one entry. But when
//   that entry is kept in place and its own file is lost (nothing at its path, or a file there that does not
//   hold its bytes: the document was moved elsewhere), a file imported from another path (without `copia`)
//   takes its place: the entry moves there (its `ruta`, `nombre` and identity; its id, place in the library,
//   dates and reading position kept; its notes are those beside the new file), still answered `repetido`,
//   and what was open of it is let go of. A failed save of the library leaves it as it was and is answered.
// - A file that another program holds to write or holds a lease on, whose write-ahead log holds changes not in
//   it yet, or whose write another program left cut short, is refused as opening it refuses it
//   (`documento_en_uso`, `en_uso_por_otro`, `escritura_interrumpida`), also when its bytes are an entry's and when it is copied: the bytes hashed may
//   not be the document. A file kept in place whose bytes are an entry's is opened as every road opens it
//   before it is answered as that entry, and refused alike by anything that keeps it from being read
//   (something that is no file where its journal goes, a path too long, for a gzip-wrapped one a data
//   directory too deep for its image: `imagenes_fuera_de_alcance`...).
// - With `copia`, a data directory that lies too deep for the copy (`copias_fuera_de_alcance`) refuses it at
//   once, storing nothing. Otherwise the file is read once, hashed and copied at the same time into <raiz>/ficheros, where the
//   copy becomes "<id>.tolm" only when the entry is inserted: a repeated or refused file leaves no copy. The
//   copy is noted before it is placed (nucleo/diario.h), so that a crash before the library names it
//   leaves it to be put back into the library at the next start. The entry then has no `ruta`. Without `copia`, `ruta` is the file's canonical path (the path as given when it
//   cannot be resolved).
// - What is not a regular file (a named pipe, a device, a socket) is refused before it is read, as
//   `sha256_fichero` refuses it; nothing waits on it.
// - A file that is not a readable TOLM document of a supported generation answers the format's message,
//   with `codigo` when the format refused the file as it opened it. The document is read for its record, its
//   spaces and its first unit's thumbnail, and as its first opening will read it (every unit row, then
//   `leer_resumen_apertura`), at what reading those rows costs SQLite and holding none of them: a document
//   whose bytes that reading finds incomplete or damaged, or holding a row no SQLite writer leaves (a NULL
//   where its schema allows none), is refused as such (`codigo::documento_danado`), storing nothing, rather
//   than kept as an entry that never opens; a row its maker wrote wrong is left to the roads that read it
//   (`documento_ilegible`). The summary read is kept for the entry's first opening
//   (`guardar_resumen_importado`). A failure of the system answers its text with the code of its condition (a
//   missing file "no_encontrado", a full disk "sin_espacio", …).
// - The new entry goes first in the library, which is saved; when the save fails its text is answered and
//   the library is left as it was: no entry added or changed, no stored copy left.
// - A file kept in place whose path an entry already holds (its `ruta`), but with other bytes, updates
//   that entry where it stands instead (`sustituir_entrada`: new id and description, its `anadido`,
//   `abierto` and `ultimaUnidad` kept, an annotation file kept under the old id in the data directory moved
//   to the new one, never over a file, or the import fails with the reason and its code; a failed save
//   undoes it), and the old id's open document is closed. The file has been rewritten since it was imported.
// - A file kept in place that changes while it is imported (the file hashed, or the file described, is not
//   the one looked at first) is refused as changed (`fallo_fichero_cambiado`); the entry keeps the identity of
//   the file imported (`Entrada::fichero`), the file every road then reads it from without hashing it, only
//   when it is sure (`identidad_asentada`); a file whose times are that recent, and a copy just stored, keep
//   none and are hashed at their next use.
// The time taken is recorded as "importar" with `nombre` as detail in every case.
ResultadoImportacion importar_documento(Estado& estado, const std::filesystem::path& ruta, std::string nombre,
                                        bool copia);

}  // namespace nerith
