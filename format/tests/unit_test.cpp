#include "tolm/format/unit.h"

#include <cmath>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

TEST(UnitJson, EveryKeyInOrderAbsentAsNull) {
  Unit unit{.id = "u1", .document = "doc", .ord = 1, .anchor = parsed(R"({"type":"page","physical":1})"),
            .text = "uno", .reader = "ocr"};
  EXPECT_EQ(json_compact(to_json(unit)),
            R"({"id":"u1","document":"doc","ord":1,"anchor":{"type":"page","physical":1},"text":"uno",)"
            R"("notes":null,"header":null,"footer":null,"image":null,"thumbnail":null,"reader":"ocr",)"
            R"("confidence":1.0,"printed":null,"t0":null,"t1":null,"words":null})");

  unit.anchor = nullptr;
  unit.notes = parsed("[1,2]");
  unit.header = "h";
  unit.footer = "f";
  unit.image = "blob:p1.png";
  unit.thumbnail = "https://example.org/t.png";
  unit.confidence = NAN;
  unit.printed = "iv";
  unit.t0 = 1.5;
  unit.t1 = 3;
  unit.words = parsed(R"({"w":[]})");
  EXPECT_EQ(json_compact(to_json(unit)),
            R"({"id":"u1","document":"doc","ord":1,"anchor":null,"text":"uno","notes":[1,2],"header":"h",)"
            R"("footer":"f","image":"blob:p1.png","thumbnail":"https://example.org/t.png","reader":"ocr",)"
            R"("confidence":null,"printed":"iv","t0":1.5,"t1":3.0,"words":{"w":[]}})");
}

}  // namespace
}  // namespace tolm::format
