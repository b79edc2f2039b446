#include "tolm/format/path_limit.h"

#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "file_layer.h"
#include "full_name.h"

namespace tolm::format {

namespace {

// The bytes SQLite adds to a database's full name to name its journal: "-journal".
constexpr std::size_t journal_suffix = 8;

// The full name of `path`, links resolved: as the file layer makes it when it can (a name of at most its
// longest), else as the system resolves it, the same way without the layer's limit. Fails with the system's
// error number: ENAMETOOLONG for a name longer than the system resolves at all.
std::expected<std::string, int> resolve(const std::filesystem::path& path) {
  if (sqlite3_vfs* vfs = default_file_layer(); vfs != nullptr) {
    std::string full(static_cast<std::size_t>(vfs->mxPathname) + 1, '\0');
    const int rc = vfs->xFullPathname(vfs, path.c_str(), static_cast<int>(full.size()), full.data());
    if (rc == SQLITE_OK || rc == SQLITE_OK_SYMLINK) {
      full.resize(std::char_traits<char>::length(full.c_str()));
      return full;
    }
  }
  errno = 0;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno != 0 ? errno : EIO);
  std::string full(resolved);
  std::free(resolved);
  return full;
}

// The refusal of `path`, whose full name is `length` bytes long; a `length` of none is past what the system
// resolves at all (PATH_MAX).
FormatError too_long(const std::filesystem::path& path, std::optional<std::size_t> length) {
  const std::string bytes = length ? fmt::format("{} bytes", *length) : fmt::format("more than {} bytes", PATH_MAX - 1);
  const std::size_t limit = document_path_limit();
  return FormatError::path_too_long(
      fmt::format("{} is too long a path for SQLite's file layer: {} with its links resolved, where it takes at most {}",
                  path.string(), bytes, limit),
      limit);
}

}  // namespace

std::size_t document_path_limit() {
  const sqlite3_vfs* vfs = default_file_layer();
  const int longest = vfs != nullptr ? vfs->mxPathname : 512;
  return static_cast<std::size_t>(longest) - journal_suffix;
}

FormatError document_path_too_long(const std::filesystem::path& path, std::size_t length) {
  return too_long(path, length);
}

Result<std::string> document_full_name(const std::filesystem::path& path) {
  auto full = resolve(path);
  if (!full) {
    if (full.error() == ENAMETOOLONG) return fail(too_long(path, std::nullopt));
    return fail(FormatError::io(full.error()));
  }
  if (full->size() > document_path_limit()) return fail(too_long(path, full->size()));
  return std::move(*full);
}

Result<FullName> full_name_in(const std::filesystem::path& folder, std::size_t name_length) {
  auto full = resolve(folder);
  if (!full) return fail(FormatError::io(full.error()));
  // The root's full name ends in its own "/".
  const std::size_t length = full->size() + (full->ends_with('/') ? 0 : 1) + name_length;
  return FullName{std::filesystem::path(std::move(*full)), length, length <= document_path_limit()};
}

}  // namespace tolm::format
