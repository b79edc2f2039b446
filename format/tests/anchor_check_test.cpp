/*
 * Pins down what the anchor checks accept and which single problem they report. `check_anchor` is
 * given parsed JSON and, if known, the text's length; `check_anchor_cell` is given the raw cell
 * and the text, and records into a `ReportBuilder`. In these cases E040 stands for a malformed
 * anchor, E041 for an unknown type and E042 for chars outside the text. The first two tests walk
 * tables of cases, and the last one looks at which codes can be relaxed to warnings.
 */
#include "tolm/format/anchor_check.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "issue_print.h"
#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

struct AnchorCase {
  std::string anchor;                        // JSON text
  // Without a length the range of chars is not judged: [2,9] fails against 5 code points and
  // passes against none, and so does [-1,2].
  std::optional<std::size_t> code_points;    // the unit's text length, none when unknown
  std::string code;                          // "" when the anchor passes
  // Rows that pass leave this out, as it is compared only when a code is expected.
  std::string message{};
};

// The order shown is object, type, the type's required members, region, chars. An empty type with
// chars "no" therefore gives E041, and a slide without `n` is reported for that although its
// region and chars are bad too.
TEST(CheckAnchor, FirstFailingTestWins) {
  const std::string page_member = "page anchor misses or mistypes a required member";
  // Whole numbers may be written as floats: a physical page of 2.0 passes, 2.5 does not, and 0 is
  // too low. Times may be equal (1.5 and 1.5) but not reversed (5 and 4). The end of chars may
  // equal the length, so [0,5] fits 5 code points. A bound of 1e20, too large for 64 bits, must
  // still be printed in full digits.
  const AnchorCase cases[] = {
      {"null", 5, "E040", "anchor is not an object"},
      {"7", 5, "E040", "anchor is not an object"},
      {R"("page")", 5, "E040", "anchor is not an object"},
      {"[]", 5, "E040", "anchor is not an object"},
      {"{}", 5, "E040", "anchor without type"},
      {R"({"type":3})", 5, "E040", "anchor without type"},
      {R"({"type":"Page","physical":1,"printed":null})", 5, "E041", "unknown anchor type `Page`"},
      {R"({"type":"","chars":"no"})", 5, "E041", "unknown anchor type ``"},
      // page
      {R"({"type":"page","physical":2})", 5, "E040", page_member},
      {R"({"type":"page","physical":2,"printed":null})", 5, ""},
      {R"({"type":"page","physical":2,"printed":"xii"})", 5, ""},
      {R"({"type":"page","physical":2,"printed":7})", 5, "E040", page_member},
      {R"({"type":"page","physical":0,"printed":null})", 5, "E040", page_member},
      {R"({"type":"page","physical":2.0,"printed":null})", 5, ""},
      {R"({"type":"page","physical":2.5,"printed":null})", 5, "E040", page_member},
      {R"({"type":"page","physical":"2","printed":null})", 5, "E040", page_member},
      // time
      {R"({"type":"time","t0":5,"t1":4})", std::nullopt, "E040", "time anchor misses or mistypes a required member"},
      {R"({"type":"time","t0":-1,"t1":4})", std::nullopt, "E040", "time anchor misses or mistypes a required member"},
      {R"({"type":"time","t0":1})", std::nullopt, "E040", "time anchor misses or mistypes a required member"},
      {R"({"type":"time","t0":1.5,"t1":1.5})", std::nullopt, ""},
      // slide, sheet, verse
      {R"({"type":"slide"})", 5, "E040", "slide anchor misses or mistypes a required member"},
      {R"({"type":"slide","n":1})", 5, ""},
      {R"({"type":"sheet","sheet":"S","row_from":-2,"row_to":3.0})", 5, ""},
      {R"({"type":"sheet","sheet":"S","row_from":1})", 5, "E040", "sheet anchor misses or mistypes a required member"},
      {R"({"type":"verse","line_from":3})", 5, ""},
      {R"({"type":"verse","line_to":3})", 5, "E040", "verse anchor misses or mistypes a required member"},
      // section, web, canonical, image
      {R"({"type":"section","path":[]})", 5, ""},
      {R"({"type":"section","path":["a",1]})", 5, "E040", "section anchor misses or mistypes a required member"},
      {R"({"type":"section","path":"a"})", 5, "E040", "section anchor misses or mistypes a required member"},
      {R"({"type":"web","url":"https://example.org"})", 5, ""},
      {R"({"type":"web","path":["a"]})", 5, "E040", "web anchor misses or mistypes a required member"},
      {R"({"type":"canonical","scheme":"osis","ref":"Gen.1.1"})", 5, ""},
      {R"({"type":"canonical","scheme":"osis"})", 5, "E040", "canonical anchor misses or mistypes a required member"},
      {R"({"type":"image"})", 5, ""},
      // region: shape only, no ranges
      {R"({"type":"image","region":{"x":0,"y":0,"w":2,"h":1}})", 5, ""},
      {R"({"type":"image","region":{"x":0,"y":0,"w":1,"h":"1"}})", 5, "E040", "bad region"},
      {R"({"type":"image","region":{"x":0,"y":0,"w":1}})", 5, "E040", "bad region"},
      {R"({"type":"image","region":[0,0,1,1]})", 5, "E040", "bad region"},
      // a requirement failure comes before the region and the chars
      {R"({"type":"slide","region":7,"chars":[9,1]})", 5, "E040", "slide anchor misses or mistypes a required member"},
      {R"({"type":"image","region":7,"chars":"x"})", 5, "E040", "bad region"},
      // chars
      {R"({"type":"image","chars":[3,2.5]})", 5, "E040", "bad chars"},
      {R"({"type":"image","chars":[1]})", 5, "E040", "bad chars"},
      {R"({"type":"image","chars":[1,2,3]})", 5, "E040", "bad chars"},
      {R"({"type":"image","chars":null})", 5, "E040", "bad chars"},
      {R"({"type":"image","chars":[0,5]})", 5, ""},
      {R"({"type":"image","chars":[2.0,5.0]})", 5, ""},
      {R"({"type":"image","chars":[2,9]})", 5, "E042", "chars [2,9] out of range (unit text has 5 code points)"},
      {R"({"type":"image","chars":[2,9]})", std::nullopt, ""},
      {R"({"type":"image","chars":[-1,2]})", 5, "E042", "chars [-1,2] out of range (unit text has 5 code points)"},
      {R"({"type":"image","chars":[-1,2]})", std::nullopt, ""},
      {R"({"type":"image","chars":[4,3]})", 5, "E042", "chars [4,3] out of range (unit text has 5 code points)"},
      {R"({"type":"image","chars":[0,1e20]})", 0, "E042",
       "chars [0,100000000000000000000] out of range (unit text has 0 code points)"},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.anchor);
    auto problem = check_anchor(parsed(c.anchor), c.code_points);
    // The message reads `problem` only when the expectation fails, which is when it holds a value.
    if (c.code.empty()) {
      EXPECT_FALSE(problem.has_value()) << problem->code << " " << problem->message;
    } else {
      // An assertion, not an expectation, because the next line dereferences `problem`; a failure
      // here ends the test and leaves the later rows unrun.
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(*problem, (AnchorProblem{c.code, c.message}));
    }
  }
}

TEST(CheckAnchorCell, RecordsAtMostOneIssuePerCell) {
  // Balanced brackets, 129 deep: well-formed by the grammar, so only the depth can have it
  // refused.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  struct CellCase {
    std::string name;
    std::optional<std::string> cell;
    std::optional<std::string> unit_text;
    // The whole list expected, in order; empty when the cell passes.
    std::vector<Issue> errors;
  };
  // Lengths are counted on the composed text: "e" and the combining accent are 3 bytes and 2 code
  // points, but 1 after NFC, so [0,1] fits and [0,2] does not. An empty text has 0 code points,
  // which puts even [0,1] out of range. The byte-order mark is refused although the JSON after it
  // is sound.
  const std::vector<CellCase> cases{
      {"NULL cell", std::nullopt, "abc", {{"E040", "anchor is not valid JSON", "units/u"}}},
      {"not JSON", "{type:", "abc", {{"E040", "anchor is not valid JSON", "units/u"}}},
      {"nested past the JSON layer's limit", deep, std::nullopt, {{"E040", "anchor is not valid JSON", "units/u"}}},
      {"byte-order mark", "\xEF\xBB\xBF{\"type\":\"image\"}", std::nullopt,
       {{"E040", "anchor is not valid JSON", "units/u"}}},
      {"sound", R"({"type":"image","chars":[0,3]})", "abc", {}},
      {"combining accent counts once after NFC", R"({"type":"image","chars":[0,1]})", "e\xCC\x81", {}},
      {"past the composed text", R"({"type":"image","chars":[0,2]})", "e\xCC\x81",
       {{"E042", "chars [0,2] out of range (unit text has 1 code points)", "units/u"}}},
      {"NULL unit text counts 0", R"({"type":"image","chars":[0,1]})", "",
       {{"E042", "chars [0,1] out of range (unit text has 0 code points)", "units/u"}}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder for each case, so that issues of earlier rows do not add up.
    ReportBuilder builder;
    // An absent cell must stay nullopt and not become an empty view. The views point into `c`,
    // which outlives the call.
    std::optional<std::string_view> cell = c.cell ? std::optional<std::string_view>(*c.cell) : std::nullopt;
    std::optional<std::string_view> text =
        c.unit_text ? std::optional<std::string_view>(*c.unit_text) : std::nullopt;
    check_anchor_cell(builder, cell, text, "units/u");
    EXPECT_EQ(builder.errors(), c.errors);
    EXPECT_TRUE(builder.warnings().empty());
  }
}

// One builder gathers three failing cells, one for each code. E041 is in the relaxed set and moves
// to the warnings, while E040 and E042 stay errors in the order of the calls.
TEST(CheckAnchorCell, OnlyTheUnknownTypeIsRelaxed) {
  ReportBuilder builder;
  builder.set_relaxed_codes({"E041", "E032"});
  check_anchor_cell(builder, R"({"type":"scroll"})", std::nullopt, "figures/f1");
  // The member `n` is present, but 0 is refused, which gives E040.
  check_anchor_cell(builder, R"({"type":"slide","n":0})", std::nullopt, "figures/f2");
  // The end, 9, lies past the 3 code points of "abc", which gives E042.
  check_anchor_cell(builder, R"({"type":"image","chars":[0,9]})", "abc", "figures/f3");
  EXPECT_EQ(builder.warnings(), (std::vector<Issue>{{"E041", "unknown anchor type `scroll`", "figures/f1"}}));
  // Asserted first, since the lines below index both entries.
  ASSERT_EQ(builder.errors().size(), 2u);
  EXPECT_EQ(builder.errors()[0].code, "E040");
  EXPECT_EQ(builder.errors()[1].code, "E042");
}

}  // namespace
}  // namespace tolm::format
