/*
 * Adds warning W103 when a fragment starts in one kind of matter and ends in another, or when just
 * one of its two end pages has a folio. The units are read once, in reading order, into a
 * `UnitList` whose indexes hold positions in that order. Each fragment with an end anchor is then
 * resolved to a start unit by id and to an end unit by place, and the two anchors are compared.
 * Fragments that cannot be resolved give no warning, and a failed statement ends the check without
 * a report.
 */
#include "continuity_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "tolm/format/canon.h"
#include "validate_cells.h"

namespace tolm::format {
namespace {

// The canonical text of an anchor without "chars" and "region": two anchors designate the same unit when
// these texts are equal.
std::string place_key(const Json& anchor) {
  if (!anchor.is_object()) return canonical_json(anchor);
  Json place = anchor;
  place.erase("chars");
  place.erase("region");
  return canonical_json(place);
}

// Falls back to "body", so an anchor that names no matter compares equal to one that says "body".
std::string matter(const Json& anchor) {
  const std::string* value = json_to_string(json_member(anchor, "matter"));
  return value != nullptr ? *value : "body";
}

// A "printed" member that is null counts the same as a missing one.
bool has_folio(const Json& anchor) {
  const Json* printed = json_find(anchor, "printed");
  return printed != nullptr && !printed->is_null();
}

// The units whose anchor cell is text that parses as JSON, in reading order; none when the statement fails.
std::optional<std::vector<UnitAnchor>> read_unit_anchors(const Connection& connection) {
  auto rows = connection.prepare("SELECT id, anchor FROM units ORDER BY ord, id");
  if (!rows) return std::nullopt;
  std::vector<UnitAnchor> units;
  auto read = rows->for_each_row([&](const Statement& row) {
    auto id = validate_cells::id(row, 0);
    auto cell = validate_cells::text(row, 1);
    if (!id || !cell) return;
    if (auto anchor = parse_json_cell(*cell)) units.push_back({std::move(*id), std::move(*anchor)});
  });
  if (!read) return std::nullopt;
  return units;
}

}  // namespace

UnitList::UnitList(std::vector<UnitAnchor> units) : units_(std::move(units)) {
  for (std::size_t i = 0; i < units_.size(); ++i) {
    // `emplace` keeps the existing entry, so with a duplicate id the first unit in reading order
    // wins.
    first_by_id_.emplace(units_[i].id, i);
    // Positions are appended in rising order, which the binary search in `find_end_unit` relies
    // on.
    positions_by_place_[place_key(units_[i].anchor)].push_back(i);
  }
}

const UnitAnchor* UnitList::find(std::string_view id) const {
  auto found = first_by_id_.find(id);
  return found == first_by_id_.end() ? nullptr : &units_[found->second];
}

std::optional<std::string> find_end_unit(const UnitList& units, std::string_view start_unit_id,
                                         const Json& end_anchor) {
  auto start = units.first_by_id_.find(start_unit_id);
  if (start == units.first_by_id_.end()) return std::nullopt;
  auto same_place = units.positions_by_place_.find(place_key(end_anchor));
  if (same_place == units.positions_by_place_.end()) return std::nullopt;
  const std::vector<std::size_t>& positions = same_place->second;
  // Takes the nearest unit of that place strictly after the start: with positions 2, 5 and 9 and a
  // start at 5 the search begins at 9, and with a start at 9 nothing is found.
  for (auto it = std::upper_bound(positions.begin(), positions.end(), start->second); it != positions.end(); ++it) {
    const UnitAnchor& candidate = units.units_[*it];
    if (candidate.id != start_unit_id) return candidate.id;
  }
  return std::nullopt;
}

bool is_page_anchor(const Json& anchor) {
  const std::string* type = json_to_string(json_member(anchor, "type"));
  return type != nullptr && *type == "page";
}

void check_matter_and_folio(const Connection& connection, ReportBuilder& report) {
  auto unit_anchors = read_unit_anchors(connection);
  if (!unit_anchors) return;
  const UnitList units(std::move(*unit_anchors));

  auto fragments = connection.prepare(
      "SELECT id, unit, anchor_end FROM fragments WHERE anchor_end IS NOT NULL ORDER BY n");
  if (!fragments) return;
  for (;;) {
    auto more = fragments->step();
    // A failed step ends the loop just as the last row does; warnings already added stay.
    if (!more || !*more) return;
    auto id = validate_cells::id(*fragments, 0);
    auto unit = validate_cells::id(*fragments, 1);
    auto cell = validate_cells::text(*fragments, 2);
    if (!id || !unit || !cell) continue;

    auto end_anchor = parse_json_cell(*cell);
    // The anchor check has reported it (E040); what follows is not examined.
    if (!end_anchor) return;
    if (!end_anchor->is_object() || units.units().empty()) continue;

    const UnitAnchor* start = units.find(*unit);
    if (start == nullptr) continue;
    auto end_id = find_end_unit(units, *unit, *end_anchor);
    if (!end_id) continue;
    // Not null, since the id was taken from this same list.
    const UnitAnchor* end = units.find(*end_id);

    // Folios are compared only between two page anchors; for other types only the matter counts.
    const bool folio_change = is_page_anchor(start->anchor) && is_page_anchor(end->anchor) &&
                              has_folio(start->anchor) != has_folio(end->anchor);
    std::string start_matter = matter(start->anchor);
    std::string end_matter = matter(end->anchor);
    if (start_matter != end_matter || folio_change) {
      report.add("W103",
                 fmt::format("fragment crosses from {} to {} matter, or between a page with a folio and one without",
                             start_matter, end_matter),
                 fmt::format("fragments/{}", *id));
    }
  }
}

}  // namespace tolm::format
