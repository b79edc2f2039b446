#include "tolm/format/vector.h"

#include <array>

#include <fmt/format.h>

namespace tolm::format {
namespace {

struct DtypeInfo {
  std::string_view text;
  std::size_t size;
};

// Indexed by the dtype's value.
constexpr std::array<DtypeInfo, 3> dtypes{{{"f32", 4}, {"f16", 2}, {"i8", 1}}};

struct TargetNames {
  std::string_view current;
  std::string_view legacy;
};

// Indexed by the kind's value.
constexpr std::array<TargetNames, 3> targets{{{"fragment", "fragmento"}, {"unit", "unidad"}, {"figure", "figura"}}};

}  // namespace

std::string_view vector_dtype_text(VectorDtype dtype) { return dtypes.at(static_cast<std::size_t>(dtype)).text; }

std::size_t vector_dtype_size(VectorDtype dtype) { return dtypes.at(static_cast<std::size_t>(dtype)).size; }

Result<VectorDtype> parse_vector_dtype(std::string_view text) {
  for (std::size_t i = 0; i < dtypes.size(); ++i) {
    if (dtypes[i].text == text) return static_cast<VectorDtype>(i);
  }
  return fail(FormatErrorKind::Vector, fmt::format("unknown dtype `{}`", text));
}

std::string_view target_kind_text(TargetKind kind) { return targets.at(static_cast<std::size_t>(kind)).current; }

std::string current_target_name(std::string_view text) {
  for (const TargetNames& names : targets) {
    if (names.legacy == text) return std::string(names.current);
  }
  return std::string(text);
}

}  // namespace tolm::format
