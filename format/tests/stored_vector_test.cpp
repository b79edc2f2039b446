/*
 * Checks which stored vectors are read for one space, in what order, and how their columns are
 * decoded, in the current tables and in the older Spanish-named one. Each test opens a document
 * built from SQL and passes the result of read_space_vectors through vectors_text, which turns a
 * list or an error into one string to compare.
 */
#include "tolm/format/stored_vector.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "tolm/format/digest.h"

namespace tolm::format {
namespace {

using test_support::open_image;

// "target/id/hex of the data" per vector, joined by " ", or the error's display text.
std::string vectors_text(const Result<std::vector<StoredVector>>& vectors) {
  // An error becomes its message, so an expected "" means a successful read that found no vectors.
  if (!vectors) return vectors.error().message();
  std::string text;
  for (const StoredVector& vector : *vectors) {
    if (!text.empty()) text += ' ';
    text += vector.target + "/" + vector.id + "/" + hex_lower(vector.data);
  }
  return text;
}

TEST(ReadSpaceVectors, CurrentGeneration) {
  // The text 'ab' stored as data is read as its bytes, 6162 in hex. The rows of 'other' and 'S'
  // must stay out of the results for "s", so the space id is matched by exact case.
  Reader reader = open_image(test_support::relaxed_current_document(R"sql(
    INSERT INTO vectors VALUES ('unit', '9', 's', 'd', x'09'), ('fragment', '9', 's', 'd', x'0a'),
      ('unit', '10', 's', 'd', x'10'), ('fragment', '10', 's', 'd', NULL), ('figure', 'g', 's', 'd', 'ab'),
      ('unit', '1', 'other', 'd', x'01'), ('unit', '2', 'S', 'd', x'02');
  )sql"));
  struct Case {
    std::string_view space;
    std::string_view expected;
  };
  // The last case holds quotes and SQL words; it finds nothing because the id is compared as a
  // plain value and never becomes part of the statement.
  const Case cases[] = {
      // Text order on both keys: "fragment" before "unit", "10" before "9"; NULL data gives no bytes.
      {"s", "figure/g/6162 fragment/10/ fragment/9/0a unit/10/10 unit/9/09"},
      {"other", "unit/1/01"},
      {"nothing", ""},
      {"s' OR '1'='1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    EXPECT_EQ(vectors_text(read_space_vectors(reader, c.space)), c.expected);
  }

  Reader without = open_image(test_support::current_document("DROP TABLE vectors;"));
  EXPECT_EQ(vectors_text(read_space_vectors(without, "s")), "");
}

// Unlike data, which may be NULL or text, a target or id of another type fails the whole read, and
// the message names the column.
TEST(ReadSpaceVectors, TargetAndIdMustBeText) {
  struct Case {
    std::string_view rows;
    std::string_view expected;
  };
  const Case cases[] = {
      {"INSERT INTO vectors VALUES (NULL, '1', 's', 'd', x'00');",
       "SQLite error: column 0 (target) holds null, expected text"},
      {"INSERT INTO vectors VALUES ('unit', x'01', 's', 'd', x'00');",
       "SQLite error: column 1 (id) holds a blob, expected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    Reader reader = open_image(test_support::relaxed_current_document(c.rows));
    EXPECT_EQ(vectors_text(read_space_vectors(reader, "s")), c.expected);
  }
}

// Known targets are renamed, such as "unidad" to "unit", but only on an exact match: "Unidad"
// passes through unchanged, and sorts first because capitals precede small letters in byte order.
TEST(ReadSpaceVectors, GenerationFourTargets) {
  Reader reader = open_image(test_support::legacy_document(R"sql(
    INSERT INTO vectores VALUES ('unidad', 'a', 's', 'd', x'01'), ('fragmento', 'f', 's', 'd', x'02'),
      ('figura', 'g', 's', 'd', x'03'), ('Unidad', 'z', 's', 'd', x'04'), ('unidad', 'b', 't', 'd', x'05');
  )sql"));
  // Ordered by the stored texts, then renamed.
  EXPECT_EQ(vectors_text(read_space_vectors(reader, "s")), "Unidad/z/04 figure/g/03 fragment/f/02 unit/a/01");
}

}  // namespace
}  // namespace tolm::format
