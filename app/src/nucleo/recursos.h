#pragma once
// Reading the blobs that the `tolm` scheme serves to the page (facsimiles, thumbnails, figures, media): the
// library entry's open document is taken from the cache of open documents (opened when needed) and the blob
// is read under the document's reader lock, which is held for that read only.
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

// One blob as read for a request.
struct RecursoLeido {
  std::string tipo;         // the stored MIME type, empty when the document stores none
  std::uint64_t total = 0;  // the blob's whole size in bytes
  std::string bytes;        // the bytes `elegir` chose, or the whole blob
};

// The blob `clave` of the document `reader` (a `clave` beginning with "blob:" has that prefix dropped once,
// as a reference does), reading only the chosen bytes: none when the document has no blob of that key or
// it cannot be read (a blob larger than the reader's length limit cannot). The caller holds the reader.
std::optional<RecursoLeido> leer_blob(const tolm::format::Reader& lector, std::string_view clave,
                                      const ElegirBytes& elegir);

// The blob `clave` of the library entry `entrada`: none when the entry is not in the library, its file is
// missing or cannot be opened, or `leer_blob` finds nothing. Why it failed is not told.
std::optional<RecursoLeido> leer_recurso(Estado& estado, std::string_view entrada, std::string_view clave,
                                         const ElegirBytes& elegir);

}  // namespace nerith
