#pragma once
#include <string_view>

namespace tolm::format {

// Version of this library, as "MAJOR.MINOR.PATCH".
std::string_view library_version();

}  // namespace tolm::format
