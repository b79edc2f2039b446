#pragma once
// Model files placed in a models directory the way a finished download leaves them, for tests of loading by
// catalogue id.

#include <filesystem>
#include <string>

#include "tolm/infer/catalog.h"

namespace tolm::infer::testing {

// Copies `source` to <models_dir>/<id>/<path> with its verification marker, and returns the catalogue's
// file entry for it (role and path as given, its exact size and SHA-256). Throws std::runtime_error when
// the file cannot be placed.
FileEntry install_model_file(const std::filesystem::path& models_dir, const std::string& id,
                             const std::string& role, const std::string& path,
                             const std::filesystem::path& source);

}  // namespace tolm::infer::testing
