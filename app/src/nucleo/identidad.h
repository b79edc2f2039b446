#pragma once
// Which file a document was read from: the file's identity as the format looks at it
// (`tolm::format::FileIdentity`, `look_at_file`: device, inode, size, modification and change times), with the
// path it was read under. The program keeps no identity of its own: the one the format library gives the file
// it opened is the one every look is compared with.
//
// Thread-safety: values and pure functions of the file system.
#include <filesystem>

#include "tolm/format/document_file.h"

namespace nerith {

// Which file a document was opened from: its identity and its path.
struct IdentidadLector {
  tolm::format::FileIdentity fichero;
  std::filesystem::path ruta;

  friend bool operator==(const IdentidadLector&, const IdentidadLector&) = default;
};

// Whether a document read from the file `leido` may go on being read: the file at its path has the identity it
// was read under, or nothing can be looked at there any more (the file deleted, its folder gone or out of
// reach: the document goes on reading what it read, from the file it holds open or its image). Any other file
// there (the file rewritten, another renamed over it) is not. The one rule of every document kept open, in the
// cache of open documents and for library searches alike. One look.
bool sigue_leyendose(const IdentidadLector& leido);

// True when the file at `ruta` (links followed) still has `identidad`.
bool sigue_igual(const std::filesystem::path& ruta, const tolm::format::FileIdentity& identidad);

}  // namespace nerith
