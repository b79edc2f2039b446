#include "tolm/format/section.h"

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

TEST(SectionJson, EveryKeyInOrderAbsentAsNull) {
  Section section{.id = "s1", .document = "doc", .level = 1, .title = "Uno", .unit_from = "u1"};
  EXPECT_EQ(json_compact(to_json(section)),
            R"({"id":"s1","document":"doc","parent":null,"level":1,"title":"Uno","unit_from":"u1","unit_to":null,)"
            R"("summary":null})");
  section.parent = "s0";
  section.unit_to = "u3";
  section.summary = "r";
  EXPECT_EQ(json_compact(to_json(section)),
            R"({"id":"s1","document":"doc","parent":"s0","level":1,"title":"Uno","unit_from":"u1","unit_to":"u3",)"
            R"("summary":"r"})");
}

TEST(FragmentJson, EveryKeyInOrderAbsentAsNull) {
  Fragment fragment{.n = 7, .id = "f7", .document = "doc", .unit = "u1", .ord = 2, .text = "t", .context = ""};
  EXPECT_EQ(json_compact(to_json(fragment)),
            R"({"n":7,"id":"f7","document":"doc","unit":"u1","ord":2,"text":"t","context":"","section":null,)"
            R"("anchor":null,"anchor_end":null,"search_text":null})");
  fragment.section = parsed("12");
  fragment.anchor = parsed(R"({"type":"page","physical":1})");
  fragment.anchor_end = parsed(R"("not an anchor")");
  fragment.search_text = "s";
  EXPECT_EQ(json_compact(to_json(fragment)),
            R"({"n":7,"id":"f7","document":"doc","unit":"u1","ord":2,"text":"t","context":"","section":12,)"
            R"("anchor":{"type":"page","physical":1},"anchor_end":"not an anchor","search_text":"s"})");
}

}  // namespace
}  // namespace tolm::format
