/*
 * Checks how sections and fragments become JSON and how they are read back from a document. Most
 * tests build a document image from a few SQL statements, open a Reader on it, run one read and
 * compare the result, turned to text, with a literal. A read that fails turns into its error
 * message, so good and bad rows fit in the same case tables. The statements in fragment_rows and
 * their expected JSON in fragment5 and fragment7 are shared by several tests, so a change to one
 * of the three must be matched in the others.
 */
#include "tolm/format/section.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "record_text.h"

namespace tolm::format {
namespace {

using test_support::open_image;
using test_support::outcome_text;
using test_support::parsed;

// The comparison is made on the compact text, not on parsed values, so the order of the keys and
// the explicit nulls are part of what is checked. Parsed objects could compare equal with keys in
// another order.
TEST(SectionJson, EveryKeyInOrderAbsentAsNull) {
  // The parent, unit_to and summary are not given here, and each must still appear, as null, at
  // its own place among the keys.
  Section section{.id = "s1", .document = "doc", .level = 1, .title = "Uno", .unit_from = "u1"};
  EXPECT_EQ(json_compact(to_json(section)),
            R"({"id":"s1","document":"doc","parent":null,"level":1,"title":"Uno","unit_from":"u1","unit_to":null,)"
            R"("summary":null})");
  // Filling in the absent members must change only their values: the eight keys keep their places.
  section.parent = "s0";
  section.unit_to = "u3";
  section.summary = "r";
  EXPECT_EQ(json_compact(to_json(section)),
            R"({"id":"s1","document":"doc","parent":"s0","level":1,"title":"Uno","unit_from":"u1","unit_to":"u3",)"
            R"("summary":"r"})");
}

TEST(FragmentJson, EveryKeyInOrderAbsentAsNull) {
  // The context is set to an empty string and must come out as "", not as null. Only the members
  // left unset here are written as null.
  Fragment fragment{.n = 7, .id = "f7", .document = "doc", .unit = "u1", .ord = 2, .text = "t", .context = ""};
  EXPECT_EQ(json_compact(to_json(fragment)),
            R"({"n":7,"id":"f7","document":"doc","unit":"u1","ord":2,"text":"t","context":"","section":null,)"
            R"("anchor":null,"anchor_end":null,"search_text":null})");
  // These three hold parsed JSON and are embedded as values, so 12 comes out as a number without
  // quotes. An anchor_end that is a plain string is written as that string, with no check that it
  // looks like an anchor.
  fragment.section = parsed("12");
  fragment.anchor = parsed(R"({"type":"page","physical":1})");
  fragment.anchor_end = parsed(R"("not an anchor")");
  fragment.search_text = "s";
  EXPECT_EQ(json_compact(to_json(fragment)),
            R"({"n":7,"id":"f7","document":"doc","unit":"u1","ord":2,"text":"t","context":"","section":12,)"
            R"("anchor":{"type":"page","physical":1},"anchor_end":"not an anchor","search_text":"s"})");
}

TEST(ReadSections, OrderNullsAndBadRows) {
  // Each case gives a name, the SQL to run and the expected text. The first inserts s2, s10, s1
  // and expects s1, s10, s2: "s1" is a prefix of "s10", and '1' sorts before '2'. In the null
  // title case a good row comes along with the bad one, and the error still replaces the whole
  // list. A missing table counts as no sections, not as a failure.
  const test_support::ReadCase cases[] = {
      // By id in binary order, not in outline order.
      {"id order", "INSERT INTO sections VALUES ('s2', 'd', NULL, 1, 'Dos', 'u3', NULL, NULL), "
                   "('s10', 'd', 's1', 2, 'Diez', 'u2', 'u2', 'r'), ('s1', 'd', NULL, 1, 'Uno', 'u1', 'u2', NULL)",
       R"([{"id":"s1","document":"d","parent":null,"level":1,"title":"Uno","unit_from":"u1","unit_to":"u2","summary":null},)"
       R"({"id":"s10","document":"d","parent":"s1","level":2,"title":"Diez","unit_from":"u2","unit_to":"u2","summary":"r"},)"
       R"({"id":"s2","document":"d","parent":null,"level":1,"title":"Dos","unit_from":"u3","unit_to":null,"summary":null}])"},
      {"null title", "INSERT INTO sections VALUES ('s1', 'd', NULL, 1, 'Uno', 'u1', NULL, NULL), "
                     "('s2', 'd', NULL, 1, NULL, 'u1', NULL, NULL)",
       "invalid data: bad section row: invalid type: null, expected a string"},
      {"text level", "INSERT INTO sections VALUES ('s1', 'd', NULL, 'one', 'Uno', 'u1', NULL, NULL)",
       R"(invalid data: bad section row: invalid type: string "one", expected i64)"},
      {"no table", "DROP TABLE sections;", "[]"},
  };
  // The null and text values have to get into the table, so that it is the reader, and not the
  // insert, that refuses them.
  test_support::expect_reads(cases, test_support::relaxed_current_document,
                             [](const Reader& reader) { return outcome_text(read_sections(reader)); });
}

// Row 7 is inserted before row 5, so a read that gave rows back in insertion order would be
// noticed. The anchor_end of row 5 is cut short on purpose and is not valid JSON. The closing
// semicolon lets other tests append further statements.
constexpr std::string_view fragment_rows = R"sql(
INSERT INTO fragments (n, id, document, unit, ord, text, context, section, anchor, anchor_end, search_text) VALUES
  (7, 'f7', 'd', 'u2', 1, 'siete', 'c', '{"t":"S"}', '{"type":"page","physical":2}', NULL, 's'),
  (5, 'f5', 'd', 'u1', 1, 'cinco', '', NULL, '{"type":"page","physical":1}', '{"type":"page"', NULL);
)sql";

// The broken anchor_end does not fail the row: its raw text comes back as a JSON string, hence the
// escaped quotes. A stored NULL, as in section here, becomes null.
constexpr std::string_view fragment5 =
    R"({"n":5,"id":"f5","document":"d","unit":"u1","ord":1,"text":"cinco","context":"","section":null,"anchor":{"type":"page","physical":1},"anchor_end":"{\"type\":\"page\"","search_text":null})";
// Columns with valid JSON text are embedded as objects, so section appears as {"t":"S"} and not as
// a quoted string.
constexpr std::string_view fragment7 =
    R"({"n":7,"id":"f7","document":"d","unit":"u2","ord":1,"text":"siete","context":"c","section":{"t":"S"},"anchor":{"type":"page","physical":2},"anchor_end":null,"search_text":"s"})";

TEST(ReadFragments, AllByNumberOneById) {
  Reader reader = open_image(test_support::relaxed_current_document(fragment_rows));
  // Both rows come back in ascending number, 5 then 7, the reverse of their insertion.
  EXPECT_EQ(outcome_text(read_fragments(reader)), fmt::format("[{},{}]", fragment5, fragment7));
  EXPECT_EQ(outcome_text(read_fragment(reader, "f7")), fragment7);
  // Ids are matched with case, and an id that matches nothing is an ordinary result, "none", not
  // an error.
  EXPECT_EQ(outcome_text(read_fragment(reader, "F7")), "none");
  // The whole argument is compared as one id, quotes included. Joined into the SQL text, its
  // condition would hold for each row and a fragment would come back.
  EXPECT_EQ(outcome_text(read_fragment(reader, "f7' OR '1'='1")), "none");
}

TEST(ReadFragments, ByNumber) {
  // The added row has a negative number, and its anchor is the JSON text null, which must read the
  // same as an absent anchor. The view is copied into a std::string first because + does not join
  // a string_view and a literal.
  Reader reader = open_image(test_support::relaxed_current_document(
      std::string(fragment_rows) +
      "INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor) VALUES "
      "(-3, 'fm', 'd', 'u1', 0, 'menos', '', 'null');"));
  struct Case {
    std::vector<std::int64_t> numbers;
    std::string expected;
  };
  // The result is an object keyed by number. Asking for 5, 5, 9 gives the single key 5: a repeat
  // adds nothing and an unknown number is left out silently. Asking for 7, 5 still gives 5 first.
  // Asking for 3 finds nothing although -3 exists, so the sign counts. In the fmt strings a
  // doubled brace stands for one brace, and {} takes the fragment.
  const Case cases[] = {
      {{}, "{}"},
      {{5, 5, 9}, fmt::format(R"({{"5":{}}})", fragment5)},
      {{7, 5}, fmt::format(R"({{"5":{},"7":{}}})", fragment5, fragment7)},
      // A negative number is written with its sign.
      {{-3},
       R"({"-3":{"n":-3,"id":"fm","document":"d","unit":"u1","ord":0,"text":"menos","context":"","section":null,"anchor":null,"anchor_end":null,"search_text":null}})"},
      {{3}, "{}"},
  };
  for (const Case& c : cases) {
    // The cases carry no name, so the expected text labels a failure.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(outcome_text(read_fragments_by_n(reader, c.numbers)), c.expected);
  }
}

TEST(ReadFragments, MissingTableAndBadRows) {
  // Without the table each reader gives its own empty form: an empty list, "none" for a single
  // fragment, and an empty object for the lookup by number.
  Reader without = open_image(test_support::current_document("DROP TABLE fragments_fts; DROP TABLE fragments;"));
  EXPECT_EQ(outcome_text(read_fragments(without)), "[]");
  EXPECT_EQ(outcome_text(read_fragment(without, "f1")), "none");
  // Also used by the last check of this test, where number 1 must hit the bad row.
  const std::int64_t one[] = {1};
  EXPECT_EQ(outcome_text(read_fragments_by_n(without, one)), "{}");

  // Each bad row has number 1 and id f1, so the full read, the lookup by id and the lookup by
  // number all reach it. The fraction 0.5 is refused, not cut down to 0.
  const test_support::ReadCase cases[] = {
      {"null context", "INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor) VALUES "
                       "(1, 'f1', 'd', 'u1', 1, 't', NULL, '{}')",
       "invalid data: bad fragment row: invalid type: null, expected a string"},
      {"null unit", "INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor) VALUES "
                    "(1, 'f1', 'd', NULL, 1, 't', '', '{}')",
       "invalid data: bad fragment row: invalid type: null, expected a string"},
      {"fractional ord", "INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor) VALUES "
                         "(1, 'f1', 'd', 'u1', 0.5, 't', '', '{}')",
       "invalid data: bad fragment row: invalid type: floating point `0.5`, expected i64"},
  };
  // Each reader fails alike on the row.
  test_support::expect_reads(cases, test_support::relaxed_current_document,
                             [](const Reader& reader) { return outcome_text(read_fragments(reader)); });
  test_support::expect_reads(cases, test_support::relaxed_current_document,
                             [](const Reader& reader) { return outcome_text(read_fragment(reader, "f1")); });
  test_support::expect_reads(cases, test_support::relaxed_current_document, [&](const Reader& reader) {
    return outcome_text(read_fragments_by_n(reader, one));
  });
}

// A fragment row that the readers refuse: its context is null.
constexpr std::string_view bad_fragment_u3 =
    "INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor) VALUES "
    "(9, 'f9', 'd', 'u3', 1, 't', NULL, '{}');";
// Expected wherever the row of unit u3 is decoded, both when counting and when reading that unit.
constexpr std::string_view null_text_failure = "invalid data: bad fragment row: invalid type: null, expected a string";

TEST(CountFragments, TheReadsSizeOrItsFailure) {
  const test_support::ReadCase cases[] = {
      {"no rows", "", "0"},
      {"two rows", std::string(fragment_rows), "2"},
      {"no table", "DROP TABLE fragments_fts; DROP TABLE fragments;", "0"},
      // One bad row fails the count as it fails the read, good rows before it or not.
      {"bad row after good ones", std::string(fragment_rows) + std::string(bad_fragment_u3), null_text_failure},
      {"fractional ord", "INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor) VALUES "
                         "(1, 'f1', 'd', 'u1', 0.5, 't', '', '{}')",
       "invalid data: bad fragment row: invalid type: floating point `0.5`, expected i64"},
  };
  test_support::expect_reads(cases, test_support::relaxed_current_document, [](const Reader& reader) {
    // Each case is checked twice: here the count is held against the size or the error of a real
    // read, and the returned text is then compared with the literal in the table. This keeps the
    // two functions in step even if the literals are edited.
    auto read = read_fragments(reader);
    std::string count = outcome_text(count_fragments(reader));
    EXPECT_EQ(count, read ? std::to_string(read->size()) : read.error().message());
    return count;
  });
}

TEST(ReadUnitFragments, ThoseOfTheUnitByNumberAndOnlyTheirRowsDecoded) {
  const std::string f8 =
      R"({"n":8,"id":"f8","document":"d","unit":"u1","ord":2,"text":"ocho","context":"","section":null,"anchor":null,"anchor_end":null,"search_text":null})";
  // Row 8 goes in ahead of row 5 and both belong to u1, so the expected order 5, 8 is not the
  // order of insertion. The undecodable row belongs to u3 alone.
  Reader reader = open_image(test_support::relaxed_current_document(
      "INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor) VALUES "
      "(8, 'f8', 'd', 'u1', 2, 'ocho', '', 'null');" +
      std::string(fragment_rows) + std::string(bad_fragment_u3)));
  struct Case {
    std::string_view unit;
    std::string expected;
  };
  // Units are matched exactly: another case, a trailing blank or an empty name finds nothing, and
  // that is an empty list, not an error. The u1 and u2 reads succeed beside the bad row, which
  // shows that rows of other units are not decoded.
  const Case cases[] = {
      {"u1", fmt::format("[{},{}]", fragment5, f8)},
      {"u2", fmt::format("[{}]", fragment7)},
      // The bad row fails only its own unit's read.
      {"u3", std::string(null_text_failure)},
      {"U1", "[]"},
      {"u1 ", "[]"},
      {"", "[]"},
      {"u1' OR '1'='1", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(outcome_text(read_unit_fragments(reader, c.unit)), c.expected);
  }
  Reader without = open_image(test_support::current_document("DROP TABLE fragments_fts; DROP TABLE fragments;"));
  EXPECT_EQ(outcome_text(read_unit_fragments(without, "u1")), "[]");
}

TEST(ReadFragments, GenerationFour) {
  // This older layout has Spanish table, column and anchor names. The readers must give the same
  // JSON as for a current document, so {"tipo":"pagina","fisica":1} is expected back as
  // {"type":"page","physical":1}, and the section text '12' as the number 12.
  Reader reader = open_image(test_support::legacy_document(R"sql(
    INSERT INTO secciones VALUES ('s1', 'd', NULL, 1, 'Uno', 'u1', NULL, 'r');
    INSERT INTO fragmentos (n, id, documento, unidad, orden, texto, contexto, seccion, ancla, ancla_fin, texto_busqueda)
      VALUES (2, 'f2', 'd', 'u1', 1, 'dos', '', '12', '{"tipo":"pagina","fisica":1}', '{"tipo":"pagina","fisica":2}', 'b');
  )sql"));
  EXPECT_EQ(outcome_text(read_sections(reader)),
            R"([{"id":"s1","document":"d","parent":null,"level":1,"title":"Uno","unit_from":"u1","unit_to":null,"summary":"r"}])");
  const std::string f2 =
      R"({"n":2,"id":"f2","document":"d","unit":"u1","ord":1,"text":"dos","context":"","section":12,"anchor":{"type":"page","physical":1},"anchor_end":{"type":"page","physical":2},"search_text":"b"})";
  // The list, the lookup by id, the read by unit and the lookup by number are each compared with
  // the same f2, so the translation has to hold on each of these paths.
  EXPECT_EQ(outcome_text(read_fragments(reader)), "[" + f2 + "]");
  EXPECT_EQ(outcome_text(read_fragment(reader, "f2")), f2);
  EXPECT_EQ(outcome_text(read_unit_fragments(reader, "u1")), "[" + f2 + "]");
  EXPECT_EQ(outcome_text(count_fragments(reader)), "1");
  const std::int64_t two[] = {2};
  EXPECT_EQ(outcome_text(read_fragments_by_n(reader, two)), R"({"2":)" + f2 + "}");
}

}  // namespace
}  // namespace tolm::format
