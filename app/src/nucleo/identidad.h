#pragma once
// Which file a document was read from: the file's identity as the format looks at it
// (`tolm::format::FileIdentity`, `look_at_file`: device, inode, size, modification and change times), with the
// path it was read under. The program keeps no identity of its own: the one the format library gives the file
// it opened is the one every look is compared with.
//
// An identity is taken for a file's bytes only once it is sure (`identidad_asentada`): a hash found the bytes
// and the file's times lay far enough back when it was looked at that any later write gives it other times.
//
// Thread-safety: values and pure functions of the file system and the clock.
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "tolm/format/document_file.h"

namespace nerith {

// Which file a document was opened from: its identity and its path, and whether that identity was sure then.
struct IdentidadLector {
  tolm::format::FileIdentity fichero;
  std::filesystem::path ruta;
  bool asentada = false;

  friend bool operator==(const IdentidadLector&, const IdentidadLector&) = default;
};

// How far back a file's modification and change times must lie from the moment it is looked at for its identity
// to be sure: a file system's clock may tick by the second (ext2, many network mounts) or by two (FAT), and the
// system stamps files by a clock that may lag the one read here by a tick of its own.
inline constexpr std::chrono::seconds kMargenAsentada{3};

// The moment of a look at a file: nanoseconds since 1970 (UTC) by the system's clock, moved ahead by
// `adelantar_reloj`.
std::int64_t momento_actual();

// For tests: every later `momento_actual` reads `adelanto` later than the system's clock (zero puts it back), as
// if the files looked at had been left alone that long.
void adelantar_reloj(std::chrono::nanoseconds adelanto);

// Whether the identity `visto` of a file looked at at `momento` is sure once a hash found the entry's bytes in
// that very file: its modification and change times lie at least kMargenAsentada before `momento`, so that any
// write after the look gives it other times. A file whose times are more recent (or ahead of the clock) may be
// written again within the same tick of its file system's clock, unseen: its identity is not kept, and the file
// is hashed again at its next opening (at the first use of an open document once its times lie that far back).
bool identidad_asentada(const tolm::format::FileIdentity& visto, std::int64_t momento);

// Whether a document read from the file `leido` may go on being read: the file at its path has the identity it
// was read under, or nothing can be looked at there any more (the file deleted, its folder gone or out of
// reach: the document goes on reading what it read, from the file it holds open or its image). Any other file
// there (the file rewritten, another renamed over it) is not. The one rule of every document kept open, in the
// cache of open documents and for library searches alike. One look.
bool sigue_leyendose(const IdentidadLector& leido);

// True when the file at `ruta` (links followed) still has `identidad`.
bool sigue_igual(const std::filesystem::path& ruta, const tolm::format::FileIdentity& identidad);

}  // namespace nerith
