/*
 * Checks the text of short citations, "(author, year, locator)", in English and Spanish. The
 * author and year come from bibliographic metadata in the shape of CSL JSON, the locator from an
 * anchor and an optional end anchor; tables cover each part by itself before the parts are joined.
 * Much of the input is malformed on purpose: a field of the wrong kind has to lead to a fallback
 * text or to no locator, and an extreme number to a clamped value. The last test goes the whole
 * way from a stored file through the readers to the citation.
 */
#include "tolm/format/cite.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "tolm/format/document.h"
#include "tolm/format/reader.h"
#include "tolm/format/unit.h"

namespace tolm::format {
namespace {

using test_support::parsed;

constexpr auto en = CitationLanguage::English;
constexpr auto es = CitationLanguage::Spanish;

// One row: the input and the expected text in English and in Spanish.
struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view english;
  std::string_view spanish;
};

// Author and year parts: an image anchor adds no locator, so the citation is "(author, year)".
TEST(ShortCitation, AuthorAndYearInBothLanguages) {
  // An author's name is its literal, else the family name with its particle in front, else the
  // given name; entries that yield no name are skipped before authors are counted. One or two
  // names are written out, three or more become the first and "et al.". With no name left the
  // short title stands in, then the title cut at its colon and trimmed, then nothing, which leaves
  // "(, n.d.)".
  const Case cases[] = {
      {"one author", R"({"author":[{"family":"Smith"}],"issued":{"date-parts":[[2020,5,1]]}})", "(Smith, 2020)",
       "(Smith, 2020)"},
      {"two authors", R"({"author":[{"family":"García"},{"family":"Iglesias"}]})", "(García and Iglesias, n.d.)",
       "(García e Iglesias, s. f.)"},
      {"second author with an i sound after h", R"({"author":[{"family":"García"},{"family":"Hidalgo"}]})",
       "(García and Hidalgo, n.d.)", "(García e Hidalgo, s. f.)"},
      {"second author with a diphthong after h", R"({"author":[{"family":"García"},{"family":"Hierro"}]})",
       "(García and Hierro, n.d.)", "(García y Hierro, s. f.)"},
      {"second author with a diphthong", R"({"author":[{"family":"García"},{"family":"Ioannidis"}]})",
       "(García and Ioannidis, n.d.)", "(García y Ioannidis, s. f.)"},
      {"second author with an accented capital i", R"({"author":[{"family":"Ruiz"},{"family":"Íñiguez"}]})",
       "(Ruiz and Íñiguez, n.d.)", "(Ruiz e Íñiguez, s. f.)"},
      {"second author just I", R"({"author":[{"family":"Ruiz"},{"family":"I"}]})", "(Ruiz and I, n.d.)",
       "(Ruiz e I, s. f.)"},
      {"second author just Hi", R"({"author":[{"family":"Ruiz"},{"family":"Hi"}]})", "(Ruiz and Hi, n.d.)",
       "(Ruiz e Hi, s. f.)"},
      {"second author Hü", R"({"author":[{"family":"Ruiz"},{"family":"Hiüe"}]})", "(Ruiz and Hiüe, n.d.)",
       "(Ruiz y Hiüe, s. f.)"},
      {"three authors",
       R"({"author":[{"family":"Alba"},{"family":"Iris"},{"family":"Cano"}],"issued":{"date-parts":[[1999]]}})",
       "(Alba et al., 1999)", "(Alba et al., 1999)"},
      {"literal, particle and given",
       R"({"author":[{"literal":"Organización Mundial de la Salud","family":"X"},{"family":"Gogh","non-dropping-particle":"van","given":"Vincent"},{"given":"Ana"}]})",
       "(Organización Mundial de la Salud et al., n.d.)", "(Organización Mundial de la Salud et al., s. f.)"},
      {"particle", R"({"author":[{"family":"Gogh","non-dropping-particle":"van"}]})", "(van Gogh, n.d.)",
       "(van Gogh, s. f.)"},
      {"given only", R"({"author":[{"given":"Homer","family":""}]})", "(Homer, n.d.)", "(Homer, s. f.)"},
      {"unusable authors are skipped", R"({"author":[{"given":""},"Smith",7,{"family":"Jones"}]})",
       "(Jones, n.d.)", "(Jones, s. f.)"},
      {"all skipped: title cut at the colon", R"({"author":[{}],"title":"  Cien años de soledad : novela"})",
       "(Cien años de soledad, n.d.)", "(Cien años de soledad, s. f.)"},
      {"short title wins", R"({"title-short":"Cien años","title":"Cien años de soledad: novela"})",
       "(Cien años, n.d.)", "(Cien años, s. f.)"},
      {"empty short title", R"({"title-short":"","title":"Dune"})", "(Dune, n.d.)", "(Dune, s. f.)"},
      {"author not an array", R"({"author":{"family":"Smith"},"title":"Dune"})", "(Dune, n.d.)",
       "(Dune, s. f.)"},
      {"nothing at all", R"({})", "(, n.d.)", "(, s. f.)"},
      {"metadata not an object", R"("Smith 2020")", "(, n.d.)", "(, s. f.)"},
      {"year as a string", R"({"title":"T","issued":{"date-parts":[[" 1999 "]]}})", "(T, 1999)", "(T, 1999)"},
      {"year as a string with a plus", R"({"title":"T","issued":{"date-parts":[["+1999"]]}})", "(T, 1999)",
       "(T, 1999)"},
      {"year string not a number", R"({"title":"T","issued":{"date-parts":[["c. 1999"]]}})", "(T, n.d.)",
       "(T, s. f.)"},
      {"year before 1", R"({"title":"T","issued":{"date-parts":[[-43]]}})", "(T, 43 BC)", "(T, 43 a. C.)"},
      {"year 0", R"({"title":"T","issued":{"date-parts":[[0]]}})", "(T, 0 BC)", "(T, 0 a. C.)"},
      {"year -1 as a string", R"({"title":"T","issued":{"date-parts":[["-1"]]}})", "(T, 1 BC)", "(T, 1 a. C.)"},
      {"fractional year cut toward zero", R"({"title":"T","issued":{"date-parts":[[1999.9]]}})", "(T, 1999)",
       "(T, 1999)"},
      {"fraction below one is year 0", R"({"title":"T","issued":{"date-parts":[[-0.5]]}})", "(T, 0 BC)",
       "(T, 0 a. C.)"},
      {"empty date parts", R"({"title":"T","issued":{"date-parts":[]}})", "(T, n.d.)", "(T, s. f.)"},
      {"empty first date", R"({"title":"T","issued":{"date-parts":[[]]}})", "(T, n.d.)", "(T, s. f.)"},
      {"date not an array", R"({"title":"T","issued":{"date-parts":[2020]}})", "(T, n.d.)", "(T, s. f.)"},
      {"year of another kind", R"({"title":"T","issued":{"date-parts":[[null]]}})", "(T, n.d.)", "(T, s. f.)"},
      {"literal date only", R"({"title":"T","issued":{"literal":"2020"}})", "(T, n.d.)", "(T, s. f.)"},
  };
  const Json image = parsed(R"({"type":"image"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The year is the first number of the first date in `date-parts`; a literal date is not looked
    // at. Text is accepted with spaces or a sign around the number, but "c. 1999" is not.
    // Fractions are cut toward zero, so -0.5 is year 0, and a year of 0 or less is written by its
    // magnitude with the era: -43 gives "43 BC".
    Json metadata = parsed(c.input);
    EXPECT_EQ(short_citation(metadata, image, Json(), en), c.english);
    // Spanish "y" turns into "e" before an i sound, with or without a silent h: Iglesias, Hidalgo,
    // Íñiguez. It stays "y" where the i opens a diphthong, as in Hierro or Ioannidis, so the
    // letter after the i has to be looked at; in "I" and "Hi" there is none, and "e" is used.
    EXPECT_EQ(short_citation(metadata, image, Json(), es), c.spanish);
  }
}

// Hostile files can hold any number; none may overflow (the sanitizer build runs this).
TEST(ShortCitation, ExtremeYearsSaturate) {
  struct Row {
    std::string_view name;
    // Held as a value and not as JSON text, because JSON has no way to write NaN or infinity.
    Json year;
    std::string_view english;
  };
  // Numbers out of range are clamped to the signed 64-bit limits, while text out of range counts
  // as no year at all. The magnitude of the lowest year, 9223372036854775808, is one more than a
  // signed 64-bit integer can hold, so plain negation would overflow.
  const Row rows[] = {
      {"most negative integer", Json(std::numeric_limits<std::int64_t>::min()), "9223372036854775808 BC"},
      {"most negative integer as text", Json("-9223372036854775808"), "9223372036854775808 BC"},
      {"largest unsigned integer", Json(std::numeric_limits<std::uint64_t>::max()), "9223372036854775807"},
      {"text beyond the signed range", Json("9223372036854775808"), "n.d."},
      {"huge double", Json(1e300), "9223372036854775807"},
      {"huge negative double", Json(-1e300), "9223372036854775808 BC"},
      {"not a number", Json(std::nan("")), "n.d."},
      {"infinity", Json(-std::numeric_limits<double>::infinity()), "n.d."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // `Json::array` is spelled out because a list of one element in bare braces may be taken for
    // the element itself.
    Json metadata = {{"title", "T"}, {"issued", {{"date-parts", Json::array({Json::array({row.year})})}}}};
    EXPECT_EQ(short_citation(metadata, Json(), Json(), en), "(T, " + std::string(row.english) + ")");
  }
}

// Locators: the anchor, the end anchor ("null" for none) and the expected locator ("(none)" for none).
TEST(CiteLocator, ByAnchorTypeInBothLanguages) {
  struct Row {
    std::string_view name;
    std::string_view anchor;
    // The end counts only if its type is the anchor's: a page that ends in a time is cited as the
    // page alone, and a time that ends in a page as its start alone.
    std::string_view end;
    std::string_view english;
    // Abbreviations such as "p.", "fol.", "v." and the section sign are shared by both languages;
    // the words for paragraph, slide, row and a missing page number differ.
    std::string_view spanish;
  };
  // A printed label is bracketed if its source is "inferred", each end of a range by itself: "pp.
  // [12]-15". Equal labels collapse to one page, but 5 and "5" are of different kinds and give
  // "pp. 5-5". If the foliation is the same at both ends one plural abbreviation serves the range;
  // otherwise each end carries its own, as in "fol. 3r-p. 4v". If only the end has a label, that
  // label is cited alone.
  const Row rows[] = {
      {"printed page", R"({"type":"page","physical":14,"printed":"12"})", "null", "p. 12", "p. 12"},
      {"inferred label", R"({"type":"page","printed":12,"source":"inferred"})", "null", "p. [12]", "p. [12]"},
      {"inferred label to a read one", R"({"type":"page","printed":12,"source":"inferred"})",
       R"({"type":"page","printed":15})", "pp. [12]-15", "pp. [12]-15"},
      {"page range", R"({"type":"page","printed":"5"})", R"({"type":"page","printed":"9"})", "pp. 5-9",
       "pp. 5-9"},
      {"same label twice", R"({"type":"page","printed":"5"})", R"({"type":"page","printed":"5"})", "p. 5", "p. 5"},
      {"equal labels of different kinds", R"({"type":"page","printed":5})", R"({"type":"page","printed":"5"})",
       "pp. 5-5", "pp. 5-5"},
      {"no printed label", R"({"type":"page","physical":3})", "null", "n. pag.", "s. p."},
      {"null printed label", R"({"type":"page","printed":null})", R"({"type":"page"})", "n. pag.", "s. p."},
      {"only the end has a label", R"({"type":"page"})", R"({"type":"page","printed":"9"})", "p. 9", "p. 9"},
      {"end of another type is ignored", R"({"type":"page","printed":"5"})", R"({"type":"time","printed":"9"})",
       "p. 5", "p. 5"},
      {"label of another kind", R"({"type":"page","printed":true})", "null", "p. ", "p. "},
      {"leaf range", R"({"type":"page","foliation":"leaf","printed":"3r"})",
       R"({"type":"page","foliation":"leaf","printed":"4v"})", "fols. 3r-4v", "fols. 3r-4v"},
      {"leaf to page", R"({"type":"page","foliation":"leaf","printed":"3r"})", R"({"type":"page","printed":"4v"})",
       "fol. 3r-p. 4v", "fol. 3r-p. 4v"},
      {"inferred leaf", R"({"type":"page","foliation":"leaf","printed":"3","source":"inferred"})", "null",
       "fol. [3]", "fol. [3]"},
      {"columns", R"({"type":"page","foliation":"column","printed":"7"})",
       R"({"type":"page","foliation":"column","printed":"8"})", "cols. 7-8", "cols. 7-8"},
      {"unknown foliation", R"({"type":"page","foliation":"recto","printed":"7"})", "null", "p. 7", "p. 7"},
      {"section with a printed label uses page words",
       R"({"type":"section","foliation":"leaf","printed":"3","path":["A"]})", "null", "p. 3", "p. 3"},
      {"section path and paragraph", R"({"type":"section","path":["Part I","Chapter 2"],"paragraph":4})", "null",
       "§ Chapter 2, para. 4", "§ Chapter 2, párr. 4"},
      {"section path only", R"({"type":"section","path":["Part I"]})", "null", "§ Part I", "§ Part I"},
      {"section path of a non-text", R"({"type":"section","path":["Part I",3]})", "null", "§ ", "§ "},
      {"web paragraph only", R"({"type":"web","path":[],"paragraph":"2a"})", "null", "para. 2a", "párr. 2a"},
      {"web with nothing", R"({"type":"web","url":"https://example.org"})", "null", "(none)", "(none)"},
      {"web with a printed label", R"({"type":"web","printed":"12"})", R"({"type":"web","printed":"14"})",
       "pp. 12-14", "pp. 12-14"},
      {"time", R"({"type":"time","t0":65.9,"t1":70})", "null", "1:05", "1:05"},
      {"time range", R"({"type":"time","t0":65.9})", R"({"type":"time","t1":3725})", "1:05-1:02:05",
       "1:05-1:02:05"},
      {"time range from the end's start", R"({"type":"time"})", R"({"type":"time","t0":7,"t1":"x"})", "0:00-0:07",
       "0:00-0:07"},
      {"time range without end values", R"({"type":"time","t0":-3})", R"({"type":"time"})", "0:00-0:00",
       "0:00-0:00"},
      {"time to another type", R"({"type":"time","t0":3600})", R"({"type":"page","t1":9})", "1:00:00",
       "1:00:00"},
      {"slide", R"({"type":"slide","n":3})", "null", "slide 3", "diap. 3"},
      {"slide number as a double", R"({"type":"slide","n":3.0})", "null", "slide 3", "diap. 3"},
      {"slide number beyond the signed range", R"({"type":"slide","n":18446744073709551615})", "null",
       "slide 18446744073709552000", "diap. 18446744073709552000"},
      {"slide without a number", R"({"type":"slide"})", "null", "slide ", "diap. "},
      {"one row", R"({"type":"sheet","sheet":"Hoja1","row_from":5,"row_to":5})", "null", "Hoja1, row 5",
       "Hoja1, fila 5"},
      {"rows", R"({"type":"sheet","sheet":"Hoja1","row_from":5,"row_to":9})", "null", "Hoja1, rows 5-9",
       "Hoja1, filas 5-9"},
      {"rows without a sheet name", R"({"type":"sheet","sheet":4,"row_from":-2})", "null", ", rows -2-",
       ", filas -2-"},
      {"verses", R"({"type":"verse","line_from":3,"line_to":16})", "null", "vv. 3-16", "vv. 3-16"},
      {"one verse", R"({"type":"verse","line_from":3,"line_to":3})", "null", "v. 3", "v. 3"},
      {"verse without an end", R"({"type":"verse","line_from":"3a","line_to":null})", "null", "v. 3a", "v. 3a"},
      {"canonical", R"({"type":"canonical","scheme":"bible","ref":"Gen 1:1"})", "null", "Gen 1:1", "Gen 1:1"},
  };
  // Slide, row and verse numbers are copied into the text even where they make little sense: a
  // missing row end leaves "rows -2-". Equal ends give the singular, and so does a verse whose end
  // is null. The slide number 18446744073709551615 is written through a double, hence the rounded
  // 18446744073709552000.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A section or web anchor with a printed label is cited like a page, whatever its foliation.
    // Without one the last element of its path is used, then the paragraph; if a web anchor has
    // neither, there is no locator.
    Json anchor = parsed(row.anchor);
    Json end = parsed(row.end);
    EXPECT_EQ(cite_locator(anchor, end, en).value_or("(none)"), row.english);
    EXPECT_EQ(cite_locator(anchor, end, es).value_or("(none)"), row.spanish);
  }
}

TEST(CiteLocator, NoneForOtherTypes) {
  // The type has to match exactly, so "Page" with a capital is unknown even with a printed label;
  // an anchor that is no object has no type at all.
  for (std::string_view anchor :
       {R"({"type":"image","region":{"x":0,"y":0,"w":1,"h":1}})", R"({"type":"Page","printed":"1"})",
        R"({"type":1})", R"({"printed":"1"})", R"("page")", "null"}) {
    SCOPED_TRACE(anchor);
    EXPECT_EQ(cite_locator(parsed(anchor), Json(), en), std::nullopt);
  }
}

TEST(CiteLocator, ExtremeTimesSaturate) {
  struct Row {
    std::string_view name;
    Json t0;
    std::string_view expected;
  };
  // Times are cut to whole seconds and clamped to the unsigned 64-bit range: 5124095576030431
  // hours and 15 seconds are 18446744073709551615 seconds, its largest value. Negative and
  // non-finite times count as 0, so infinity gives "0:00" and not the upper limit.
  const Row rows[] = {
      {"huge", Json(1e300), "5124095576030431:00:15"},
      {"largest unsigned integer", Json(std::numeric_limits<std::uint64_t>::max()), "5124095576030431:00:15"},
      {"not a number", Json(std::nan("")), "0:00"},
      {"infinity", Json(std::numeric_limits<double>::infinity()), "0:00"},
      {"most negative integer", Json(std::numeric_limits<std::int64_t>::min()), "0:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cite_locator({{"type", "time"}, {"t0", row.t0}}, Json(), en), std::string(row.expected));
  }
}

TEST(ShortCitation, JoinsAuthorYearAndLocator) {
  Json metadata = parsed(R"({"author":[{"family":"Smith"}],"issued":{"date-parts":[[2020]]}})");
  EXPECT_EQ(short_citation(metadata, parsed(R"({"type":"slide","n":3})"), Json(), en), "(Smith, 2020, slide 3)");
  EXPECT_EQ(short_citation(metadata, parsed(R"({"type":"page","printed":"5"})"),
                           parsed(R"({"type":"page","printed":"9"})"), es),
            "(Smith, 2020, pp. 5-9)");
  // A canonical anchor without a reference has an empty locator, which still brings its comma; the
  // image below has no locator, and so no comma.
  EXPECT_EQ(short_citation(metadata, parsed(R"({"type":"canonical"})"), Json(), en), "(Smith, 2020, )");
  EXPECT_EQ(short_citation(metadata, parsed(R"({"type":"image"})"), Json(), en), "(Smith, 2020)");
}

// Spanish needs "es" at the very start of the tag, in either case, and then its end or a "-" or
// "_". The three-letter "spa" and the empty tag fall back to English.
TEST(CitationLanguage, SpanishOnlyForEs) {
  const std::pair<std::string_view, CitationLanguage> cases[] = {
      {"es", es}, {"es-MX", es}, {"ES", es}, {"eS_ar", es}, {"es-", es}, {"spa", en},
      {"fr", en}, {"", en},      {"en", en}, {"e", en},     {"-es", en},
  };
  for (const auto& [tag, expected] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(citation_language(tag), expected);
  }
}

// A generation-4 file's Spanish metadata and anchors are cited in their current form.
TEST(ShortCitation, GenerationFourFile) {
  // The stored row uses Spanish keys and values, while the citation code looks for names such as
  // `author`, `issued` and `printed`, so the two reads below have to translate them. "1615-03"
  // must yield the year 1615, and "deducido" must arrive as an inferred label, which is what puts
  // "xii" in brackets.
  Reader reader = test_support::open_image(test_support::legacy_document(
      R"(INSERT INTO documentos (id, tipo, metadatos, huella, original, mime, bytes, unidades, creado, actualizado)
         VALUES ('doc', 'libro', '{"titulo":"El Quijote","autores":[{"apellidos":"Cervantes"},{"apellidos":"Ibarra"}],
           "fecha":"1615-03"}', 'ab', '', 'application/pdf', 1, 1, 'c', 'u');
         INSERT INTO unidades (id, documento, orden, ancla, texto, nerith, confianza)
         VALUES ('u1', 'doc', 1, '{"tipo":"pagina","fisica":1,"impresa":"xii","origen":"deducido"}', 'T', 'ocr', 1);)"));
  auto document = read_document(reader);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  auto units = read_units(reader);
  ASSERT_TRUE(units.has_value()) << units.error().message();
  // An ASSERT, since `front()` on an empty list is undefined.
  ASSERT_EQ(units->size(), 1u);
  // Ibarra begins with an i sound, so the two languages differ in the joining word: "e" here,
  // "and" below.
  EXPECT_EQ(short_citation(document->metadata, units->front().anchor, Json(), es),
            "(Cervantes e Ibarra, 1615, p. [xii])");
  EXPECT_EQ(short_citation(document->metadata, units->front().anchor, Json(), en),
            "(Cervantes and Ibarra, 1615, p. [xii])");
}

}  // namespace
}  // namespace tolm::format
