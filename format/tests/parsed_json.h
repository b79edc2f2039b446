#pragma once
// Test helper: JSON values written as text in test tables.

#include <string_view>

#include <gtest/gtest.h>

#include "tolm/format/json.h"

namespace tolm::format::test_support {

// The value of a JSON text that must parse; a failure is reported and gives null.
inline Json parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

}  // namespace tolm::format::test_support
