#pragma once
// Test helper: validation issues printed readably in GoogleTest failure messages.

#include <ostream>

#include "tolm/format/validation_report.h"

namespace tolm::format {

inline void PrintTo(const Issue& issue, std::ostream* out) {
  *out << issue.code << " \"" << issue.message << "\" at \"" << issue.where << "\"";
}

}  // namespace tolm::format
