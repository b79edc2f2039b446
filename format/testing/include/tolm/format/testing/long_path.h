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

// A path inside `folder` (as `path_of_length` takes it), shorter than the system takes (4,095 bytes), that leads
// through a link made in `folder` to a file whose full name, links resolved, is exactly `length` bytes long: as
// long as 8,000 bytes, past what the system resolves into one name (PATH_MAX). The folders are made (by their
// names relative to one another, as no path reaches the deepest), the file is not. Throws
// `std::filesystem::filesystem_error` when a folder or the link cannot be made.
std::filesystem::path path_through_link_of_length(const std::filesystem::path& folder, std::size_t length,
                                                  std::string_view ending);

}  // namespace tolm::format::testing
