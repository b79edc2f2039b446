#pragma once
// The kind of a file as the system names it (not installed).

#include <sys/stat.h>
#include <sys/types.h>

#include "tolm/format/error.h"

namespace tolm::format {

// The kind of file of the mode `mode` (a `stat` answer's `st_mode`); `Empty` is never answered.
inline FileKind file_kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISCHR(mode)) return FileKind::CharacterDevice;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  return FileKind::Unknown;
}

}  // namespace tolm::format
