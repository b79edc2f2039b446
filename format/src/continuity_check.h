#pragma once
// Matter and folio continuity: a fragment that starts in one unit and ends, by its end anchor, in another
// should not cross from one part of the work to another (front matter, body, back matter: the anchor member
// "matter", "body" when it is absent or not a string), nor between a page that bears a printed folio and one
// that does not. Such a fragment gets the warning W103; this check records nothing else.
//
// A unit's anchor designates the same place as an end anchor when both agree once "chars" and "region" are
// set aside (their canonical texts without those members are equal).
//
// Thread-safety: the functions are pure, except that `check_matter_and_folio` reads the given connection,
// which its caller uses from one thread at a time.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.h"
#include "tolm/format/json.h"
#include "tolm/format/validation_report.h"

namespace tolm::format {

// A unit with a stored anchor that parses as JSON (any JSON value).
struct UnitAnchor {
  std::string id;
  Json anchor;
};

// The units of a document in reading order ("ORDER BY ord, id"), indexed so that the end unit of a fragment
// is found without walking the whole list. Ids may repeat; lookups by id take the first entry.
class UnitList {
 public:
  explicit UnitList(std::vector<UnitAnchor> units);

  const std::vector<UnitAnchor>& units() const { return units_; }
  // The first entry whose id is `id`; nullptr when none.
  const UnitAnchor* find(std::string_view id) const;

 private:
  friend std::optional<std::string> find_end_unit(const UnitList&, std::string_view, const Json&);

  std::vector<UnitAnchor> units_;
  std::map<std::string, std::size_t, std::less<>> first_by_id_;
  // Canonical text of each anchor without "chars" and "region", to the list positions that have it, ascending.
  std::map<std::string, std::vector<std::size_t>, std::less<>> positions_by_place_;
};

// The unit in which a fragment that starts in `start_unit_id` ends: the id of the first entry after the first
// entry of `start_unit_id` whose id differs from it and whose anchor designates the same place as
// `end_anchor`. None when `start_unit_id` is not in the list or no later unit matches (the fragment then ends
// in its own unit); a unit before the start unit is never taken.
std::optional<std::string> find_end_unit(const UnitList& units, std::string_view start_unit_id,
                                         const Json& end_anchor);

// True when `anchor` is an object whose "type" is the string "page".
bool is_page_anchor(const Json& anchor);

// Runs the check over an opened document whose units table has the columns id, ord and anchor and whose
// fragments table has id, unit, anchor and anchor_end. For each fragment with an end anchor, in the order of
// `n`, whose end unit differs from its start unit: W103 "fragment crosses from {start matter} to {end matter}
// matter, or between a page with a folio and one without", where "fragments/{id}", when the two matters
// differ, or both units are pages and only one has a folio ("printed" present and not null). An end anchor
// that is not valid JSON ends the check (later fragments are not examined); a statement that fails ends it
// without an issue; rows with unreadable cells are passed over.
void check_matter_and_folio(const Connection& connection, ReportBuilder& report);

}  // namespace tolm::format
