#pragma once
// A small generation-5 document built through the writer, shared by the tests of writing, finishing,
// conversion and the dump; and the records the readers give back from a file, for comparing files. Failures
// are reported through GoogleTest and leave the document incomplete.

#include <vector>

#include "tolm/format/document.h"
#include "tolm/format/figure.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/unit.h"
#include "tolm/format/writer.h"

namespace tolm::format::test_support {

// The sample's records, each list in the order its reader returns it.
struct SampleRecords {
  Document document;
  std::vector<Unit> units;
  std::vector<Section> sections;
  std::vector<Fragment> fragments;
  std::vector<Figure> figures;
  std::vector<Space> spaces;
  std::vector<Provenance> provenance;
  std::vector<Extension> extensions;
};

// Document "doc" with three page units (one with a facsimile blob "img/u1.png"), two sections, four
// fragments (accented Spanish text among them), a figure, an f32 space "space-3" of three dimensions,
// two provenance rows and one extension.
const SampleRecords& sample_records();

// A new writer holding the sample records, a vector per fragment in "space-3" and the blob. Unfinished and
// unsealed.
Writer sample_writer();

// The finished image of `writer`; a failure fails the test and gives no bytes.
Bytes finished(Writer& writer);

// The records as JSON grouped by table: {"document", "units", "sections", "fragments", "figures", "spaces",
// "provenance", "extensions"}.
Json records_json(const SampleRecords& records);

// What the readers give back from a file, grouped as `records_json`, plus "vectors" (per space in id order,
// [target, id, hex data] in reader order) and "blobs" (`list_blobs` entries).
Json read_records(const Reader& reader);

}  // namespace tolm::format::test_support
