#pragma once
// Which file a document was read from: the file's identity as the format looks at it
// (`tolm::format::FileIdentity`, `look_at_file`: device, inode, size, modification and change times), with the
// path it was read under. The program keeps no identity of its own: the one the format library gives the file
// it opened is the one every look is compared with.
//
// An identity is taken for a file's bytes only once it is sure (`identidad_asentada`): a hash found the bytes
// and the file's change time lay far enough back when it was looked at that any later write gives it other
// times.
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

// How far back a file's change time must lie from the moment it is looked at for its identity to be sure: a
// file system's clock may tick by the second (ext2, many network mounts) or by two (FAT), and the system stamps
// files by a clock that may lag the one read here by a tick of its own.
inline constexpr std::chrono::seconds kMargenAsentada{3};

// The moment of a look at a file: nanoseconds since 1970 (UTC) by the system's clock, moved ahead by
// `adelantar_reloj`.
std::int64_t momento_actual();

// For tests: every later `momento_actual` reads `adelanto` later than the system's clock (zero puts it back), as
// if the files looked at had been left alone that long.
void adelantar_reloj(std::chrono::nanoseconds adelanto);

// Whether the identity `visto` of a file looked at at `momento` is sure once a hash found the entry's bytes in
// that very file: any write after the look gives the file other times. The change time tells it: every write
// moves it (to the time of the write, by a clock within a tick of this one), setting a file's times moves it
// too, and no program sets it; so one lying at least kMargenAsentada before `momento` can only move away. The
// modification time, which programs set (an archive unpacked, a copy that keeps its times, a camera whose
// clock ran ahead), says nothing when it lies far from the look, before or ahead: a later write stamps it with
// the time of the write, not with that one. Only a modification time within kMargenAsentada of `momento`,
// either side, leaves the identity unsure: a file system whose change time does not follow writes (one that
// gives a creation time, or none, in its place) tells a write of this very tick by it alone. Where a file
// system keeps one time for both (FAT on recent kernels: the modification time, in two-second ticks, which
// programs set), a modification time ahead of the clock is a change time ahead of it too, and such a file stays
// unsure. A file whose identity is not sure may be written again within the same tick of its file system's
// clock, unseen: it is not kept, and the file is hashed again at its next opening (at the first use of an open
// document once it is sure).
bool identidad_asentada(const tolm::format::FileIdentity& visto, std::int64_t momento);

// What one look at the path of a document read from the file `leido` finds there: that file as it was read;
// nothing that can be looked at any more (the file deleted, its folder gone or out of reach); or another file
// (the file rewritten, another renamed over it).
enum class Mirada { igual, sin_fichero, otro };
Mirada mirar_fichero_leido(const IdentidadLector& leido);

// Who keeps a document open: the reader (the cache of open documents, and all that reads through it), or
// library searches (the documents they keep from one search to the next).
enum class AbiertoPara { leer, buscar };

// Whether a document read from a file, kept open `para`, may go on being read after a look that found `mirada`:
// the file as it was read, always; another file, never. A file that is gone is the one rule of deleted files:
// a document open in the reader goes on reading what it read (from the file it holds open, or its image), as
// the reader goes on showing it; a document only library searches keep is not read any more, so that a search
// shows no hit of a document the reader cannot open, and answers for it what every road answers (nothing at
// its path).
bool sigue_leyendose(Mirada mirada, AbiertoPara para);
// The same after one look at the file now.
bool sigue_leyendose(const IdentidadLector& leido, AbiertoPara para);

// True when the file at `ruta` (links followed) still has `identidad`.
bool sigue_igual(const std::filesystem::path& ruta, const tolm::format::FileIdentity& identidad);

}  // namespace nerith
