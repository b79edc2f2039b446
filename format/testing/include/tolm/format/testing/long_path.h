#pragma once
// Paths of a given length, for tests of what a path too long for a layer does (the target
// `tolm_format_testing`).

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tolm::format::testing {

// A path of exactly `length` bytes inside `folder` (a path without links, shorter by at least 16 bytes than
// `length`), whose name ends in `ending`; the folders it passes through are made (names of at most 200 bytes),
// the file is not. Throws `std::filesystem::filesystem_error` when a folder cannot be made.
std::filesystem::path path_of_length(const std::filesystem::path& folder, std::size_t length,
                                     std::string_view ending);

}  // namespace tolm::format::testing
