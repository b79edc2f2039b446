/*
 * Returns the library version as a view of a string literal.
 */
#include "tolm/format/version.h"

namespace tolm::format {

std::string_view library_version() { return "0.1.0"; }

}  // namespace tolm::format
