#pragma once
// Reading the blobs that the `tolm` scheme serves to the page (facsimiles, thumbnails, figures, media): the
// library entry's open document is taken from the cache of open documents (opened when needed) and the blob
// is read under the document's reader lock, which is held for that read only (a large blob: for each of its
// pieces); a read changes no more than the pages the reader caches (and, while a large blob streams, SQLite's
// map of its pages, 4 bytes a page: 300 KB for 300 MiB), so the memory the document holds is not measured
// again after it.
//
// Thread-safety: `leer_recurso` may be called from any number of threads at once; requests for one
// document take turns on its reader, requests for different documents run in parallel.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nucleo/estado.h"
#include "tolm/format/reader.h"

namespace nerith {

// Which bytes of a blob of `total` bytes to read: the inclusive range S..E (S <= E < total), or none for all
// of them. Asked once, under the reader lock, so it must be quick.
using ElegirBytes = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::uint64_t total)>;

// The most bytes of a blob read for a request at once: more are read piece by piece as they are sent.
inline constexpr std::uint64_t kTrozoRecurso = 1 << 20;

// Reads `cuantos` bytes of a blob from its byte `desde` under the document's reader lock: exactly those, or
// none when they cannot be read (bytes outside the answer, a failed read, a file changed since the answer
// began, by its header or by `fichero_sin_cambios`). Any thread but the main one.
using LeerTrozoBlob = std::function<std::optional<std::string>(std::uint64_t desde, std::size_t cuantos)>;

// One blob as read for a request.
struct RecursoLeido {
  std::string tipo;         // the stored MIME type, empty when the document stores none
  std::uint64_t total = 0;  // the blob's whole size in bytes
  std::string bytes;        // the bytes `elegir` chose, or the whole blob; with `resto`, their first piece
  // Set when more than kTrozoRecurso bytes were chosen: the rest of them, after `bytes`, are read through it.
  LeerTrozoBlob resto = nullptr;
};

// The blob `clave` of the document `reader` (a `clave` beginning with "blob:" has that prefix dropped once,
// as a reference does), reading only the chosen bytes: none when the document has no blob of that key or
// it cannot be read (a blob larger than the reader's length limit cannot). The caller holds the reader.
std::optional<RecursoLeido> leer_blob(const tolm::format::Reader& lector, std::string_view clave,
                                      const ElegirBytes& elegir);

// The blob `clave` of the library entry `entrada`: none when the entry is not in the library, its file is
// missing, cannot be opened or no longer holds the entry's document (`obtener_documento`), or `leer_blob`
// finds nothing. Why it failed is not told. Of more than
// kTrozoRecurso chosen bytes (a whole large blob, a long range) only the first kTrozoRecurso are read now,
// and `resto` reads the others, each piece under the reader lock taken anew, so that a medium of hundreds
// of megabytes is never held whole and other requests for the document take their turns in between. The
// blob stays open from the first piece to the last (`tolm::format::OpenBlob`), so that each piece goes on
// where the one before ended and the answer takes a time in proportion to its size; it holds a read
// transaction on the document's file until then: every piece is of the file as it was when the answer began,
// and another program's write to the file waits until the last piece is read or the answer is dropped (a
// piece read after the file changed all the same fails). The blob and its document stay open while `resto`
// lives, even once the cache has dropped the document.
std::optional<RecursoLeido> leer_recurso(Estado& estado, std::string_view entrada, std::string_view clave,
                                         const ElegirBytes& elegir);

}  // namespace nerith
