/*
 * Reads the embedding spaces stored in a file, looks them up, compares them and makes new ones for
 * text. A single field list drives both row decoding and JSON output. Reads go to the table each
 * time, except in search_spaces, which keeps its list on the reader.
 */
#include "tolm/format/space.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "reader_impl.h"
#include "record_fields.h"
#include "table.h"

namespace tolm::format {

namespace {

// The fields of a Space row and of its JSON form, in order.
const auto space_fields = std::tuple(
    field("id", &Space::id),
    field("provider", &Space::provider),
    field("model", &Space::model),
    field("version", &Space::version),
    field("dims", &Space::dims),
    field("dtype", &Space::dtype, /*only_when_present=*/true),  // files without the column keep the default
    field("normalized", &Space::normalized),
    field("truncated_from", &Space::truncated_from),
    field("modalities", &Space::modalities),
    field("task_prefixes", &Space::task_prefixes),
    field("created", &Space::created));

}  // namespace

Json to_json(const Space& space) { return record_to_json(space, space_fields); }

namespace {

Decoded<Space> decode_space(Json& row) { return decode_record(row, space_fields); }

// An absent value equals only another absent one, so a stored JSON null differs from no value.
bool same_optional_json(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!a || !b) return !a && !b;
  return json_equal(*a, *b);
}

}  // namespace

Result<std::vector<Space>> read_spaces(const Reader& reader) {
  return read_records<Space>(reader, spaces_table, std::nullopt, "id", "space", decode_space);
}

// The first successful read is kept and later calls return copies of it, so they do not see rows
// written since. A failed read is not kept, and the next call tries again.
Result<std::vector<Space>> search_spaces(const Reader& reader) {
  std::optional<std::vector<Space>>& kept = reader.impl().search_spaces;
  if (!kept) {
    auto spaces = read_spaces(reader);
    if (!spaces) return spaces;
    kept = std::move(*spaces);
  }
  return *kept;
}

// Reads the table afresh rather than using the list kept for searches. An unknown id gives an
// empty optional, not an error.
Result<std::optional<Space>> find_space(const Reader& reader, std::string_view id) {
  auto spaces = read_spaces(reader);
  if (!spaces) return std::unexpected(std::move(spaces.error()));
  for (Space& space : *spaces) {
    if (space.id == id) return std::optional<Space>(std::move(space));
  }
  return std::optional<Space>();
}

// The id, dtype, modalities and creation time are left out, so spaces that differ only in those
// count as the same.
bool same_space(const Space& a, const Space& b) {
  return a.provider == b.provider && a.model == b.model && a.version == b.version && a.dims == b.dims &&
         a.normalized == b.normalized && a.truncated_from == b.truncated_from &&
         same_optional_json(a.task_prefixes, b.task_prefixes);
}

// Model "m" with 384 dimensions gets the id "m@384"; the provider is not part of it, so two
// providers of one model share an id. Dimensions above the signed 64-bit maximum are clamped in
// `dims`, while the id shows the number as passed.
Space new_text_space(std::string_view provider, std::string_view model, std::uint64_t dims) {
  constexpr auto max_dims = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  Space space;
  space.id = fmt::format("{}@{}", model, dims);
  space.provider = provider;
  space.model = model;
  space.dims = static_cast<std::int64_t>(std::min(dims, max_dims));
  space.dtype = "f32";
  space.normalized = true;
  space.modalities = Json::array({"text"});
  return space;
}

}  // namespace tolm::format
