/*
 * Pins the exact output of the CSL-JSON and BibTeX exporters, from single citation keys up to a
 * whole library. JSON literals go through documents_of to become documents, the exporters turn
 * these into items or text, and the result is compared with a literal or, for the library, with a
 * reference file. Citation keys are checked through the CSL-JSON export, whose item ids they are.
 * A key depends on the other documents in the same call, so the tables of items and entries export
 * one document at a time and their keys carry no suffix. The last test starts from a stored file
 * instead, so that reading and export are checked together.
 */
#include "tolm/format/export.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "tolm/format/reader.h"
#include "tolm/format/text.h"

namespace tolm::format {
namespace {

using test_support::parsed;

// Metadata is stored as given, objects or not, because the exporters must also cope with null,
// text and arrays. The ids are "d0", "d1" and so on; the expected output holds citation keys in
// their place, so an id that leaked into an export would show.
std::vector<Document> documents_of(const std::vector<Json>& metadata) {
  std::vector<Document> documents;
  for (const Json& value : metadata) {
    Document document;
    document.id = "d" + std::to_string(documents.size());
    document.metadata = value;
    documents.push_back(std::move(document));
  }
  return documents;
}

// Takes a JSON array, one document for each element in array order. That order matters to the
// callers, since repeated keys get their suffixes by it.
std::vector<Document> documents_of(std::string_view metadata_array) {
  std::vector<Json> metadata;
  for (const Json& value : parsed(metadata_array)) metadata.push_back(value);
  return documents_of(metadata);
}

// Reads the keys back from the exported items instead of calling a key function, so a failure here
// can come from the CSL-JSON export as well as from the making of keys.
std::vector<std::string> keys_of(const std::vector<Document>& documents) {
  std::vector<std::string> keys;
  for (const Json& item : export_csl_json(documents)) keys.push_back(item.at("id").get<std::string>());
  return keys;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened is reported by its path and then reads as empty text; the check
  // doesn't stop the test, so the caller's comparison still runs.
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A key is a folded name or title word, then the year or "nd", then a suffix if other documents
// share that base. "Smith" with 2020 and "SMITH" with "2020" both fold to smith2020 and become
// smith2020a and smith2020b, while smith2021 between them stays bare.
TEST(CitationKeys, NamesYearsAndSuffixes) {
  struct Case {
    std::string_view name;
    std::string_view metadata;  // a JSON array of metadata values
    std::vector<std::string> keys;
  };
  // Only the first author counts: when it is plain text, the title is used even if a proper author
  // follows. An empty family name gives way to the literal one, but a family name that is a number
  // sends the key to the title. Numeric years are cut towards zero (-0.7 gives 0, 1999.5 gives
  // 1999) and held at the 64-bit limit, so 1e300 gives 9223372036854775807. Years given as text
  // must be a whole integer, blanks around it aside: "0042" gives 42, while "circa 1900", "+5" and
  // a value below the 64-bit range give "nd".
  const Case cases[] = {
      {"repeated keys get suffixes in order",
       R"([{"author":[{"family":"Smith"}],"issued":{"date-parts":[[2020]]}},
           {"author":[{"family":"Smith"}],"issued":{"date-parts":[[2021]]}},
           {"author":[{"literal":"SMITH"}],"issued":{"date-parts":[["2020"]]}}])",
       {"smith2020a", "smith2021", "smith2020b"}},
      {"title's first word without authors",
       R"([{"title":"The Origin of Species","issued":{"date-parts":[[1859]]}},{"title":"  The Origin"}])",
       {"the1859", "thend"}},
      {"short title before title", R"([{"title-short":"Quijote","title":"El ingenioso hidalgo"}])", {"quijotend"}},
      {"numeric title", R"([{"title":1984}])", {"anonnd"}},
      {"name with nothing to fold falls back to the title",
       R"([{"author":[{"literal":"北京大学"}],"title":"1984 y otros","issued":{"date-parts":[[1999]]}}])",
       {"anon1999"}},
      {"folding", R"([{"author":[{"family":"Núñez"}]},{"author":[{"family":"O'Neill"}]},{"author":[{"given":"Ǆemal"}]}])",
       {"nuneznd", "oneillnd", "dzemalnd"}},
      {"first usable member of the first author",
       R"([{"author":[{"family":"","literal":"WHO","given":"Ann"}]},{"author":[{"family":7,"literal":"Ann"}],"title":"Zeta"}])",
       {"whond", "zetand"}},
      {"first author not an object", R"([{"author":["Smith",{"family":"Jones"}],"title":"Alpha"}])", {"alphand"}},
      {"year forms",
       R"([{"title":"a","issued":{"date-parts":[["0042"]]}},{"title":"b","issued":{"date-parts":[[" -43 "]]}},
           {"title":"c","issued":{"date-parts":[["circa 1900"]]}},{"title":"d","issued":{"date-parts":[[-0.7]]}},
           {"title":"e","issued":{"date-parts":[["+5"]]}},{"title":"f","issued":{"date-parts":[[1999.5]]}},
           {"title":"g","issued":{"date-parts":[[18446744073709551615]]}},{"title":"h","issued":{"date-parts":[[1e300]]}},
           {"title":"i","issued":{"date-parts":[["-9223372036854775809"]]}}])",
       {"a42", "b-43", "cnd", "d0", "end", "f1999", "g9223372036854775807", "h9223372036854775807", "ind"}},
      {"metadata that is no object", R"([null,"Smith 2020",[1]])", {"anonnda", "anonndb", "anonndc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keys_of(documents_of(c.metadata)), c.keys);
  }
}

TEST(CitationKeys, SuffixesRunInBijectiveBase26) {
  // Empty objects all share the base "anonnd", so each one needs a suffix. There are 26 suffixes
  // of one letter and 676 of two, 702 together, so 705 documents are enough to reach three
  // letters.
  std::vector<Json> metadata(705, Json::object());
  std::vector<std::string> keys = keys_of(documents_of(metadata));
  EXPECT_EQ(keys[0], "anonnda");
  EXPECT_EQ(keys[25], "anonndz");
  // No letter stands for zero, so "z" is followed by "aa" and not by "ba"; "ba" comes 26 places
  // later, at index 52.
  EXPECT_EQ(keys[26], "anonndaa");
  EXPECT_EQ(keys[51], "anonndaz");
  EXPECT_EQ(keys[52], "anonndba");
  EXPECT_EQ(keys[701], "anonndzz");
  EXPECT_EQ(keys[702], "anonndaaa");
}

// Items are compared as compact text, so that member order counts.
TEST(ExportCslJson, ItemsInTheirMemberOrder) {
  struct Case {
    std::string_view name;
    std::string_view metadata;
    std::string_view item;
  };
  // Removing "tolm" moves the last member into its place: type, tolm, title, language becomes
  // type, language, title. When the last member is "id", it moves too and then gets the new key
  // where it stands; without an "id" the key is appended. Numbers become text only in CSL's number
  // variables, so volume 12 turns into "12" while a numeric title stays a number, as do true and
  // null what they were.
  const Case cases[] = {
      {"id appended", R"({"type":"book","title":"Dune","issued":{"date-parts":[[1965]]}})",
       R"({"type":"book","title":"Dune","issued":{"date-parts":[[1965]]},"id":"dune1965"})"},
      {"id kept in place", R"({"id":"old","title":"Dune","extra":{"a":[1,2.5]}})",
       R"({"id":"dunend","title":"Dune","extra":{"a":[1,2.5]}})"},
      {"tolm replaced by the last member", R"({"type":"book","tolm":{"subtitle":"S"},"title":"T","language":"es"})",
       R"({"type":"book","language":"es","title":"T","id":"tnd"})"},
      {"tolm last", R"({"type":"book","title":"T","tolm":{"orcid":{}}})", R"({"type":"book","title":"T","id":"tnd"})"},
      {"tolm alone", R"({"tolm":1})", R"({"id":"anonnd"})"},
      {"tolm before id", R"({"tolm":1,"title":"T","id":7})", R"({"id":"tnd","title":"T"})"},
      {"number variables as text in their place",
       R"({"volume":12,"issue":-3,"page":2.5,"edition":18446744073709551615,"number":"7","title":5,
           "number-of-pages":1e300,"chapter-number":true,"version":0,"citation-number":null})",
       R"({"volume":"12","issue":"-3","page":"2.5","edition":"18446744073709551615","number":"7","title":5,)"
       R"("number-of-pages":"1e+300","chapter-number":true,"version":"0","citation-number":null,"id":"anonnd"})"},
      {"empty metadata", R"({})", R"({"id":"anonnd"})"},
      {"null metadata", R"(null)", R"({"id":"anonnd"})"},
      {"metadata as text", R"("not JSON")", R"({"id":"anonnd"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is wrapped in a one-element list, so it is one document whatever its JSON type,
    // and null or text reaches the exporter as it is.
    Json items = export_csl_json(documents_of({parsed(c.metadata)}));
    // Guards items[0] below; a wrong count ends the whole test, not just this case.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json_compact(items[0]), c.item);
  }
  // No documents give an empty array, not null, so a reader still gets a list.
  EXPECT_EQ(json_compact(export_csl_json({})), "[]");
}

TEST(ExportCslJson, TextIsValidJsonWithTheSameItems) {
  std::vector<Json> metadata = {
      parsed(R"({"title":"Ñandú \"quoted\" \\ / \u0001","tolm":{},"author":[{"family":"Ruiz"}]})"),
      parsed(R"({"title":"Big","issued":{"date-parts":[[18446744073709551615, -9223372036854775808, 1e300]]}})"),
      Json::object(),
  };
  // Values only code can make: ill-formed UTF-8 and a non-finite number.
  metadata.push_back({{"title", std::string("bad \xC3 byte")}, {"volume", std::nan("")}});
  std::vector<Document> documents = documents_of(metadata);

  std::string text = export_csl_json_text(documents);
  // The byte C3 opens a two-byte sequence but a blank follows it, so the text is valid only if the
  // exporter repairs it.
  EXPECT_TRUE(utf8_valid(text));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"title\": \"Ñandú"));
  auto reread = parse_json(text);
  ASSERT_TRUE(reread.has_value()) << reread.error().message();
  Json expected = export_csl_json(documents);
  // What the two values made in code must read back as: the stray byte as U+FFFD, and the
  // not-a-number volume as null, because JSON can't express it. It must not become text as other
  // numeric volumes do.
  expected[3]["title"] = "bad \xEF\xBF\xBD byte";
  expected[3]["volume"] = nullptr;
  // Comparing compact text checks member order too, and that the extreme integers and 1e300 in the
  // second item survive writing and reading.
  EXPECT_EQ(json_compact(*reread), json_compact(expected));
  // The line above compares the export with itself, so this literal pins one item independently.
  EXPECT_EQ(json_compact((*reread)[0]),
            R"({"title":"Ñandú \"quoted\" \\ / \u0001","author":[{"family":"Ruiz"}],"id":"ruiznd"})");
}

// One document's entry for each case.
TEST(ExportBibtex, Entries) {
  // An entry's fields are joined between the key's line and the closing brace, which is why an
  // entry without fields keeps a blank line: "@misc{anonnd,\n\n}\n".
  struct Case {
    std::string_view name;
    std::string_view metadata;
    // Whole entries are compared, so a case also fixes field order and shows which fields are left
    // out. Empty text, empty arrays and null leave a field out, but false and 0 are written, and a
    // filled array or object is written as compact JSON.
    std::string_view entry;
  };
  // Words with a capital are braced in titles and container titles, as BibTeX styles may lower
  // their case. BibTeX counts braces even after a backslash, so only pairs become \{ and \}: in
  // "{{x} y}}" the last brace has no partner and becomes \textbraceright{}. A name part holding a
  // comma or the word "and" is braced, whereas "Anderson" isn't. A DOI whose link text holds "%",
  // even only from encoding a brace, is written as a doi.org address in url, unless the metadata
  // has a URL, which then takes that field alone.
  const Case cases[] = {
      {"metadata not an object", R"("x")", "@misc{anonnd,\n\n}\n"},
      {"empty metadata", R"({})", "@misc{anonnd,\n\n}\n"},
      {"title protection and escaping", R"({"type":"book","title":"C++ {Templates} \\ Notes"})",
       "@book{cnd,\n  title = {{C++} {\\{Templates\\}} \\textbackslash{} {Notes}}\n}\n"},
      {"every word with a capital is wrapped", R"({"title":"A Study of DNA in\tMexico  à Éire"})",
       "@misc{and,\n  title = {{A} {Study} of {DNA} in\t{Mexico}  à {Éire}}\n}\n"},
      {"titlecase letters do not count", R"({"title":"ǅemal"})", "@misc{dzemalnd,\n  title = {ǅemal}\n}\n"},
      {"names",
       R"({"author":[{"family":"Gogh","given":"Vincent","non-dropping-particle":"van"},{"literal":"World Health Organization"}],
           "editor":[{"family":"Solo"},{"given":"Cher"},{"non-dropping-particle":"de"},"x",{"family":"{X}","given":"A\\B"}]})",
       "@misc{goghnd,\n  author = {van Gogh, Vincent and {World Health Organization}},\n"
       "  editor = {{Solo} and {Cher} and \\{X\\}, A\\textbackslash{}B}\n}\n"},
      {"no usable name leaves the field out", R"({"author":[{"given":""},{}],"editor":{"family":"X"}})",
       "@misc{anonnd,\n\n}\n"},
      {"numbers as names", R"({"author":[{"family":1,"given":2.5}]})", "@misc{anonnd,\n  author = {1, 2.5}\n}\n"},
      {"chapter takes a booktitle", R"({"type":"chapter","title":"Uno","container-title":"Gran Libro"})",
       "@incollection{unond,\n  title = {{Uno}},\n  booktitle = {{Gran} {Libro}}\n}\n"},
      {"journal article takes a journal", R"({"type":"article-journal","container-title":"Nature"})",
       "@article{anonnd,\n  journal = {{Nature}}\n}\n"},
      {"newspaper and magazine are articles", R"({"type":"article-newspaper","container-title":"El País"})",
       "@article{anonnd,\n  journal = {{El} {País}}\n}\n"},
      {"types", R"({"type":"paper-conference"})", "@inproceedings{anonnd,\n\n}\n"},
      {"thesis", R"({"type":"thesis"})", "@phdthesis{anonnd,\n\n}\n"},
      {"report", R"({"type":"report"})", "@techreport{anonnd,\n\n}\n"},
      {"unknown and odd types", R"({"type":"Book"})", "@misc{anonnd,\n\n}\n"},
      {"type not a string", R"({"type":["book"]})", "@misc{anonnd,\n\n}\n"},
      {"field texts",
       R"({"page":5,"volume":"","issue":[],"edition":false,"note":null,"ISBN":[1,"a"],"DOI":{"a":1},"language":0})",
       "@misc{anonnd,\n  pages = {5},\n  edition = {false},\n  isbn = {[1,\"a\"]},\n"
       "  url = {https://doi.org/%7B\"a\":1%7D},\n  language = {0}\n}\n"},
      {"fields in their order, others left out",
       R"({"note":"n & m","language":"es","URL":"https://x.org/~a#b","ISBN":"978","DOI":"10.1/a_b%c","edition":2,
           "page":"5-9","issue":"3","volume":12,"collection-title":"Serie {A}","publisher-place":"Madrid",
           "publisher":"Ed. $","container-title":"Revista","issued":{"date-parts":[["0042"]]},"title":"t",
           "editor":[{"family":"E"}],"author":[{"family":"A"}],"abstract":"left out","type":"book"})",
       "@book{a42,\n  author = {{A}},\n  editor = {{E}},\n  title = {t},\n  year = {42},\n"
       "  booktitle = {{Revista}},\n  publisher = {Ed. \\$},\n  address = {Madrid},\n"
       "  series = {Serie \\{A\\}},\n  volume = {12},\n  number = {3},\n  pages = {5-9},\n  edition = {2},\n"
       "  isbn = {978},\n  url = {https://x.org/~a#b},\n  language = {es},\n"
       "  note = {n \\& m}\n}\n"},
      {"TeX specials are escaped, links stay as written",
       R"({"publisher":"50% & $5 #1 a_b ~c ^d","URL":"https://x.org/a_b?q=50%#~c","DOI":"10.1/a_b#c%d"})",
       "@misc{anonnd,\n  publisher = {50\\% \\& \\$5 \\#1 a\\_b \\textasciitilde{}c \\textasciicircum{}d},\n"
       "  url = {https://x.org/a_b?q=50%#~c}\n}\n"},
      {"a DOI without \"%\" stays as written", R"({"DOI":"10.1/a_b#c~d?e&f$g","URL":"https://x.org/a"})",
       "@misc{anonnd,\n  doi = {10.1/a_b#c~d?e&f$g},\n  url = {https://x.org/a}\n}\n"},
      {"a DOI with \"%\" is written as its resolver address",
       R"({"DOI":"10.1/a_b#c%d?e{f}\\g~h","ISBN":"978"})",
       "@misc{anonnd,\n  isbn = {978},\n  url = {https://doi.org/10.1/a_b%23c%25d%3Fe%7Bf%7D%5Cg~h}\n}\n"},
      {"a DOI whose link text holds \"%\" is written as its resolver address", R"({"DOI":"10.1/{x}"})",
       "@misc{anonnd,\n  url = {https://doi.org/10.1/%7Bx%7D}\n}\n"},
      {"braces without a partner are written as commands",
       R"({"title":"Open { brace","note":"a }{ b","collection-title":"{{x} y}}","publisher":"{lone"})",
       "@misc{opennd,\n  title = {{Open} \\textbraceleft{} brace},\n  publisher = {\\textbraceleft{}lone},\n"
       "  series = {\\{\\{x\\} y\\}\\textbraceright{}},\n  note = {a \\textbraceright{}\\textbraceleft{} b}\n}\n"},
      {"braces in links are percent-encoded", R"({"URL":"https://x.org/{a}\\b}"})",
       "@misc{anonnd,\n  url = {https://x.org/%7Ba%7D%5Cb%7D}\n}\n"},
      {"control characters are left out of text, encoded in links",
       "{\"title\":\"a\\u0001b\\u007f\\tc\",\"URL\":\"x\\u0002y\"}",
       "@misc{abnd,\n  title = {ab\tc},\n  url = {x%02y}\n}\n"},
      {"name parts that BibTeX would split are kept whole",
       R"({"author":[{"family":"Smith and Wesson","given":"John"},{"family":"Doe","given":"Jr., Jane"},
                     {"family":"Anderson","given":"Band"},{"family":"Co AND","given":"X"},{"family":"and","given":"Y"},
                     {"family":"Solo and Co"},{"literal":"Ben & Jerry, and Co"}]})",
       "@misc{smithandwessonnd,\n  author = {{Smith and Wesson}, John and Doe, {Jr., Jane} and Anderson, Band and "
       "{Co AND}, X and {and}, Y and {Solo and Co} and {Ben \\& Jerry, and Co}}\n}\n"},
      {"tolm is never exported", R"({"tolm":{"subtitle":"S"},"title":"t"})", "@misc{tnd,\n  title = {t}\n}\n"},
      {"years", R"({"issued":{"date-parts":[["-43"]]}})", "@misc{anon-43,\n  year = {-43}\n}\n"},
      {"no year from a loose text", R"({"issued":{"date-parts":[["circa 1900"]]}})", "@misc{anonnd,\n\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_bibtex(documents_of({parsed(c.metadata)})), c.entry);
  }
  // An empty library gives empty text, with no header or line break.
  EXPECT_EQ(export_bibtex({}), "");
}

TEST(ExportBibtex, IllFormedTextBecomesReplacementCharacters) {
  // The byte FF can't occur in UTF-8. It becomes U+FFFD in the title but adds nothing to the key,
  // which is "a" followed by "nd".
  std::vector<Json> metadata = {{{"title", std::string("a\xFF")}}};
  EXPECT_EQ(export_bibtex(documents_of(metadata)), "@misc{and,\n  title = {a\xEF\xBF\xBD}\n}\n");
}

// A small library exported as a whole, compared with the reference file kept beside the tests.
TEST(ExportBibtex, MatchesTheGoldenFile) {
  // The chapter's "2020" and the thesis's 2020.7 both give the year 2020 under the same family
  // name, so the library also exercises suffixes. The last element is no object and must still get
  // its entry.
  std::vector<Document> documents = documents_of(R"([
    {"type":"book","title":"Cien años de soledad","author":[{"family":"García Márquez","given":"Gabriel"}],
     "issued":{"date-parts":[[1967,5,30]]},"publisher":"Sudamericana","publisher-place":"Buenos Aires",
     "language":"es","tolm":{"orcid":{"García Márquez, Gabriel":"0000-0002-1825-0097"}}},
    {"type":"article-journal","title":"A Study of DNA in Mexico",
     "author":[{"family":"Gogh","given":"Vincent","non-dropping-particle":"van"},{"literal":"World Health Organization"}],
     "container-title":"Journal of {Brackets} & Co","volume":12,"issue":"3","page":"5-9","DOI":"10.1000/x_y%z",
     "issued":{"date-parts":[[2020]]}},
    {"type":"chapter","title":"Templates \\ Macros","author":[{"family":"Smith"}],"editor":[{"given":"Ada"}],
     "container-title":"Handbook of C++","collection-title":"Lecture Notes","edition":2,
     "issued":{"date-parts":[["2020"]]},"note":"see chapter 3"},
    {"type":"thesis","title":"On élan vital","author":[{"family":"Smith","given":"Jane"}],
     "issued":{"date-parts":[[2020.7]]},"URL":"https://example.org/~smith#thesis"},
    {"type":"speech","title":"北京大学 lecture","author":[{"literal":"北京大学"}],"issued":{"date-parts":[[-43]]}},
    "stored metadata that is not an object"
  ])");
  std::string expected = read_text(std::string(TOLM_FORMAT_TEST_DATA) + "/library.bib");
  // The comparison is byte for byte, line ends included, so a deliberate change to field order,
  // escaping or keys needs library.bib updated with it.
  EXPECT_EQ(export_bibtex(documents), expected);
}

// A generation-4 file's Spanish metadata reaches export as CSL, without the member that holds the facts CSL
// has no field for.
TEST(ExportFromFile, GenerationFourMetadata) {
  // The row holds its metadata under Spanish member names, with the subtitle, the date as text and
  // an ORCID that CSL has no place for.
  Reader reader = test_support::open_image(test_support::legacy_document(
      R"(INSERT INTO documentos (id, tipo, metadatos, huella, original, mime, bytes, unidades, creado, actualizado)
         VALUES ('doc', 'libro', '{"titulo":"El Quijote","subtitulo":"Segunda parte","fecha":"1615",
           "autores":[{"apellidos":"Cervantes","nombre":"Miguel de","orcid":"0000-0001"}],
           "editorial":"Juan de la Cuesta"}', 'ab', '', 'application/pdf', 1, 0, 'c', 'u');)"));
  auto document = read_document(reader);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  // Shows that reading did produce a "tolm" member; without this check, its absence from the
  // exports below would prove nothing.
  ASSERT_NE(json_find(document->metadata, "tolm"), nullptr);
  std::vector<Document> documents = {*document};

  // Title and subtitle arrive joined by a colon, with the bare title kept as title-short, and the
  // date "1615" arrives as a number. The ORCID must not appear.
  EXPECT_EQ(json_compact(export_csl_json(documents)),
            R"([{"type":"book","title":"El Quijote: Segunda parte","title-short":"El Quijote",)"
            R"("author":[{"family":"Cervantes","given":"Miguel de"}],"issued":{"date-parts":[[1615]]},)"
            R"("publisher":"Juan de la Cuesta","id":"cervantes1615"}])");
  // Words are split at white space, so the colon stays inside the braces of {Quijote:}. The short
  // title has no BibTeX field and is left out.
  EXPECT_EQ(export_bibtex(documents),
            "@book{cervantes1615,\n  author = {Cervantes, Miguel de},\n"
            "  title = {{El} {Quijote:} {Segunda} parte},\n  year = {1615},\n  publisher = {Juan de la Cuesta}\n}\n");
}

}  // namespace
}  // namespace tolm::format
