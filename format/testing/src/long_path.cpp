#include "tolm/format/testing/long_path.h"

#include <algorithm>
#include <string>

namespace tolm::format::testing {

std::filesystem::path path_of_length(const std::filesystem::path& folder, std::size_t length,
                                     std::string_view ending) {
  constexpr std::size_t longest_folder = 200;
  constexpr std::size_t shortest_name = 10;  // room for the name's last folder to be cut short
  std::filesystem::path path = folder;
  std::size_t used = folder.native().size();
  // Folders while the rest (a "/" and a name) would pass what one name may hold.
  while (length - used - 1 > longest_folder + shortest_name) {
    const std::size_t name = std::min(longest_folder, length - used - 1 - 1 - shortest_name);
    path /= std::string(name, 'd');
    std::filesystem::create_directory(path);
    used += 1 + name;
  }
  const std::size_t name = length - used - 1;
  return path / (std::string(name - std::min(name, ending.size()), 'f') + std::string(ending));
}

}  // namespace tolm::format::testing
