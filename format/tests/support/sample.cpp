/*
 * Describes one small document as plain records, writes it through the Writer and turns both the
 * records and a file's contents into JSON that can be compared. The records are built once and
 * shared; sample_writer inserts them into a new writer on each call, and finished gives the file
 * image. A Reader opened on such an image goes to read_records, whose result has the keys of
 * records_json plus "vectors" and "blobs", so a comparison with the records must leave those two
 * out. Checks here are non-fatal, so work goes on after one fails.
 */
#include "sample.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tolm/format/blob.h"
#include "tolm/format/finish.h"
#include "tolm/format/stored_vector.h"

namespace tolm::format::test_support {
namespace {

// A literal that does not parse fails the test with its text shown and becomes a null value, so
// the building of the records goes on.
Json json(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// The message after `<<` is evaluated only when the expectation fails, so error() is not called on
// a result that holds a value.
void check(const Result<void>& done) { EXPECT_TRUE(done.has_value()) << done.error().message(); }

// The records refer to each other by id ("doc", "u1", "s1", "space-3"), so an id changed in one
// place must be changed wherever it is named. Designated initializers leave the fields not listed
// at their defaults.
SampleRecords make_records() {
  SampleRecords r;
  // `unit_count` is written by hand and must match the number of units made by the loop below.
  r.document = Document{.id = "doc",
                        .kind = "book",
                        .metadata = json(R"({"type":"book","title":"La muestra"})"),
                        .source_sha256 = std::string(64, 'c'),
                        .mime = "application/pdf",
                        .bytes = 2048,
                        .unit_count = 3,
                        .duration = 12.5,
                        .created = "2025-03-01T10:00:00Z",
                        .updated = "2025-03-01T10:00:00Z",
                        .title = "La muestra",
                        .year = 1605,
                        .language = "es",
                        .rights = json(R"({"license":"CC0-1.0"})")};
  const char* texts[] = {"Canción del camino", "El río y la montaña", "Página final"};
  // The printed number runs ten ahead of the physical one: i = 2 gives id "u2", physical 2,
  // printed "12". The doubled braces are fmt's escape for literal ones. Notes, image and words are
  // each set on one unit only (u2, u1 and u3), so both the filled and the absent form of each
  // field occur.
  for (int i = 1; i <= 3; ++i) {
    r.units.push_back(Unit{.id = fmt::format("u{}", i),
                           .document = "doc",
                           .ord = i,
                           .anchor = json(fmt::format(R"({{"type":"page","physical":{},"printed":"{}"}})", i, i + 10)),
                           .text = texts[i - 1],
                           .notes = i == 2 ? std::optional<Json>(json(R"(["nota"])")) : std::nullopt,
                           .header = "Cabecera",
                           .image = i == 1 ? std::optional<std::string>("blob:img/u1.png") : std::nullopt,
                           .reader = "ocr",
                           .confidence = 0.75,
                           .printed = std::to_string(i + 10),
                           .words = i == 3 ? std::optional<Json>(json(R"([{"w":"Página","b":[0,0,1,1]}])")) : std::nullopt});
  }
  // "s2" names "s1" as its parent and so follows it in the list, which is also the order of
  // insertion. It has no `unit_to`, while "s1" has no `summary`.
  r.sections = {
      Section{.id = "s1", .document = "doc", .level = 1, .title = "Primera", .unit_from = "u1", .unit_to = "u2"},
      Section{.id = "s2", .document = "doc", .parent = "s1", .level = 2, .title = "Segunda", .unit_from = "u3",
              .summary = "Resumen"},
  };
  const char* fragments[] = {"Canción del camino", "El río", "y la montaña", "Página final"};
  // The unit of each fragment above, by index: the text of "u2" is split into "f2" and "f3", the
  // other units give one fragment each. `ord` counts through the whole document from 1 to 4 and
  // does not start again in each unit.
  const char* units[] = {"u1", "u2", "u2", "u3"};
  for (int i = 0; i < 4; ++i) {
    r.fragments.push_back(Fragment{.n = i + 1,
                                   .id = fmt::format("f{}", i + 1),
                                   .document = "doc",
                                   .unit = units[i],
                                   .ord = i + 1,
                                   .text = fragments[i],
                                   .context = "Primera",
                                   .section = json(R"(["Primera"])"),
                                   .anchor = json(R"({"type":"page","physical":1})"),
                                   .anchor_end = i == 1 ? std::optional<Json>(json(R"({"type":"page","physical":2})"))
                                                        : std::nullopt,
                                   .search_text = i == 0 ? std::optional<std::string>("cancion") : std::nullopt});
  }
  // The image is the same blob reference as that of "u1"; sample_writer stores the blob under that
  // key.
  r.figures.push_back(Figure{.id = "g1", .document = "doc", .unit = "u1", .image = "blob:img/u1.png",
                             .caption = "Mapa",
                             .anchor = json(R"({"type":"page","physical":1,"region":{"x":0,"y":0,"w":0.5,"h":0.5}})")});
  // `dims` must equal the length of the vectors that sample_writer stores in this space.
  r.spaces.push_back(Space{.id = "space-3", .provider = "test", .model = "m", .version = "2", .dims = 3,
                           .truncated_from = 8, .modalities = json(R"(["text"])"),
                           .task_prefixes = json(R"({"query":"q: "})"), .created = "2025-03-01T10:00:00Z"});
  // The two rows fill different optional fields: the first has a provider and a duration, the
  // second a model and a detail.
  r.provenance = {
      Provenance{.document = "doc", .stage = "ocr", .provider = "local", .ms = 40, .at = "2025-03-01T10:00:00Z"},
      Provenance{.document = "doc", .stage = "embed", .model = "m", .detail = json(R"({"batch":4})"),
                 .at = "2025-03-01T10:00:01Z"},
  };
  r.extensions.push_back(Extension{.name = "x-sample", .version = "1", .required = false});
  return r;
}

template <class Records>
Json json_list(const Records& records) {
  // Starting from an array makes an empty list "[]"; a default Json would be null.
  Json out = Json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

// Chosen over the template above for a Result, being the more specialized one. A failed read fails
// the test and counts as an empty list; a good one is passed on to the template above.
template <class Records>
Json json_list(const Result<Records>& records) {
  EXPECT_TRUE(records.has_value()) << records.error().message();
  return records ? json_list(*records) : Json::array();
}

}  // namespace

const SampleRecords& sample_records() {
  // Built at the first call and kept until the program ends, so a literal that does not parse is
  // reported in whichever test calls first.
  static const SampleRecords records = make_records();
  return records;
}

Writer sample_writer() {
  const SampleRecords& r = sample_records();
  auto created = create_writer();
  EXPECT_TRUE(created.has_value());
  Writer writer = std::move(*created);
  // Rows go in after the rows they name: the document first, units before the sections, fragments
  // and figures that point at them, and the space before its vectors.
  check(insert_document(writer, r.document));
  // The returned reference must be the exact string that "u1" and "g1" hold as their image. The
  // four bytes are only the start of a PNG signature, not a picture that decodes.
  EXPECT_EQ(insert_blob(writer, "img/u1.png", "image/png", Bytes{0x89, 'P', 'N', 'G'}), "blob:img/u1.png");
  for (const Unit& unit : r.units) check(insert_unit(writer, unit));
  for (const Section& section : r.sections) check(insert_section(writer, section));
  for (const Fragment& fragment : r.fragments) check(insert_fragment(writer, fragment));
  for (const Figure& figure : r.figures) check(insert_figure(writer, figure));
  for (const Space& space : r.spaces) check(put_space(writer, space));
  for (const Fragment& fragment : r.fragments) {
    // The first component is the fragment's number, so no two vectors are equal: "f2" gets {2,
    // 0.5, -1}. All these values are exact in a float, so they can be compared without a
    // tolerance.
    const std::vector<float> values{static_cast<float>(fragment.n), 0.5F, -1.0F};
    check(put_vector(writer, TargetKind::Fragment, fragment.id, "space-3", values));
  }
  for (const Provenance& row : r.provenance) check(insert_provenance(writer, row));
  for (const Extension& extension : r.extensions) check(insert_extension(writer, extension));
  return writer;
}

Json records_json(const SampleRecords& records) {
  Json all = Json::object();
  all["document"] = to_json(records.document);
  all["units"] = json_list(records.units);
  all["sections"] = json_list(records.sections);
  all["fragments"] = json_list(records.fragments);
  all["figures"] = json_list(records.figures);
  all["spaces"] = json_list(records.spaces);
  all["provenance"] = json_list(records.provenance);
  all["extensions"] = json_list(records.extensions);
  return all;
}

Json read_records(const Reader& reader) {
  Json all = Json::object();
  auto document = read_document(reader);
  EXPECT_TRUE(document.has_value()) << document.error().message();
  // A document that cannot be read leaves null under its key, so the key is there either way.
  all["document"] = document ? to_json(*document) : Json();
  all["units"] = json_list(read_units(reader));
  all["sections"] = json_list(read_sections(reader));
  all["fragments"] = json_list(read_fragments(reader));
  all["figures"] = json_list(read_figures(reader));
  all["spaces"] = json_list(read_spaces(reader));
  all["provenance"] = json_list(read_provenance(reader));
  all["extensions"] = json_list(read_extensions(reader));
  Json vectors = Json::array();
  // Walks the spaces already read into `all`. The vectors are collected in a separate array and
  // added after the loop, so `all` does not change while one of its members is being iterated.
  for (const Json& space : all["spaces"]) {
    auto stored = read_space_vectors(reader, space["id"].get<std::string>());
    EXPECT_TRUE(stored.has_value());
    // A failed read counts as no vectors, after the expectation above has failed the test.
    for (const StoredVector& v : stored.value_or(std::vector<StoredVector>{})) {
      // The stored bytes are compared as hex, without decoding them to numbers, so a difference in
      // a single bit shows. A vector of three 4-byte floats gives 24 digits.
      vectors.push_back(Json::array({v.target, v.id, hex_lower(v.data)}));
    }
  }
  all["vectors"] = std::move(vectors);
  all["blobs"] = json_list(list_blobs(reader));
  return all;
}

Bytes finished(Writer& writer) {
  auto bytes = finish(writer);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  // The bytes are copied out of the result. After a failure the caller still goes on, with an
  // empty image.
  return bytes ? *bytes : Bytes{};
}

}  // namespace tolm::format::test_support
