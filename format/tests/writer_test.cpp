/*
 * Checks the writer against the SQLite database it fills. Tests create a fresh Writer, insert
 * records through the library's functions and read the stored rows back with SQL on the writer's
 * own connection. Foreign keys are enforced, so order matters: a document goes in before its
 * units, and a space before its vectors. Failures are matched by their full message, which makes
 * the wording of the vector checks and of the passed-on SQLite errors part of the contract.
 */
#include "tolm/format/writer.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parsed_json.h"
#include "tolm/format/finish.h"
#include "tolm/format/schema.h"
#include "writer_impl.h"

namespace tolm::format {
namespace {

using test_support::parsed;

Writer new_writer() {
  auto writer = create_writer();
  // The streamed message is evaluated just when the expectation fails, so error() is not called on
  // a result that holds a writer.
  EXPECT_TRUE(writer.has_value()) << writer.error().message();
  return std::move(*writer);
}

// The first column of the first row of `sql` on the writer's database, as SQLite's quote() writes it.
std::string quoted(const Writer& writer, std::string_view sql) {
  // quote() makes the storage class visible: text comes in single quotes, a number without them,
  // and NULL as the word NULL. The inner parentheses turn the query into a scalar subquery, which
  // gives NULL when there is no row.
  auto value = writer.impl().connection.query_value(fmt::format("SELECT quote(({}))", sql));
  EXPECT_TRUE(value.has_value()) << value.error().message();
  // A failed EXPECT does not leave the function, so this return keeps the code below from reading
  // a value that is not there.
  if (!value) return {};
  const auto* text = std::get_if<std::string>(&*value);
  return text == nullptr ? "<not text>" : *text;
}

std::int64_t integer(const Writer& writer, std::string_view sql) {
  auto value = writer.impl().connection.query_value(sql);
  EXPECT_TRUE(value.has_value()) << value.error().message();
  const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
  return number == nullptr ? -1 : *number;
}

// A complete documents row under the given id. unit_count stays 1 however many units a test adds;
// inserting does not compare the two, and the Batch test finishes with three units.
Document document(std::string id) {
  return Document{.id = std::move(id),
                  .kind = "book",
                  .metadata = parsed(R"({"type":"book","title":"Libro"})"),
                  .source_sha256 = std::string(64, 'a'),
                  .mime = "application/pdf",
                  .bytes = 1234,
                  .unit_count = 1,
                  .created = "2025-01-01T00:00:00Z",
                  .updated = "2025-01-01T00:00:00Z"};
}

// A unit whose anchor page follows `ord`. In the format string the doubled braces stand for single
// ones, so ord 1 gives {"type":"page","physical":1}.
Unit unit(std::string id, std::string document_id, std::int64_t ord) {
  return Unit{.id = std::move(id),
              .document = std::move(document_id),
              .ord = ord,
              .anchor = parsed(fmt::format(R"({{"type":"page","physical":{}}})", ord)),
              .text = "texto",
              .reader = "ocr"};
}

// The dtype is free text so that tests can pass one the library does not know, such as bf16.
// `created` is left out: put_space fills it in, while insert_space stores NULL.
Space space(std::string id, std::string dtype, std::int64_t dims) {
  return Space{.id = std::move(id),
               .provider = "test",
               .model = "m",
               .dims = dims,
               .dtype = std::move(dtype),
               .modalities = parsed(R"(["text"])")};
}

TEST(CreateWriter, EmptyDocumentWithTheHeaderValues) {
  Writer writer = new_writer();
  EXPECT_EQ(integer(writer, "PRAGMA application_id"), tolm_application_id);
  EXPECT_EQ(integer(writer, "PRAGMA user_version"), 500);
  EXPECT_EQ(integer(writer, "PRAGMA page_size"), 4096);
  // SQLite leaves foreign keys off unless the connection or a build option turns them on. The
  // tests that expect FOREIGN KEY errors depend on this setting.
  EXPECT_EQ(integer(writer, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(integer(writer, "SELECT count(*) FROM sqlite_master WHERE name = 'fragments_fts'"), 1);
  EXPECT_EQ(integer(writer, "SELECT count(*) FROM tolm_meta"), 0);
  EXPECT_TRUE(writer.meta().empty());
  EXPECT_FALSE(writer.seal().has_value());
  EXPECT_FALSE(writer.trigram());
  EXPECT_FALSE(writer.document_row_id().has_value());
}

TEST(InsertRow, BindsEachJsonKindByColumn) {
  // `detail` holds JSON text; `ms` is a plain column of the same table (with INTEGER affinity, which keeps
  // every storage class but text that looks like a number).
  struct Case {
    std::string_view name;
    std::string_view value;
    std::string_view json_text;
    std::string_view plain;
  };
  // A JSON column gets the serialised text, so the string Intro keeps its double quotes there,
  // while a plain column gets the bare value and booleans as 1 or 0. Arrays and objects are text
  // in both, and JSON null is SQL NULL in both. 18446744073709551615 is 2^64 − 1, above the signed
  // 64-bit integers SQLite can store, so the plain column takes it as a real.
  const Case cases[] = {
      {"null", "null", "NULL", "NULL"},
      {"true", "true", "'true'", "1"},
      {"false", "false", "'false'", "0"},
      {"integer", "7", "'7'", "7"},
      {"negative integer", "-5", "'-5'", "-5"},
      {"unsigned above the signed range", "18446744073709551615", "'18446744073709551615'",
       "1.84467440737095516156e+19"},
      {"double", "0.5", "'0.5'", "0.5"},
      {"string", R"("Intro")", R"('"Intro"')", "'Intro'"},
      {"escaped string", R"("a\"b")", R"('"a\"b"')", R"('a"b')"},
      {"array", R"([1,"a"])", R"('[1,"a"]')", R"('[1,"a"]')"},
      {"object keeps member order", R"({"b":1,"a":[]})", R"('{"b":1,"a":[]}')", R"('{"b":1,"a":[]}')"},
  };
  Writer writer = new_writer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json row = Json::object();
    // The case name doubles as the key by which the queries below find the row.
    row["stage"] = std::string(c.name);
    row["document"] = "d";
    row["at"] = "t";
    row["detail"] = parsed(c.value);
    row["ms"] = parsed(c.value);
    // A member that matches no column is passed over and does not make the insert fail.
    row["not_a_column"] = "ignored";
    ASSERT_TRUE(insert_row(writer, provenance_table, row));
    const std::string where = fmt::format(" FROM provenance WHERE stage = '{}'", c.name);
    EXPECT_EQ(quoted(writer, "SELECT detail" + where), c.json_text);
    EXPECT_EQ(quoted(writer, "SELECT ms" + where), c.plain);
  }
  EXPECT_EQ(integer(writer, "SELECT typeof(ms) = 'real' FROM provenance WHERE detail = '18446744073709551615'"), 1);
}

TEST(InsertRow, ColumnsTheRowLacksTakeNoPartAndFailuresAreSqlite) {
  Writer writer = new_writer();
  // Only the named columns are written, so the schema's default fills `context`.
  ASSERT_TRUE(insert_row(writer, fragments_table,
                         parsed(R"({"id":"f1","document":"d","unit":"u","ord":1,"text":"t","anchor":{}})")));
  EXPECT_EQ(quoted(writer, "SELECT context FROM fragments"), "''");
  // The `ord` differs from the first row's, so the repeated id is what clashes.
  auto duplicate = insert_row(writer, fragments_table,
                              parsed(R"({"id":"f1","document":"d","unit":"u","ord":2,"text":"t","anchor":{}})"));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message(), "SQLite error: UNIQUE constraint failed: fragments.id");
  EXPECT_EQ(integer(writer, "SELECT count(*) FROM fragments"), 1);
}

TEST(RecordInserts, UnitBeforeItsDocumentFailsTheForeignKey) {
  Writer writer = new_writer();
  auto orphan = insert_unit(writer, unit("u1", "d1", 1));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().message(), "SQLite error: FOREIGN KEY constraint failed");
  // The refused unit left nothing behind, so the same record goes in once its document exists.
  ASSERT_TRUE(insert_document(writer, document("d1")));
  EXPECT_TRUE(insert_unit(writer, unit("u1", "d1", 1)));
  EXPECT_EQ(integer(writer, "SELECT count(*) FROM units"), 1);
}

TEST(RecordInserts, DocumentRowIsReplacedUnlessUnitsReferToIt) {
  Writer writer = new_writer();
  ASSERT_TRUE(insert_document(writer, document("first")));
  // The table keeps a single document: the second insert removes the first row, and
  // document_row_id follows it.
  ASSERT_TRUE(insert_document(writer, document("second")));
  EXPECT_EQ(quoted(writer, "SELECT group_concat(id) FROM documents"), "'second'");
  EXPECT_EQ(writer.document_row_id(), "second");

  // From here a unit refers to the row, so removing it would break the foreign key. The insert
  // fails, and both the stored row and the remembered id stay as they were.
  ASSERT_TRUE(insert_unit(writer, unit("u1", "second", 1)));
  auto replaced = insert_document(writer, document("third"));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(), "SQLite error: FOREIGN KEY constraint failed");
  EXPECT_EQ(quoted(writer, "SELECT group_concat(id) FROM documents"), "'second'");
  EXPECT_EQ(writer.document_row_id(), "second");
}

TEST(RecordInserts, FailedDocumentInsertLeavesTheTableEmptyAndTheIdAsItWas) {
  Writer writer = new_writer();
  ASSERT_TRUE(insert_document(writer, document("first")));
  Document broken = document("second");
  broken.bytes = 1;
  // A row the schema refuses: a second documents row can only fail on its own constraints, so break one.
  ASSERT_TRUE(writer.impl().connection.exec("CREATE TRIGGER refuse BEFORE INSERT ON documents BEGIN "
                                            "SELECT RAISE(ABORT, 'refused'); END"));
  auto inserted = insert_document(writer, broken);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().message(), "SQLite error: refused");
  // The earlier row is already gone when the new one is refused, and it is not brought back. The
  // remembered id changes just on success, so it still says `first`.
  EXPECT_EQ(integer(writer, "SELECT count(*) FROM documents"), 0);
  EXPECT_EQ(writer.document_row_id(), "first");
}

TEST(RecordInserts, UnitFieldsAbsentAndNotFinite) {
  Writer writer = new_writer();
  ASSERT_TRUE(insert_document(writer, document("d")));
  Unit bare = unit("bare", "d", 1);
  // SQL has no infinity literal to rely on here: a time that is not finite is stored as NULL, like
  // a missing one.
  bare.t0 = std::numeric_limits<double>::infinity();
  bare.confidence = 0.5;
  ASSERT_TRUE(insert_unit(writer, bare));
  // Joining with a bare NULL would make the whole result NULL, so each field is quoted first. Nine
  // fields give the word nine times, and the outer quote() adds the single quotes.
  EXPECT_EQ(quoted(writer, "SELECT quote(notes) || quote(header) || quote(footer) || quote(image) || quote(thumbnail) || "
                           "quote(printed) || quote(t0) || quote(t1) || quote(words) FROM units"),
            "'NULLNULLNULLNULLNULLNULLNULLNULLNULL'");
  EXPECT_EQ(quoted(writer, "SELECT confidence FROM units"), "0.5");
  EXPECT_EQ(quoted(writer, "SELECT anchor FROM units"), R"('{"type":"page","physical":1}')");

  // NaN becomes NULL as well, but `confidence` must not be NULL, so the unit is refused instead of
  // getting a default.
  Unit doubtful = unit("nan", "d", 2);
  doubtful.confidence = std::nan("");
  auto refused = insert_unit(writer, doubtful);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "SQLite error: NOT NULL constraint failed: units.confidence");
}

TEST(RecordInserts, EveryTableTakesItsRecord) {
  Writer writer = new_writer();
  ASSERT_TRUE(insert_document(writer, document("d")));
  ASSERT_TRUE(insert_unit(writer, unit("u1", "d", 1)));
  ASSERT_TRUE(insert_section(writer, Section{.id = "s1", .document = "d", .level = 1, .title = "Uno", .unit_from = "u1"}));
  // `n` is set explicitly, and the query below finds the fragment by it. The section is a JSON
  // value, not plain text.
  ASSERT_TRUE(insert_fragment(writer, Fragment{.n = 4, .id = "f1", .document = "d", .unit = "u1", .ord = 1,
                                               .text = "texto", .section = Json("Intro"), .anchor = parsed("{}")}));
  ASSERT_TRUE(insert_figure(writer, Figure{.id = "g1", .document = "d", .unit = "u1", .image = "blob:g", .anchor = parsed("{}")}));
  ASSERT_TRUE(insert_provenance(writer, Provenance{.document = "d", .stage = "ocr", .ms = 12, .at = "t"}));
  ASSERT_TRUE(insert_extension(writer, Extension{.name = "x", .version = "1", .required = true}));
  EXPECT_EQ(quoted(writer, "SELECT section FROM fragments WHERE n = 4"), R"('"Intro"')");
  // Seven characters are the five of Intro and its two double quotes, which confirms that JSON
  // text was stored.
  EXPECT_EQ(integer(writer, "SELECT length(section) FROM fragments"), 7);
  EXPECT_EQ(quoted(writer, "SELECT required FROM extensions"), "1");
  EXPECT_EQ(quoted(writer, "SELECT title || level FROM sections"), "'Uno1'");
  EXPECT_EQ(quoted(writer, "SELECT image FROM figures"), "'blob:g'");
  EXPECT_EQ(quoted(writer, "SELECT ms FROM provenance"), "12");
}

TEST(InsertBlob, StoresDigestAndReplacesByKey) {
  Writer writer = new_writer();
  const Bytes first{'a', 'b', 'c'};
  const Bytes second{'x'};
  // The return value is the reference to the blob, `blob:` followed by its key, which other
  // records can hold, as the figure in the test above does.
  EXPECT_EQ(insert_blob(writer, "img/1", "image/png", first), "blob:img/1");
  // The same key replaces type, digest and data together, so the table ends with two rows: this
  // one and `empty`.
  EXPECT_EQ(insert_blob(writer, "img/1", "image/jpeg", second), "blob:img/1");
  EXPECT_EQ(insert_blob(writer, "empty", "text/plain", Bytes{}), "blob:empty");
  EXPECT_EQ(integer(writer, "SELECT count(*) FROM blobs"), 2);
  EXPECT_EQ(quoted(writer, "SELECT mime || ' ' || sha256 || ' ' || hex(data) FROM blobs WHERE key = 'img/1'"),
            "'image/jpeg " + sha256_hex("x") + " 78'");
  // No bytes must be stored as a blob of length 0. Had they become NULL, typeof would say `null`.
  EXPECT_EQ(quoted(writer, "SELECT typeof(data) || length(data) FROM blobs WHERE key = 'empty'"), "'blob0'");
  EXPECT_EQ(quoted(writer, "SELECT sha256 FROM blobs WHERE key = 'empty'"), "'" + sha256_hex("") + "'");
}

TEST(Batch, RowsAreThoseOfSingleInserts) {
  Writer writer = new_writer();
  ASSERT_TRUE(begin_batch(writer));
  ASSERT_TRUE(begin_batch(writer));  // nested: still the one batch
  ASSERT_TRUE(insert_document(writer, document("d")));
  ASSERT_TRUE(insert_unit(writer, unit("u1", "d", 1)));
  EXPECT_FALSE(insert_unit(writer, unit("u2", "missing", 2)));  // undoes only itself
  // The batch stays usable after the refused unit, and u1 from before the failure is kept.
  ASSERT_TRUE(insert_unit(writer, unit("u3", "d", 3)));
  ASSERT_TRUE(commit_batch(writer));
  ASSERT_TRUE(commit_batch(writer));  // nothing open: nothing to do
  EXPECT_EQ(quoted(writer, "SELECT group_concat(id) FROM units"), "'u1,u3'");

  // `finish` commits a batch left open.
  ASSERT_TRUE(begin_batch(writer));
  ASSERT_TRUE(insert_unit(writer, unit("u4", "d", 4)));
  auto bytes = finish(writer);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  // The writer can still be queried after finish, and the three units are u1, u3 and u4.
  EXPECT_EQ(integer(writer, "SELECT count(*) FROM units"), 3);
}

TEST(Spaces, PutSpaceChecksTheDtypeAndFillsCreated) {
  Writer writer = new_writer();
  ASSERT_TRUE(put_space(writer, space("s", "f32", 3)));
  auto unknown = put_space(writer, space("s", "bf16", 3));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "vector error: unknown dtype `bf16`");
  EXPECT_EQ(quoted(writer, "SELECT dtype FROM spaces WHERE id = 's'"), "'f32'");  // nothing executed

  const std::string created = quoted(writer, "SELECT created FROM spaces WHERE id = 's'");
  // The time has 20 characters, and quote() adds one single quote at each end.
  EXPECT_EQ(created.size(), 22U) << created;  // 'YYYY-MM-DDTHH:MM:SSZ'
  EXPECT_EQ(created.back() - 0, '\'');
  Space dated = space("s", "i8", 2);
  dated.created = "2020-01-01T00:00:00Z";
  dated.task_prefixes = parsed(R"({"query":"q: "})");
  dated.normalized = false;
  // No vector refers to the space yet, so the same id is replaced and not refused.
  ASSERT_TRUE(put_space(writer, dated));
  // The joined text reads: created, then i8, then dims 2, then 0 for not normalized, then the two
  // JSON texts.
  EXPECT_EQ(quoted(writer, "SELECT created || dtype || dims || normalized || task_prefixes || modalities FROM spaces"),
            R"('2020-01-01T00:00:00Zi820{"query":"q: "}["text"]')");
}

TEST(Spaces, InsertSpaceTakesTheRecordAsItStands) {
  Writer writer = new_writer();
  // Unlike put_space, this neither checks the dtype nor fills `created`, and a repeated id is an
  // error instead of a replacement.
  ASSERT_TRUE(insert_space(writer, space("s", "bf16", 3)));
  EXPECT_EQ(quoted(writer, "SELECT dtype || quote(created) FROM spaces"), "'bf16NULL'");
  auto duplicate = insert_space(writer, space("s", "f32", 3));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message(), "SQLite error: UNIQUE constraint failed: spaces.id");
  // The unknown dtype comes to light here, when the stored row is read back to obtain its shape.
  auto shape = space_shape(writer, "s");
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error().message(), "vector error: unknown dtype `bf16`");
}

TEST(Spaces, ShapeOfStoredSpaces) {
  Writer writer = new_writer();
  // Plain SQL goes around the record type, so that the table can hold dims such as −3 and 2.5.
  ASSERT_TRUE(writer.impl().connection.exec(
      "INSERT INTO spaces (id, provider, model, dims, dtype, modalities) VALUES "
      "('f16', 'p', 'm', 4, 'f16', '[]'), ('negative', 'p', 'm', -3, 'i8', '[]'), "
      "('fraction', 'p', 'm', 2.5, 'f32', '[]')"));
  EXPECT_EQ(space_shape(writer, "f16"), (SpaceShape{VectorDtype::F16, 4}));
  // Dims below zero are read as 0, so the shape never carries a negative count.
  EXPECT_EQ(space_shape(writer, "negative"), (SpaceShape{VectorDtype::I8, 0}));
  // A fractional dims is reported like a space that does not exist. Ids are compared with their
  // case, so `F16` does not find `f16`.
  for (std::string_view id : {"fraction", "missing", "F16"}) {
    SCOPED_TRACE(id);
    auto shape = space_shape(writer, id);
    ASSERT_FALSE(shape.has_value());
    EXPECT_EQ(shape.error().message(), fmt::format("vector error: unknown space `{}`; add it first", id));
  }
}

TEST(Vectors, CheckedAgainstTheirSpace) {
  Writer writer = new_writer();
  ASSERT_TRUE(put_space(writer, space("half", "f16", 4)));
  ASSERT_TRUE(writer.impl().connection.exec(
      "INSERT INTO spaces (id, provider, model, dims, dtype, modalities) VALUES ('none', 'p', 'm', -3, 'f32', '[]')"));
  const std::vector<float> four{1.0F, -2.0F, 0.0F, 0.5F};
  const std::vector<float> five{1, 2, 3, 4, 5};

  ASSERT_TRUE(put_vector(writer, TargetKind::Fragment, "f1", "half", four));
  // As halves the values 1, −2, 0 and 0.5 are 3C00, C000, 0000 and 3800, each stored with its low
  // byte first.
  EXPECT_EQ(quoted(writer, "SELECT hex(data) || '/' || document || '/' || target FROM vectors"),
            "'003C00C000000038//fragment'");  // no documents row: empty document text

  struct Failure {
    std::string_view name;
    Result<void> result;
    std::string_view message;
  };
  // The four calls run while this array is built, before the first check. Space `half` has 4
  // elements of 2 bytes, so a ready-made blob must have 8 bytes. The dims of −3 count as 0, so
  // just an empty vector fits that space, as the line after the loop shows.
  const Failure failures[] = {
      {"too many values", put_vector(writer, TargetKind::Unit, "u1", "half", five),
       "vector error: vector for `u1` has 5 dimensions, space `half` has 4"},
      {"unknown space", put_vector(writer, TargetKind::Unit, "u1", "nowhere", four),
       "vector error: unknown space `nowhere`; add it first"},
      {"blob of the wrong length", put_vector_data(writer, TargetKind::Figure, "g1", "half", Bytes(7)),
       "vector error: vector for `g1` has 7 bytes, expected 8"},
      {"dims below zero take no values", put_vector(writer, TargetKind::Unit, "u1", "none", four),
       "vector error: vector for `u1` has 4 dimensions, space `none` has 0"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.result.has_value());
    EXPECT_EQ(f.result.error().message(), f.message);
  }
  EXPECT_TRUE(put_vector(writer, TargetKind::Unit, "u1", "none", std::vector<float>{}));
  EXPECT_EQ(quoted(writer, "SELECT typeof(data) || length(data) FROM vectors WHERE space = 'none'"), "'blob0'");

  ASSERT_TRUE(insert_document(writer, document("d")));
  const std::vector<float> other{0.0F, 0.0F, 0.0F, 1.0F};
  // The same target, id and space replace the earlier vector. The document column is now `d`,
  // since a documents row exists by this time. The single result also shows that the refused calls
  // stored nothing in `half`.
  ASSERT_TRUE(put_vector(writer, TargetKind::Fragment, "f1", "half", other));
  EXPECT_EQ(quoted(writer, "SELECT group_concat(hex(data) || '/' || document) FROM vectors WHERE space = 'half'"),
            "'000000000000003C/d'");
}

TEST(Vectors, SpaceWithVectorsCannotBeReplaced) {
  Writer writer = new_writer();
  ASSERT_TRUE(put_space(writer, space("s", "f32", 1)));
  ASSERT_TRUE(put_vector(writer, TargetKind::Unit, "u1", "s", std::vector<float>{1.0F}));
  // Replacing the space would leave an f32 blob described as i8. The vector's foreign key stops
  // that, and the stored dtype stays f32.
  auto replaced = put_space(writer, space("s", "i8", 1));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(), "SQLite error: FOREIGN KEY constraint failed");
  EXPECT_EQ(quoted(writer, "SELECT dtype FROM spaces"), "'f32'");
}

}  // namespace
}  // namespace tolm::format
