// Searching a generated document of 2,000 units and 20,000 fragments (ten paragraphs per unit, 768-dimensional
// spaces, no images) through an opened Reader, against floors measured in the same run:
//   floor/lexical              the same full-text statement (MATCH, weighted bm25, ORDER BY, LIMIT 50) prepared,
//                              bound and stepped through the bare SQLite interface
//   lexical_search/lexical     `lexical_search` for 50 hits (reading the fragments and the document on top)
//   floor/vectors_f32          a plain loop summing the 20,000 f32 blobs' bytes (61 MB) as 64-bit words
//   vector_warm/vectors_f32    `vector_search` for 50 fragment hits, the vectors already cached
//   hybrid_search/vectors_f32  `hybrid_search` for 10 hits (both rankings 50 deep), cache warm; its goal is the
//                              lexical search plus the warm vector search plus 2 ms, timed in the same rounds
//                              (rondas.h; its floor_ms: the lexical and the warm vector search)
//   floor/vectors_read         the same statement the search reads the f32 fragment vectors with, prepared,
//                              bound and stepped through the bare SQLite interface, each blob copied into one
//                              buffer allocated and touched beforehand
//   floor/vectors_fresh        the same into a buffer allocated anew for each read (what a first read pays
//                              for memory the process has not touched yet)
//   vector_first/vectors_read  the first `vector_search` of a freshly opened document (default cache budget):
//                              reading, caching and scoring every vector, then the 50 hits. Each document is
//                              opened after the previous one was closed, so its vectors go into the memory
//                              that one's took (kept by the process); only the first iteration of the process
//                              writes them into fresh pages, whose cost floor/vectors_fresh shows
//   vector_cold/vectors_read   `vector_search` with a cache budget of 0: every search reads the vectors from the
//                              file and scores them as they come
// A run once (`--una-vez`) searches a document of 200 units.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "floor_ratio.h"
#include "una_vez.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/document_search.h"
#include "tolm/format/query.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/testing/database.h"

namespace {

using tolm::format::Bytes;
using tolm::format::Reader;
using tolm::format::VectorDtype;
using tolm::format::testing::Database;
using tolm::format::testing::Value;

constexpr std::uint32_t dims = 768;
constexpr std::uint32_t paragraphs = 10;

std::size_t unit_count() { return nerith::bench::una_vez() ? 200 : 2000; }
std::size_t fragment_count() { return unit_count() * paragraphs; }

const Bytes& document_bytes() {
  static const Bytes bytes = [] {
    tolm::docgen::Options options;
    options.units = unit_count();
    options.fragments_per_unit = paragraphs;
    options.images = false;
    options.dims = dims;
    auto generated = tolm::docgen::generate_document(options);
    if (!generated) std::abort();
    return std::move(*generated);
  }();
  return bytes;
}

Reader open_document(std::uint64_t cache_bytes) {
  tolm::format::OpenLimits limits = tolm::format::default_open_limits();
  limits.vector_cache_bytes = cache_bytes;
  auto reader = tolm::format::open_bytes(document_bytes(), limits);
  if (!reader) std::abort();
  return std::move(*reader);
}

Reader& warm_reader() {
  static Reader reader = open_document(std::uint64_t{1} << 30);
  return reader;
}

// Two words of the first fragment: a query that finds that fragment and others.
const std::string& query_text() {
  static const std::string text = [] {
    auto fragments = tolm::format::read_fragments(warm_reader());
    if (!fragments || fragments->empty()) std::abort();
    const std::vector<std::string> words = tolm::format::word_tokens(fragments->front().text);
    if (words.size() < 3) std::abort();
    return words[1] + " " + words[2];
  }();
  return text;
}

const std::vector<float>& query_vector() {
  static const std::vector<float> vector = tolm::docgen::text_vector(query_text(), dims);
  return vector;
}

const std::string& f32_space() {
  static const std::string id = tolm::docgen::space_id(VectorDtype::F32, dims);
  return id;
}

// An in-memory copy of the document behind the bare SQLite interface, read-only.
Database bare_connection() {
  auto db = Database::open_image(document_bytes());
  if (!db) std::abort();
  return std::move(*db);
}

void floor_lexical(benchmark::State& state) {
  const Database db = bare_connection();
  const Value match = *tolm::format::match_expression(tolm::format::parse_query(query_text()));
  const Value limit = std::int64_t{50};
  const char* sql = "SELECT rowid, bm25(fragments_fts, 1.0, 0.5, 0.5, 1.0) AS r FROM fragments_fts "
                    "WHERE fragments_fts MATCH ?1 ORDER BY r, rowid LIMIT ?2";
  for (auto _ : state) {
    auto statement = db.prepare(sql);
    if (!statement || !statement->bind(1, match) || !statement->bind(2, limit)) std::abort();
    double sum = 0;
    while (statement->step().value_or(false)) {
      sum += static_cast<double>(statement->column_int64(0)) + statement->column_double(1);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(floor_lexical)->Name("floor/lexical")->Unit(benchmark::kMicrosecond);

void lexical(benchmark::State& state) {
  const Reader& reader = warm_reader();
  for (auto _ : state) {
    auto hits = tolm::format::lexical_search(reader, query_text(), 50);
    if (!hits || hits->empty()) std::abort();
    benchmark::DoNotOptimize(hits->data());
  }
}
BENCHMARK(lexical)->Name("lexical_search/lexical")->Unit(benchmark::kMicrosecond);

void floor_vectors(benchmark::State& state) {
  // The f32 blobs of every fragment vector, as the cache holds them.
  const std::vector<std::uint64_t> words(fragment_count() * dims * 4 / 8, 0x3f800000u);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t word : words) sum += word;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(floor_vectors)->Name("floor/vectors_f32")->Unit(benchmark::kMillisecond);

// One search of 50 fragment hits.
void search_fragment_vectors(const Reader& reader) {
  auto hits = tolm::format::vector_search(reader, f32_space(), query_vector(), tolm::format::TargetKind::Fragment, 50);
  if (!hits || hits->size() != 50) std::abort();
  benchmark::DoNotOptimize(hits->data());
}

void vector_warm(benchmark::State& state) {
  const Reader& reader = warm_reader();
  search_fragment_vectors(reader);  // fills the cache
  for (auto _ : state) search_fragment_vectors(reader);
}
BENCHMARK(vector_warm)->Name("vector_warm/vectors_f32")->Unit(benchmark::kMillisecond);

// Against its goal, the lexical search plus the warm vector search plus 2 ms, timed in the same rounds; all in
// memory on this thread, so processor time.
void hybrid(benchmark::State& state) {
  const Reader& reader = warm_reader();
  search_fragment_vectors(reader);  // fills the cache
  nerith::bench::en_rondas(
      state,
      {"hybrid / (lexical + warm vector + 2 ms)",
       1.0,
       nerith::bench::Reloj::procesador,
       2e-3},
      [&] {
        auto hits = tolm::format::hybrid_search(reader, query_text(), query_vector(), f32_space(), 10);
        if (!hits || hits->empty()) std::abort();
        benchmark::DoNotOptimize(hits->data());
      },
      [&] {
        auto hits = tolm::format::lexical_search(reader, query_text(), 50);
        if (!hits || hits->empty()) std::abort();
        benchmark::DoNotOptimize(hits->data());
        search_fragment_vectors(reader);
      });
}
BENCHMARK(hybrid)->Name("hybrid_search/vectors_f32")->Unit(benchmark::kMillisecond)->UseManualTime();

// Reads the f32 fragment vectors with the statement the search uses, appending each blob to `buffer`.
void read_blobs(const Database& db, std::vector<unsigned char>& buffer) {
  static const Value space = f32_space();
  static const Value target = std::string("fragment");
  const char* sql = "SELECT \"id\", \"data\" FROM \"vectors\" WHERE \"space\" = ?1 AND \"target\" = ?2";
  auto statement = db.prepare(sql);
  if (!statement || !statement->bind(1, space) || !statement->bind(2, target)) std::abort();
  while (statement->step().value_or(false)) {
    const auto blob = statement->column_blob(1);
    buffer.insert(buffer.end(), blob.begin(), blob.end());
  }
  if (buffer.size() != buffer.capacity()) std::abort();
}

std::size_t f32_vector_bytes() { return fragment_count() * dims * 4; }

void floor_read(benchmark::State& state) {
  const Database db = bare_connection();
  std::vector<unsigned char> buffer(f32_vector_bytes());  // touched once, before the timing
  for (auto _ : state) {
    buffer.clear();
    read_blobs(db, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(floor_read)->Name("floor/vectors_read")->Unit(benchmark::kMillisecond);

// The same into memory taken anew for each read, as a first read gets it.
void floor_fresh(benchmark::State& state) {
  const Database db = bare_connection();
  for (auto _ : state) {
    std::vector<unsigned char> buffer;
    buffer.reserve(f32_vector_bytes());
    read_blobs(db, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(floor_fresh)->Name("floor/vectors_fresh")->Unit(benchmark::kMillisecond);

void vector_first(benchmark::State& state) {
  benchmark::DoNotOptimize(query_vector().data());  // made once, outside the timing
  for (auto _ : state) {
    state.PauseTiming();
    auto reader = std::make_unique<Reader>(open_document(tolm::format::default_open_limits().vector_cache_bytes));
    state.ResumeTiming();
    search_fragment_vectors(*reader);
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(vector_first)->Name("vector_first/vectors_read")->Unit(benchmark::kMillisecond);

void vector_cold(benchmark::State& state) {
  const Reader reader = open_document(0);
  for (auto _ : state) search_fragment_vectors(reader);
}
BENCHMARK(vector_cold)->Name("vector_cold/vectors_read")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return nerith::bench::run_with_floor_ratios(argc, argv, "."); }
