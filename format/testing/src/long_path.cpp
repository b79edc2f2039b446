#include "tolm/format/testing/long_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace tolm::format::testing {
namespace {

// The names that make a path of `length` bytes after `used` bytes of a folder's path: folders (of at most 200
// bytes) while the rest would pass what one name may hold, then the file's name, ending in `ending`.
std::vector<std::string> names_of_length(std::size_t used, std::size_t length, std::string_view ending) {
  constexpr std::size_t longest_folder = 200;
  constexpr std::size_t shortest_name = 10;  // room for the name's last folder to be cut short
  std::vector<std::string> names;
  while (length - used - 1 > longest_folder + shortest_name) {
    const std::size_t name = std::min(longest_folder, length - used - 1 - 1 - shortest_name);
    names.emplace_back(name, 'd');
    used += 1 + name;
  }
  const std::size_t name = length - used - 1;
  names.push_back(std::string(name - std::min(name, ending.size()), 'f') + std::string(ending));
  return names;
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::system_category()));
}

}  // namespace

std::filesystem::path path_of_length(const std::filesystem::path& folder, std::size_t length,
                                     std::string_view ending) {
  std::vector<std::string> names = names_of_length(folder.native().size(), length, ending);
  std::filesystem::path path = folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    path /= names[i];
    std::filesystem::create_directory(path);
  }
  return path / names.back();
}

std::filesystem::path path_through_link_of_length(const std::filesystem::path& folder, std::size_t length,
                                                  std::string_view ending) {
  // The link leads to the deepest folder whose path the system still takes whole, well within it.
  constexpr std::size_t link_target_most = 3000;
  const std::vector<std::string> names = names_of_length(folder.native().size(), length, ending);
  int at = ::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (at < 0) fail("cannot open the folder", folder);
  std::filesystem::path target = folder;
  std::size_t linked = 0;  // how many folders the link's target passes through
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (::mkdirat(at, names[i].c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make a folder", names[i]);
    const int next = ::openat(at, names[i].c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ::close(at);
    if (next < 0) fail("cannot open a folder", names[i]);
    at = next;
    if (linked == i && target.native().size() + 1 + names[i].size() <= link_target_most) {
      target /= names[i];
      ++linked;
    }
  }
  ::close(at);
  const std::filesystem::path link = folder / ("link-" + std::to_string(length));
  std::filesystem::create_symlink(target, link);
  std::filesystem::path path = link;
  for (std::size_t i = linked; i < names.size(); ++i) path /= names[i];
  return path;
}

}  // namespace tolm::format::testing
