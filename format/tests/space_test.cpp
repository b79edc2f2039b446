/*
 * Checks how rows of the spaces table become Space values and JSON text, how a space is found by
 * id, what a Reader's searches keep, and which fields decide that two spaces are the same. The
 * reading tests build a document from SQL, open it as a Reader and compare the text that
 * outcome_text gives for a list, a single space, "none" or an error, so one expected string can
 * stand for success or failure. Tests that store nulls or numbers of the wrong type start from the
 * relaxed document instead of the ordinary one.
 */
#include "tolm/format/space.h"

#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "record_text.h"
#include "sqlite.h"

namespace tolm::format {
namespace {

using test_support::open_image;
using test_support::outcome_text;
using test_support::parsed;

TEST(SpaceJson, ElevenKeysInOrderAbsentAsNull) {
  Space space{.id = "s", .provider = "p", .model = "m", .dims = -1, .normalized = false,
              .modalities = parsed(R"(["text"])")};
  // The whole string is compared, so key order counts as well as content. Optional fields left
  // unset still appear, as null, while an unset dtype comes out as its default, "f32".
  EXPECT_EQ(json_compact(to_json(space)),
            R"({"id":"s","provider":"p","model":"m","version":null,"dims":-1,"dtype":"f32","normalized":false,)"
            R"("truncated_from":null,"modalities":["text"],"task_prefixes":null,"created":null})");
  // An empty version is a value, not an absent one: it is written as "" where the unset version
  // above gave null.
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

TEST(ReadSpaces, DecodingRules) {
  constexpr std::string_view columns =
      "INSERT INTO spaces (id, provider, model, version, dims, dtype, normalized, truncated_from, modalities, "
      "task_prefixes, created) VALUES ";
  // The first character of `expected` picks the comparison: "{" means the whole single row, a
  // double quote means a fragment found anywhere in the output, and anything else is the full
  // error text.
  struct Case {
    std::string_view name;
    std::string_view values;
    std::string_view expected;
  };
  // For `normalized`, the number 2 and the texts 'TRUE' and '1' read as true, while 'yes' and NULL
  // read as false without an error. The other fields are stricter: dims of 384.5 fails the read
  // rather than being cut to 384, and a null provider or dtype fails it too.
  const Case cases[] = {
      {"full row", R"(('s', 'p', 'm', 'v', 768, 'f16', 1, 3072, '["text"]', '{"query":"q: "}', 'c'))",
       R"({"id":"s","provider":"p","model":"m","version":"v","dims":768,"dtype":"f16","normalized":true,"truncated_from":3072,"modalities":["text"],"task_prefixes":{"query":"q: "},"created":"c"})"},
      {"optional fields null", "('s', 'p', 'm', NULL, -1, 'i8', 0, NULL, NULL, NULL, NULL)",
       R"({"id":"s","provider":"p","model":"m","version":null,"dims":-1,"dtype":"i8","normalized":false,"truncated_from":null,"modalities":null,"task_prefixes":null,"created":null})"},
      {"normalized 2", "('s', 'p', 'm', NULL, 3, 'f32', 2, NULL, '[]', NULL, NULL)", R"("normalized":true)"},
      {"normalized TRUE text", "('s', 'p', 'm', NULL, 3, 'f32', 'TRUE', NULL, '[]', NULL, NULL)", R"("normalized":true)"},
      {"normalized 1 text", "('s', 'p', 'm', NULL, 3, 'f32', '1', NULL, '[]', NULL, NULL)", R"("normalized":true)"},
      {"normalized yes", "('s', 'p', 'm', NULL, 3, 'f32', 'yes', NULL, '[]', NULL, NULL)", R"("normalized":false)"},
      {"normalized null", "('s', 'p', 'm', NULL, 3, 'f32', NULL, NULL, '[]', NULL, NULL)", R"("normalized":false)"},
      {"null provider", "('s', NULL, 'm', NULL, 3, 'f32', 1, NULL, '[]', NULL, NULL)",
       "invalid data: bad space row: invalid type: null, expected a string"},
      {"real dims", "('s', 'p', 'm', NULL, 384.5, 'f32', 1, NULL, '[]', NULL, NULL)",
       "invalid data: bad space row: invalid type: floating point `384.5`, expected i64"},
      {"null dtype", "('s', 'p', 'm', NULL, 3, NULL, 1, NULL, '[]', NULL, NULL)",
       "invalid data: bad space row: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a document of its own, so the result holds that case's row alone, although
    // every row uses the id 's'.
    Reader reader = open_image(test_support::relaxed_current_document(std::string(columns) + std::string(c.values)));
    std::string text = outcome_text(read_spaces(reader));
    if (c.expected.starts_with("{")) {
      // read_spaces gives a list, so the expected object is wrapped in brackets, which also proves
      // that exactly one row came back.
      EXPECT_EQ(text, "[" + std::string(c.expected) + "]");
    } else if (c.expected.starts_with("\"")) {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST(ReadSpaces, OrderLookupAndMissingTable) {
  Reader reader = open_image(test_support::current_document(
      "INSERT INTO spaces (id, provider, model, dims, modalities) VALUES ('b', 'p', 'm', 3, '[]'), "
      "('B', 'p', 'm', 3, '[]'), ('a', 'p', 'm', 3, '[]');"));
  auto spaces = read_spaces(reader);
  ASSERT_TRUE(spaces.has_value());
  ASSERT_EQ(spaces->size(), 3u);
  // The rows went in as b, B, a and come back in byte order: 'B' (0x42), 'a' (0x61), 'b' (0x62).
  // Neither insertion order nor an order that ignores case would give "Bab".
  EXPECT_EQ((*spaces)[0].id + (*spaces)[1].id + (*spaces)[2].id, "Bab");
  // The insert names neither dtype nor normalized, and they read as "f32" and true. Leaving
  // normalized out therefore differs from storing NULL in it, which reads as false in
  // DecodingRules.
  EXPECT_EQ(outcome_text(find_space(reader, "a")),
            R"({"id":"a","provider":"p","model":"m","version":null,"dims":3,"dtype":"f32","normalized":true,"truncated_from":null,"modalities":[],"task_prefixes":null,"created":null})");
  // Ids match by exact case, and an id with no row is an empty result, not an error.
  EXPECT_EQ(outcome_text(find_space(reader, "A")), "none");

  // A document without the table reads as one that has no spaces, for the list and the lookup
  // alike.
  Reader without = open_image(test_support::current_document("DROP TABLE vectors; DROP TABLE spaces;"));
  EXPECT_EQ(outcome_text(read_spaces(without)), "[]");
  EXPECT_EQ(outcome_text(find_space(without, "a")), "none");
}

// What a Reader's searches see: the first successful read, kept while the file changes under the Reader; a
// failed read is not kept.
TEST(SearchSpaces, KeepsTheFirstSuccessfulRead) {
  test_support::TempDir dir;
  const auto path = dir.file("doc.tolm");
  // The document is a file rather than an image so that a second connection can change it while
  // the Reader stays open. Its dims of 384.5 make the first read fail.
  test_support::write_file(path, test_support::relaxed_current_document(
                                     "INSERT INTO spaces (id, provider, model, dims, modalities) VALUES "
                                     "('a', 'p', 'm', 384.5, '[]');"));
  auto reader = open_path(path);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  auto writer = Connection::open_read_write(path);
  ASSERT_TRUE(writer.has_value());

  EXPECT_EQ(outcome_text(search_spaces(*reader)),
            "invalid data: bad space row: invalid type: floating point `384.5`, expected i64");
  // Mending the row lets the same Reader succeed on its next call, which shows that the earlier
  // error was not remembered.
  ASSERT_TRUE(writer->exec("UPDATE spaces SET dims = 3;"));
  const std::string first = outcome_text(search_spaces(*reader));
  EXPECT_EQ(first, outcome_text(read_spaces(*reader)));
  EXPECT_NE(first.find(R"("id":"a")"), std::string::npos) << first;

  ASSERT_TRUE(writer->exec("INSERT INTO spaces (id, provider, model, dims, modalities) VALUES ('b', 'p', 'm', 3, '[]');"));
  // Space 'b' is in the file by now, yet the searches still see the list taken before it was
  // added.
  EXPECT_EQ(outcome_text(search_spaces(*reader)), first);
  // read_spaces goes to the file on each call and finds both rows, so the unchanged answer above
  // comes from what search_spaces keeps, not from a Reader blind to the change.
  ASSERT_TRUE(read_spaces(*reader).has_value());
  EXPECT_EQ(read_spaces(*reader)->size(), 2u);
}

// The older table `espacios` has eight columns, with none for dtype, truncated_from or
// task_prefixes: these read as "f32", null and null. The modality names are translated, "texto" to
// "text" and "imagen" to "image".
TEST(ReadSpaces, GenerationFour) {
  Reader reader = open_image(test_support::legacy_document(
      R"(INSERT INTO espacios VALUES ('s1', 'prov', 'mod', NULL, 3, 0, '["texto","imagen"]', 'c');)"));
  EXPECT_EQ(outcome_text(read_spaces(reader)),
            R"([{"id":"s1","provider":"prov","model":"mod","version":null,"dims":3,"dtype":"f32","normalized":false,"truncated_from":null,"modalities":["text","image"],"task_prefixes":null,"created":"c"}])");
}

TEST(SameSpace, FieldsThatCount) {
  // Every field is set, so that resetting an optional one in a case below is a real difference.
  const Space base{.id = "a", .provider = "p", .model = "m", .version = "1", .dims = 3, .dtype = "f32",
                   .normalized = true, .truncated_from = 8, .modalities = parsed(R"(["text"])"),
                   .task_prefixes = parsed(R"({"query":"q","n":1})"), .created = "c"};
  struct Case {
    std::string_view name;
    std::function<void(Space&)> change;
    bool same;
  };
  // A change of id, dtype, modalities or created leaves the space the same; the other fields
  // count. Task prefixes are compared as JSON values: member order is ignored, but the integer 1
  // differs from the double 1.0.
  const Case cases[] = {
      {"identical", [](Space&) {}, true},
      {"id", [](Space& s) { s.id = "b"; }, true},
      {"dtype", [](Space& s) { s.dtype = "f16"; }, true},
      {"modalities", [](Space& s) { s.modalities = parsed(R"(["image"])"); }, true},
      {"created", [](Space& s) { s.created.reset(); }, true},
      {"prefix member order", [](Space& s) { s.task_prefixes = parsed(R"({"n":1,"query":"q"})"); }, true},
      {"provider", [](Space& s) { s.provider = "P"; }, false},
      {"model", [](Space& s) { s.model = "m2"; }, false},
      {"version absent against set", [](Space& s) { s.version.reset(); }, false},
      {"version empty against set", [](Space& s) { s.version = ""; }, false},
      {"dims", [](Space& s) { s.dims = 4; }, false},
      {"normalized", [](Space& s) { s.normalized = false; }, false},
      {"truncated_from", [](Space& s) { s.truncated_from.reset(); }, false},
      {"prefixes absent", [](Space& s) { s.task_prefixes.reset(); }, false},
      {"prefix integer against double", [](Space& s) { s.task_prefixes = parsed(R"({"query":"q","n":1.0})"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Space other = base;
    c.change(other);
    // Both argument orders are checked, since the answer must not depend on which space comes
    // first.
    EXPECT_EQ(same_space(base, other), c.same);
    EXPECT_EQ(same_space(other, base), c.same);
  }
  // Two absent versions are equal, but an absent one does not equal an empty one, even when
  // nothing else is set.
  Space bare_a{.provider = "p", .model = "m"};
  Space bare_b{.provider = "p", .model = "m", .version = std::string()};
  EXPECT_TRUE(same_space(bare_a, bare_a));
  EXPECT_FALSE(same_space(bare_a, bare_b));
}

TEST(NewTextSpace, RemoteEngineSpace) {
  // The id is built from the model name, "@" and the dimensions, so 3072 dimensions end it in
  // "@3072"; the provider is not part of it. No creation time is filled in.
  EXPECT_EQ(json_compact(to_json(new_text_space("google", "gemini-embedding-2", 3072))),
            R"({"id":"gemini-embedding-2@3072","provider":"google","model":"gemini-embedding-2","version":null,"dims":3072,"dtype":"f32","normalized":true,"truncated_from":null,"modalities":["text"],"task_prefixes":null,"created":null})");
}

}  // namespace
}  // namespace tolm::format
