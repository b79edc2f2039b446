#include "tolm/format/space.h"

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

TEST(SpaceJson, ElevenKeysInOrderAbsentAsNull) {
  Space space{.id = "s", .provider = "p", .model = "m", .dims = -1, .normalized = false,
              .modalities = parsed(R"(["text"])")};
  EXPECT_EQ(json_compact(to_json(space)),
            R"({"id":"s","provider":"p","model":"m","version":null,"dims":-1,"dtype":"f32","normalized":false,)"
            R"("truncated_from":null,"modalities":["text"],"task_prefixes":null,"created":null})");
  space.version = "";
  space.dtype = "i8";
  space.normalized = true;
  space.truncated_from = 3072;
  space.modalities = nullptr;
  space.task_prefixes = parsed(R"({"query":"q: "})");
  space.created = "2024-01-01T00:00:00Z";
  EXPECT_EQ(json_compact(to_json(space)),
            R"({"id":"s","provider":"p","model":"m","version":"","dims":-1,"dtype":"i8","normalized":true,)"
            R"("truncated_from":3072,"modalities":null,"task_prefixes":{"query":"q: "},)"
            R"("created":"2024-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace tolm::format
