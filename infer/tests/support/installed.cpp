/*
 * Copies a model file into a models directory, hashes the copy rather than the source, and uses
 * that one digest for both the marker and the returned entry, so the two agree.
 */
#include "installed.h"

#include <fstream>
#include <stdexcept>

#include "tolm/infer/manager.h"

namespace tolm::infer::testing {

FileEntry install_model_file(const std::filesystem::path& models_dir, const std::string& id,
                             const std::string& role, const std::string& path,
                             const std::filesystem::path& source) {
  const auto target = models_dir / id / path;
  // `path` may name subfolders, and copy_file does not create them.
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  const auto digest = sha256_file(target);
  if (!digest) throw std::runtime_error(digest.error().message());
  std::ofstream(ok_marker_path(target)) << *digest << "\n";
  return FileEntry{role, path, "https://example.invalid/" + path, std::filesystem::file_size(target), *digest};
}

}  // namespace tolm::infer::testing
