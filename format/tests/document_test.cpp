#include "tolm/format/document.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

TEST(DocumentJson, EveryKeyInOrderAbsentAsNull) {
  Document document{.id = "doc",
                    .kind = "book",
                    .metadata = parsed(R"({"type":"book","title":"T"})"),
                    .source_sha256 = "ab",
                    .mime = "application/pdf",
                    .bytes = 10,
                    .unit_count = -1,
                    .created = "c",
                    .updated = "u"};
  EXPECT_EQ(json_compact(to_json(document)),
            R"({"id":"doc","kind":"book","metadata":{"type":"book","title":"T"},"source_sha256":"ab",)"
            R"("source_ref":null,"mime":"application/pdf","bytes":10,"unit_count":-1,"duration":null,"created":"c",)"
            R"("updated":"u","title":null,"authors":null,"year":null,"language":null,"rights":null})");

  document.metadata = nullptr;
  document.source_ref = "blob:src";
  document.duration = std::numeric_limits<double>::infinity();
  document.title = "T";
  document.authors = "A";
  document.year = 1605;
  document.language = "es";
  document.rights = parsed(R"(["cc-by"])");
  EXPECT_EQ(json_compact(to_json(document)),
            R"({"id":"doc","kind":"book","metadata":null,"source_sha256":"ab","source_ref":"blob:src",)"
            R"("mime":"application/pdf","bytes":10,"unit_count":-1,"duration":null,"created":"c","updated":"u",)"
            R"("title":"T","authors":"A","year":1605,"language":"es","rights":["cc-by"]})");
  document.duration = 90.0;
  EXPECT_EQ(json_compact(to_json(document)["duration"]), "90.0");
}

}  // namespace
}  // namespace tolm::format
