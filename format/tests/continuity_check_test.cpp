/*
 * Tests how a fragment's end anchor is matched to a unit and when the span between the two units
 * earns a W103 warning. The lookup tests work on unit lists built directly from JSON. The check
 * itself runs against an in-memory database: SQL text becomes a database image, the image is
 * deserialized read-only into a connection, and the check reports into a builder. Table-driven
 * cases compare the resulting warnings, and a last test covers a database that has no fragments
 * table.
 */
#include "continuity_check.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "issue_print.h"
#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::database_from_sql;
using test_support::parsed;

// Keeps the given order and repeated ids, both of which the lookup tests depend on.
UnitList unit_list(std::initializer_list<std::pair<std::string, std::string>> units) {
  std::vector<UnitAnchor> list;
  for (const auto& [id, anchor] : units) list.push_back({id, parsed(anchor)});
  return UnitList(std::move(list));
}

TEST(FindEndUnit, FirstLaterUnitOfTheSamePlace) {
  const UnitList units = unit_list({
      {"u1", R"({"type":"page","physical":1,"printed":"i"})"},
      {"u2", R"({"type":"page","physical":2,"printed":"ii","chars":[0,4]})"},
      {"u1", R"({"type":"page","physical":2,"printed":"ii"})"},
      {"u3", R"({"type":"page","physical":2,"printed":"ii","region":{"x":0,"y":0,"w":1,"h":1}})"},
      {"u4", R"({"printed":"ii","type":"page","physical":2})"},
  });
  // Its chars differ from those of u2, and some later entries have a region or another key order.
  // Only the page itself has to agree for a match.
  const Json page2 = parsed(R"({"type":"page","physical":2,"printed":"ii","chars":[3,9]})");
  EXPECT_EQ(find_end_unit(units, "u1", page2), "u2");
  // The walk starts after the start unit's first entry: a later entry of an earlier unit's id counts.
  EXPECT_EQ(find_end_unit(units, "u2", page2), "u1");
  EXPECT_EQ(find_end_unit(units, "u3", page2), "u4");
  EXPECT_EQ(find_end_unit(units, "u4", page2), std::nullopt);
  EXPECT_EQ(find_end_unit(units, "u9", page2), std::nullopt);
  // The start entry is not a candidate: u1 is the only unit on page 1, so nothing is found.
  EXPECT_EQ(find_end_unit(units, "u1", parsed(R"({"type":"page","physical":1,"printed":"i"})")), std::nullopt);
  // Comparing addresses shows that a repeated id resolves to its first entry, index 0 rather than
  // 2.
  EXPECT_EQ(units.find("u1"), &units.units()[0]);
  EXPECT_EQ(units.find("u9"), nullptr);
}

TEST(IsPageAnchor, TypeMustBeTheStringPage) {
  EXPECT_TRUE(is_page_anchor(parsed(R"({"type":"page"})")));
  EXPECT_FALSE(is_page_anchor(parsed(R"({"type":"Page"})")));
  EXPECT_FALSE(is_page_anchor(parsed(R"({"type":["page"]})")));
  EXPECT_FALSE(is_page_anchor(parsed(R"("page")")));
}

// Units (id, ord, anchor) and fragments (n, id, unit, anchor_end) of a test document.
struct ContinuityCase {
  std::string name;
  std::vector<std::string> units;      // "id, ord, anchor" values
  std::vector<std::string> fragments;  // "n, id, unit, anchor_end" values
  // Expected in report order, since whole vectors are compared.
  std::vector<Issue> warnings;
};

// Rows are pasted in as raw SQL, so a row carries its own quotes and can hold NULL, a blob or a
// number.
std::string rows_sql(std::string_view table, const std::vector<std::string>& rows) {
  std::string sql;
  for (const std::string& row : rows) sql += fmt::format("INSERT INTO {} VALUES ({});\n", table, row);
  return sql;
}

std::vector<Issue> run_check(const ContinuityCase& c) {
  Bytes image = database_from_sql(
      "CREATE TABLE units (id, ord, anchor); CREATE TABLE fragments (n INTEGER PRIMARY KEY, id, unit, anchor_end);" +
      rows_sql("units", c.units) + rows_sql("fragments", c.fragments));
  auto connection = Connection::open_memory();
  EXPECT_TRUE(connection.has_value());
  // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
  // returned, so this guards the dereference below.
  if (!connection) return {};
  EXPECT_TRUE(connection->deserialize(image, /*read_only=*/true).has_value());
  ReportBuilder builder;
  check_matter_and_folio(*connection, builder);
  // Holds for every case, so even broken anchors must not be reported as errors.
  EXPECT_TRUE(builder.errors().empty());
  return builder.warnings();
}

// One message serves both conditions, so a folio change within the body reads "from body to body".
Issue w103(std::string_view fragment, std::string_view from, std::string_view to) {
  return {"W103",
          fmt::format("fragment crosses from {} to {} matter, or between a page with a folio and one without", from, to),
          fmt::format("fragments/{}", fragment)};
}

TEST(CheckMatterAndFolio, Cases) {
  const std::string front = R"('u1', 1, '{"type":"page","physical":1,"printed":"i","matter":"front"}')";
  // With no matter key the page counts as body, so going from u1 to u2 is front to body.
  const std::string body = R"('u2', 2, '{"type":"page","physical":2,"printed":"1"}')";
  const std::string folio = R"('u1', 1, '{"type":"page","physical":1,"printed":"xii"}')";
  const std::string no_folio = R"('u2', 2, '{"type":"page","physical":2,"printed":null}')";
  // The chars are absent from u2's own anchor, yet this still resolves to u2.
  const std::string to_u2 = R"('{"type":"page","physical":2,"printed":"1","chars":[0,3]}')";
  const std::string to_no_folio = R"('{"type":"page","physical":2,"printed":null}')";
  // In the last case both units have ord 1, so id decides: u8 precedes u9 despite being inserted
  // second, and the walk from u8 reaches u9. In insertion order nothing would follow u8 and no
  // warning would appear. In the case before it, rows 3 and 4 both end on u2 but together yield a
  // single warning, whose id is empty.
  const ContinuityCase cases[] = {
      {"front matter into the body", {front, body}, {"1, 'f1', 'u1', " + to_u2}, {w103("f1", "front", "body")}},
      {"ends in its own unit", {front, body},
       {R"(1, 'f1', 'u1', '{"type":"page","physical":1,"printed":"i","matter":"front","chars":[0,2]}')"}, {}},
      {"folio to no folio", {folio, no_folio}, {"1, 'f1', 'u1', " + to_no_folio}, {w103("f1", "body", "body")}},
      {"an empty folio is a folio",
       {R"('u1', 1, '{"type":"page","physical":1,"printed":""}')",
        R"('u2', 2, '{"type":"page","physical":2}')"},
       {R"(1, 'f1', 'u1', '{"type":"page","physical":2}')"}, {w103("f1", "body", "body")}},
      {"page to time: no folio comparison", {folio, R"('u2', 2, '{"type":"time","t0":0,"t1":1}')"},
       {R"(1, 'f1', 'u1', '{"type":"time","t0":0,"t1":1}')"}, {}},
      {"ends before its start", {front, body},
       {R"(1, 'f1', 'u2', '{"type":"page","physical":1,"printed":"i","matter":"front"}')"}, {}},
      {"unit without a row", {front, body}, {"1, 'f1', 'u7', " + to_u2}, {}},
      {"start unit's anchor is not JSON", {"'u1', 1, '{bad'", body}, {"1, 'f1', 'u1', " + to_u2}, {}},
      {"a bad end anchor ends the check", {front, body},
       {"1, 'f1', 'u1', " + to_u2, "2, 'f2', 'u1', '{bad'", "3, 'f3', 'u1', " + to_u2},
       {w103("f1", "front", "body")}},
      {"ordered by n, not by insertion", {front, body},
       {"5, 'f5', 'u1', " + to_u2, "2, 'f2', 'u1', " + to_u2},
       {w103("f2", "front", "body"), w103("f5", "front", "body")}},
      {"matter that is no string is body",
       {R"('u1', 1, '{"type":"page","physical":1,"printed":"1","matter":3}')", body},
       {"1, 'f1', 'u1', " + to_u2}, {}},
      {"non-object end anchor and unreadable rows are passed over", {front, body},
       {"1, 'f1', 'u1', '[1]'", "2, 'f2', 'u1', 42", "3, X'01', 'u1', " + to_u2,
        "4, NULL, 'u1', " + to_u2},
       {w103("", "front", "body")}},
      {"units ordered by ord then id",
       {R"('u9', 1, '{"type":"image","matter":"back"}')", R"('u8', 1, '{"type":"image"}')"},
       {R"(1, 'f1', 'u8', '{"type":"image","matter":"back"}')"}, {w103("f1", "body", "back")}},
  };
  for (const ContinuityCase& c : cases) {
    // Adds the case name to a failure, including one raised inside run_check.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_check(c), c.warnings);
  }
}

TEST(CheckMatterAndFolio, MissingTablesEndTheCheckQuietly) {
  // Only units exists, so fragments cannot be read; the check must then report neither errors nor
  // warnings.
  Bytes image = database_from_sql("CREATE TABLE units (id, ord, anchor);");
  auto connection = Connection::open_memory();
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->deserialize(image, /*read_only=*/true).has_value());
  ReportBuilder builder;
  check_matter_and_folio(*connection, builder);
  EXPECT_TRUE(builder.errors().empty());
  EXPECT_TRUE(builder.warnings().empty());
}

}  // namespace
}  // namespace tolm::format
