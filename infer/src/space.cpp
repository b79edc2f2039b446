/*
 * Decides whether stored embeddings can be used together with those of the current model. The two
 * descriptions are compared field by field, and the first difference ends the comparison with a
 * readable reason. Versions come last, because they alone can differ and still give a result other
 * than incompatible. The helpers format values for these messages.
 */
#include "tolm/infer/space.h"

#include <fmt/format.h>

#include <cstddef>

namespace tolm::infer {
namespace {

// A text quoted for a message: between double quotes, with quotes, backslashes and control characters
// (C0, DEL and C1) escaped by a backslash.
std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      // Each continue here moves on to the next byte of the loop, past the checks below the
      // switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, written in UTF-8 as C2 80 to C2 9F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

// Keeps an absent value apart from an empty one: None against Some("").
std::string optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", quoted_for_message(*value)) : std::string("None");
}

std::string optional_number(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

SpaceMatch incompatible(std::string text) { return {SpaceMatch::Kind::Incompatible, std::move(text)}; }

}  // namespace

// Cuts the version at its first plus sign: "1.2+q4" gives "1.2", and a version without one is
// returned whole. The view points into the argument, which must outlive the result.
std::optional<std::string_view> version_base(const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  const std::string_view text = *version;
  return text.substr(0, text.find('+'));
}

SpaceMatch compare_spaces(const SpaceDescription& stored, const SpaceDescription& mine) {
  if (stored.provider != mine.provider || stored.model != mine.model) {
    return incompatible(fmt::format("model {}/{} differs from {}/{}", stored.provider, stored.model,
                                    mine.provider, mine.model));
  }
  if (stored.dims != mine.dims) return incompatible(fmt::format("dims {} vs {}", stored.dims, mine.dims));
  if (stored.normalized != mine.normalized) return incompatible("normalisation differs");
  if (stored.truncated_from != mine.truncated_from) {
    return incompatible(fmt::format("truncated_from {} vs {}", optional_number(stored.truncated_from),
                                    optional_number(mine.truncated_from)));
  }
  if (stored.task_prefixes != mine.task_prefixes) return incompatible("task prefixes differ");
  // Two absent versions are equal too and count as the same space.
  if (stored.version == mine.version) return {SpaceMatch::Kind::Same, {}};
  // "1.2+a" and "1.2+b" are variants, and so are "1.2" and "1.2+a". Both versions must be present,
  // as the message dereferences them; one present and one absent falls through to incompatible.
  if (stored.version && mine.version && version_base(stored.version) == version_base(mine.version)) {
    return {SpaceMatch::Kind::EngineVariant, fmt::format("same checkpoint, engine variants differ ({} vs {})",
                                                         *stored.version, *mine.version)};
  }
  return incompatible(
      fmt::format("version {} vs {}", optional_text(stored.version), optional_text(mine.version)));
}

}  // namespace tolm::infer
