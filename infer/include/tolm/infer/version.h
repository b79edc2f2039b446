#pragma once
#include <string_view>

namespace tolm::infer {

// Version of this library, as "MAJOR.MINOR.PATCH".
std::string_view library_version();

}  // namespace tolm::infer
