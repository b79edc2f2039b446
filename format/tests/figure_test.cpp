#include "tolm/format/figure.h"

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

TEST(FigureJson, EveryKeyInOrderAbsentAsNull) {
  Figure figure{.id = "g1", .document = "doc", .unit = "u1", .image = "blob:g1.png"};
  EXPECT_EQ(json_compact(to_json(figure)),
            R"({"id":"g1","document":"doc","unit":"u1","image":"blob:g1.png","caption":null,"description":null,)"
            R"("anchor":null})");
  figure.caption = "c";
  figure.description = "d";
  figure.anchor = parsed(R"({"type":"region"})");
  EXPECT_EQ(json_compact(to_json(figure)),
            R"({"id":"g1","document":"doc","unit":"u1","image":"blob:g1.png","caption":"c","description":"d",)"
            R"("anchor":{"type":"region"}})");
}

TEST(ProvenanceJson, EveryKeyInOrderAbsentAsNull) {
  Provenance provenance{.document = "doc", .stage = "ocr", .at = "t"};
  EXPECT_EQ(json_compact(to_json(provenance)),
            R"({"document":"doc","stage":"ocr","provider":null,"model":null,"detail":null,"ms":null,"at":"t"})");
  provenance.provider = "p";
  provenance.model = "m";
  provenance.detail = parsed(R"({"pages":3})");
  provenance.ms = 0;
  EXPECT_EQ(json_compact(to_json(provenance)),
            R"({"document":"doc","stage":"ocr","provider":"p","model":"m","detail":{"pages":3},"ms":0,"at":"t"})");
}

}  // namespace
}  // namespace tolm::format
