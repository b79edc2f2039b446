#include "utf8.h"

#include <cstdint>

namespace tolm::infer {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Range {
  std::uint8_t low;
  std::uint8_t high;
};

}  // namespace

Utf8Step utf8_step(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes.front());
  if (lead < 0x80) return {Utf8Step::Kind::Valid, 1};

  // The ranges of the second byte depend on the lead byte (they exclude overlong forms, surrogates and
  // values above U+10FFFF); every later byte is 80..BF.
  std::size_t need = 0;
  Range second{0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) second = {0xA0, 0xBF};
    if (lead == 0xED) second = {0x80, 0x9F};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) second = {0x90, 0xBF};
    if (lead == 0xF4) second = {0x80, 0x8F};
  } else {
    return {Utf8Step::Kind::Invalid, 1};
  }

  for (std::size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return {Utf8Step::Kind::Incomplete, bytes.size()};
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    const Range r = i == 1 ? second : Range{0x80, 0xBF};
    if (b < r.low || b > r.high) return {Utf8Step::Kind::Invalid, i};
  }
  return {Utf8Step::Kind::Valid, need};
}

bool utf8_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (step.kind != Utf8Step::Kind::Valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (step.kind == Utf8Step::Kind::Valid) {
      text.append(bytes.substr(0, step.length));
    } else {
      text.append(kReplacement);
    }
    bytes.remove_prefix(step.length);
  }
  return text;
}

}  // namespace tolm::infer
