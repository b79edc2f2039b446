#include "tolm/format/section.h"

#include <charconv>

#include "record_json.h"
#include "row_decoder.h"
#include "table.h"

namespace tolm::format {

Json to_json(const Section& section) {
  Json object = Json::object();
  object["id"] = section.id;
  object["document"] = section.document;
  object["parent"] = json_or_null(section.parent);
  object["level"] = json_integer(section.level);
  object["title"] = section.title;
  object["unit_from"] = section.unit_from;
  object["unit_to"] = json_or_null(section.unit_to);
  object["summary"] = json_or_null(section.summary);
  return object;
}

Json to_json(const Fragment& fragment) {
  Json object = Json::object();
  object["n"] = json_integer(fragment.n);
  object["id"] = fragment.id;
  object["document"] = fragment.document;
  object["unit"] = fragment.unit;
  object["ord"] = json_integer(fragment.ord);
  object["text"] = fragment.text;
  object["context"] = fragment.context;
  object["section"] = json_or_null(fragment.section);
  object["anchor"] = fragment.anchor;
  object["anchor_end"] = json_or_null(fragment.anchor_end);
  object["search_text"] = json_or_null(fragment.search_text);
  return object;
}

namespace {

Decoded<Section> decode_section(Json& row) {
  RowDecoder row_decoder(row);
  Section section;
  row_decoder.text("id", section.id);
  row_decoder.text("document", section.document);
  row_decoder.optional_text("parent", section.parent);
  row_decoder.integer("level", section.level);
  row_decoder.text("title", section.title);
  row_decoder.text("unit_from", section.unit_from);
  row_decoder.optional_text("unit_to", section.unit_to);
  row_decoder.optional_text("summary", section.summary);
  return decoded_record(row_decoder, std::move(section));
}

Decoded<Fragment> decode_fragment(Json& row) {
  RowDecoder row_decoder(row);
  Fragment fragment;
  row_decoder.integer("n", fragment.n);
  row_decoder.text("id", fragment.id);
  row_decoder.text("document", fragment.document);
  row_decoder.text("unit", fragment.unit);
  row_decoder.integer("ord", fragment.ord);
  row_decoder.text("text", fragment.text);
  row_decoder.text("context", fragment.context);
  row_decoder.optional_value("section", fragment.section);
  row_decoder.value("anchor", fragment.anchor);
  row_decoder.optional_value("anchor_end", fragment.anchor_end);
  row_decoder.optional_text("search_text", fragment.search_text);
  return decoded_record(row_decoder, std::move(fragment));
}

Result<std::vector<Fragment>> read_fragment_rows(const Reader& reader, const std::optional<SqlCondition>& condition,
                                                 std::string_view ordering) {
  return read_records<Fragment>(reader, fragments_table, condition, ordering, "fragment", decode_fragment);
}

// The numbers in decimal, joined by ",", in the order given.
std::string decimal_list(std::span<const std::int64_t> numbers) {
  std::string text;
  char digits[24];
  for (std::int64_t number : numbers) {
    if (!text.empty()) text += ',';
    auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    text.append(digits, end);
  }
  return text;
}

}  // namespace

Result<std::vector<Section>> read_sections(const Reader& reader) {
  return read_records<Section>(reader, sections_table, std::nullopt, "id", "section", decode_section);
}

Result<std::vector<Fragment>> read_fragments(const Reader& reader) {
  return read_fragment_rows(reader, std::nullopt, "n");
}

Result<std::size_t> count_fragments(const Reader& reader) {
  return count_records<Fragment>(reader, fragments_table, std::nullopt, "n", "fragment", decode_fragment);
}

Result<std::vector<Fragment>> read_unit_fragments(const Reader& reader, std::string_view unit) {
  SqlCondition condition{column_expr(reader, fragments_table, "unit") + " = ?1", {std::string(unit)}};
  return read_fragment_rows(reader, condition, "n");
}

Result<std::optional<Fragment>> read_fragment(const Reader& reader, std::string_view id) {
  SqlCondition condition{column_expr(reader, fragments_table, "id") + " = ?1", {std::string(id)}};
  auto fragments = read_fragment_rows(reader, condition, {});
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  if (fragments->empty()) return std::optional<Fragment>();
  return std::optional<Fragment>(std::move(fragments->front()));
}

Result<std::unordered_map<std::int64_t, Fragment>> read_fragments_by_n(const Reader& reader,
                                                                       std::span<const std::int64_t> numbers) {
  std::unordered_map<std::int64_t, Fragment> by_n;
  if (numbers.empty()) return by_n;
  // Only integers are written into the text: nothing a caller passes can change the statement.
  SqlCondition condition{column_expr(reader, fragments_table, "n") + " IN (" + decimal_list(numbers) + ")", {}};
  auto fragments = read_fragment_rows(reader, condition, {});
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  for (Fragment& fragment : *fragments) by_n.insert_or_assign(fragment.n, std::move(fragment));
  return by_n;
}

}  // namespace tolm::format
