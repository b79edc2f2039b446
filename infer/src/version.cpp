/*
 * Reports the library version as a string literal, valid throughout the program.
 */
#include "tolm/infer/version.h"

namespace tolm::infer {

std::string_view library_version() { return "0.1.0"; }

}  // namespace tolm::infer
