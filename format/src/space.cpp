#include "tolm/format/space.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "reader_impl.h"
#include "record_json.h"
#include "row_decoder.h"
#include "table.h"

namespace tolm::format {

Json to_json(const Space& space) {
  Json object = Json::object();
  object["id"] = space.id;
  object["provider"] = space.provider;
  object["model"] = space.model;
  object["version"] = json_or_null(space.version);
  object["dims"] = json_integer(space.dims);
  object["dtype"] = space.dtype;
  object["normalized"] = space.normalized;
  object["truncated_from"] = json_or_null(space.truncated_from);
  object["modalities"] = space.modalities;
  object["task_prefixes"] = json_or_null(space.task_prefixes);
  object["created"] = json_or_null(space.created);
  return object;
}

namespace {

Decoded<Space> decode_space(Json& row) {
  RowDecoder row_decoder(row);
  Space space;
  row_decoder.text("id", space.id);
  row_decoder.text("provider", space.provider);
  row_decoder.text("model", space.model);
  row_decoder.optional_text("version", space.version);
  row_decoder.integer("dims", space.dims);
  if (row_decoder.has("dtype")) row_decoder.text("dtype", space.dtype);
  row_decoder.lenient_bool("normalized", space.normalized);
  row_decoder.optional_integer("truncated_from", space.truncated_from);
  row_decoder.value("modalities", space.modalities);
  row_decoder.optional_value("task_prefixes", space.task_prefixes);
  row_decoder.optional_text("created", space.created);
  return decoded_record(row_decoder, std::move(space));
}

bool same_optional_json(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!a || !b) return !a && !b;
  return json_equal(*a, *b);
}

}  // namespace

Result<std::vector<Space>> read_spaces(const Reader& reader) {
  return read_records<Space>(reader, spaces_table, std::nullopt, "id", "space", decode_space);
}

Result<std::vector<Space>> search_spaces(const Reader& reader) {
  std::optional<std::vector<Space>>& kept = reader.impl().search_spaces;
  if (!kept) {
    auto spaces = read_spaces(reader);
    if (!spaces) return spaces;
    kept = std::move(*spaces);
  }
  return *kept;
}

Result<std::optional<Space>> find_space(const Reader& reader, std::string_view id) {
  auto spaces = read_spaces(reader);
  if (!spaces) return std::unexpected(std::move(spaces.error()));
  for (Space& space : *spaces) {
    if (space.id == id) return std::optional<Space>(std::move(space));
  }
  return std::optional<Space>();
}

bool same_space(const Space& a, const Space& b) {
  return a.provider == b.provider && a.model == b.model && a.version == b.version && a.dims == b.dims &&
         a.normalized == b.normalized && a.truncated_from == b.truncated_from &&
         same_optional_json(a.task_prefixes, b.task_prefixes);
}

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
