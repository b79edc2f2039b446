/*
 * Reads sections and fragments out of a document database and turns them into JSON. One ordered
 * field list per type serves both directions, decoding a row and writing the JSON, so a field
 * added to a list takes part in both. The fragment readers that return rows share one helper and
 * differ only in the condition and ordering they hand it; errors of the read are passed up as they
 * come.
 */
#include "tolm/format/section.h"

#include <charconv>

#include "record_fields.h"
#include "table.h"

namespace tolm::format {

namespace {

// The fields of a Section row and of its JSON form, in order.
const auto section_fields = std::tuple(
    field("id", &Section::id),
    field("document", &Section::document),
    field("parent", &Section::parent),
    field("level", &Section::level),
    field("title", &Section::title),
    field("unit_from", &Section::unit_from),
    field("unit_to", &Section::unit_to),
    field("summary", &Section::summary));

// The fields of a Fragment row and of its JSON form, in order.
const auto fragment_fields = std::tuple(
    field("n", &Fragment::n),
    field("id", &Fragment::id),
    field("document", &Fragment::document),
    field("unit", &Fragment::unit),
    field("ord", &Fragment::ord),
    field("text", &Fragment::text),
    field("context", &Fragment::context),
    field("section", &Fragment::section),
    field("anchor", &Fragment::anchor),
    field("anchor_end", &Fragment::anchor_end),
    field("search_text", &Fragment::search_text));

}  // namespace

Json to_json(const Section& section) { return record_to_json(section, section_fields); }

Json to_json(const Fragment& fragment) { return record_to_json(fragment, fragment_fields); }

namespace {

Decoded<Section> decode_section(Json& row) { return decode_record(row, section_fields); }

Decoded<Fragment> decode_fragment(Json& row) { return decode_record(row, fragment_fields); }

// Without a condition the whole table is read. Callers pass an empty ordering when the order of
// the rows does not matter to them.
Result<std::vector<Fragment>> read_fragment_rows(const Reader& reader, const std::optional<SqlCondition>& condition,
                                                 std::string_view ordering) {
  return read_records<Fragment>(reader, fragments_table, condition, ordering, "fragment", decode_fragment);
}

// The numbers in decimal, joined by ",", in the order given.
std::string decimal_list(std::span<const std::int64_t> numbers) {
  std::string text;
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code needs no check. It writes no terminating NUL; the end pointer
  // marks the length.
  char digits[24];
  for (std::int64_t number : numbers) {
    if (!text.empty()) text += ',';
    auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    text.append(digits, end);
  }
  return text;
}

}  // namespace

// Sections come back ordered by id, which need not be their order in the document; parent and
// level play no part in it.
Result<std::vector<Section>> read_sections(const Reader& reader) {
  return read_records<Section>(reader, sections_table, std::nullopt, "id", "section", decode_section);
}

Result<std::vector<Fragment>> read_fragments(const Reader& reader) {
  return read_fragment_rows(reader, std::nullopt, "n");
}

// Uses the same table, ordering column and row decoder as read_fragments.
Result<std::size_t> count_fragments(const Reader& reader) {
  return count_records<Fragment>(reader, fragments_table, std::nullopt, "n", "fragment", decode_fragment,
                                 fragment_fields);
}

// The unit is bound as parameter ?1 rather than written into the statement, so quotes in it need
// no escaping. A unit that matches nothing gives an empty list, not an error.
Result<std::vector<Fragment>> read_unit_fragments(const Reader& reader, std::string_view unit) {
  SqlCondition condition{column_expr(reader, fragments_table, "unit") + " = ?1", {std::string(unit)}};
  return read_fragment_rows(reader, condition, "n");
}

// There are three outcomes to tell apart: an error when the read fails, an empty optional when no
// row has the id, and the fragment otherwise. The schema declares id unique, so no ordering is
// asked for and the first row is the answer.
Result<std::optional<Fragment>> read_fragment(const Reader& reader, std::string_view id) {
  SqlCondition condition{column_expr(reader, fragments_table, "id") + " = ?1", {std::string(id)}};
  auto fragments = read_fragment_rows(reader, condition, {});
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  if (fragments->empty()) return std::optional<Fragment>();
  return std::optional<Fragment>(std::move(fragments->front()));
}

// Numbers with no row are simply missing from the map, and repeated numbers share one entry. The
// map has no order, so a caller holding a ranking must walk its own list and look each number up.
Result<std::unordered_map<std::int64_t, Fragment>> read_fragments_by_n(const Reader& reader,
                                                                       std::span<const std::int64_t> numbers) {
  std::unordered_map<std::int64_t, Fragment> by_n;
  // An empty list is answered without touching the database.
  if (numbers.empty()) return by_n;
  // Only integers are written into the text: nothing a caller passes can change the statement.
  SqlCondition condition{column_expr(reader, fragments_table, "n") + " IN (" + decimal_list(numbers) + ")", {}};
  auto fragments = read_fragment_rows(reader, condition, {});
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  for (Fragment& fragment : *fragments) by_n.insert_or_assign(fragment.n, std::move(fragment));
  return by_n;
}

}  // namespace tolm::format
