#include "tolm/format/document_search.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "reader_impl.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/query.h"
#include "tolm/format/section.h"

namespace tolm::format {
namespace {

using test_support::current_document;
using test_support::legacy_document;
using test_support::open_image;

// Five fragments: Spanish text (one with a range anchor, one matching only in its context) and two in Han
// and kana script; a space of two f32 dimensions with fragment and unit vectors, one of a deleted fragment.
constexpr std::string_view search_rows = R"sql(
  INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated)
    VALUES ('doc', 'book', '{}', 'AB12', 'application/pdf', 1, 2, 'c', 'u');
  INSERT INTO units (id, document, ord, anchor, reader) VALUES
    ('u1', 'doc', 1, '{"type":"page","physical":1}', 'ocr'), ('u2', 'doc', 2, '{"type":"page","physical":2}', 'ocr');
  INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor, anchor_end) VALUES
    (1, 'f1', 'doc', 'u1', 1, 'El río corre hacia el mar', '', '{"type":"page","physical":1}', NULL),
    (2, 'f2', 'doc', 'u1', 2, 'El río, el río y el mar', '', '{"type":"page","physical":1}',
     '{"type":"page","physical":2}'),
    (3, 'f3', 'doc', 'u2', 3, '東京大学の研究', '', '{"type":"page","physical":2}', NULL),
    (4, 'f4', 'doc', 'u2', 4, '東京の話', '', '{"type":"page","physical":2}', NULL),
    (5, 'f5', 'doc', 'u2', 5, 'Nada aquí', 'río', '{"type":"page","physical":2}', NULL);
  INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');
  INSERT INTO spaces (id, provider, model, dims, dtype, normalized, modalities) VALUES
    ('s2', 'p', 'm', 2, 'f32', 0, '["text"]'), ('bad', 'p', 'm', 2, 'F32', 1, '[]');
  INSERT INTO vectors VALUES
    ('fragment', 'f3', 's2', 'doc', x'0000803f00000000'), ('fragment', 'f1', 's2', 'doc', x'0000803f0000803f'),
    ('fragment', 'gone', 's2', 'doc', x'0000803f00000000'), ('fragment', 'f2', 's2', 'doc', x'000000000000803f'),
    ('unit', 'u2', 's2', 'doc', x'0000803f00000000'), ('unit', 'u1', 's2', 'doc', x'0000803f00000000');
)sql";

constexpr std::string_view trigram_sql = R"sql(
  CREATE VIRTUAL TABLE fragments_fts_trigram USING fts5(text, content='fragments', content_rowid='n',
    tokenize='trigram');
  INSERT INTO fragments_fts_trigram(fragments_fts_trigram) VALUES ('rebuild');
)sql";

constexpr std::string_view legacy_search_rows = R"sql(
  INSERT INTO documentos (id, tipo, metadatos, huella, mime, bytes, unidades, creado, actualizado)
    VALUES ('d', 'libro', '{}', 'CD34', 'application/pdf', 1, 1, 'c', 'u');
  INSERT INTO fragmentos (n, id, documento, unidad, orden, texto, contexto, ancla) VALUES
    (7, 'f7', 'd', 'u1', 1, 'Canción del río', '', '{"tipo":"pagina","fisica":4}'),
    (9, 'f9', 'd', 'u1', 2, 'Otra canción', 'río río', '{"tipo":"pagina","fisica":5}');
)sql";

Bytes search_document() { return current_document(search_rows); }
Bytes trigram_document() { return current_document(std::string(search_rows) + std::string(trigram_sql)); }

std::vector<std::string> hit_ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const SearchHit& hit : hits) ids.push_back(hit.id);
  return ids;
}

// The largest resident memory of the process so far, in bytes.
std::uint64_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(LexicalSearch, ChoosesStrategyAndOrdersHits) {
  struct Case {
    const char* name;
    Bytes image;
    std::string query;
    LexicalStrategy strategy;
    std::vector<std::string> ids;
    std::vector<std::string> uris;
  };
  const std::vector<Case> cases = {
      {"full text, weighted columns", search_document(), "rio", LexicalStrategy::FullText, {"f2", "f1", "f5"},
       {"tolm:sha256-ab12#p=1&pe=2", "tolm:sha256-ab12#p=1", "tolm:sha256-ab12#p=2"}},
      {"full text, phrase", search_document(), "\"hacia el mar\"", LexicalStrategy::FullText, {"f1"},
       {"tolm:sha256-ab12#p=1"}},
      {"han without trigram table scans", search_document(), "東京大学", LexicalStrategy::Scan, {"f3"},
       {"tolm:sha256-ab12#p=2"}},
      {"han with trigram table", trigram_document(), "東京大学", LexicalStrategy::Trigram, {"f3"},
       {"tolm:sha256-ab12#p=2"}},
      {"short han item scans", trigram_document(), "東京", LexicalStrategy::Scan, {"f3", "f4"},
       {"tolm:sha256-ab12#p=2", "tolm:sha256-ab12#p=2"}},
      {"scan of two phrases needs both", search_document(), "\"東京\" \"研究\"", LexicalStrategy::Scan, {"f3"},
       {"tolm:sha256-ab12#p=2"}},
      // Generation 4 indexes text and context only; a context match weighs half.
      {"generation 4", legacy_document(legacy_search_rows), "río", LexicalStrategy::FullText, {"f7", "f9"},
       {"tolm:sha256-cd34#p=4", "tolm:sha256-cd34#p=5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reader reader = open_image(c.image);
    EXPECT_EQ(lexical_strategy(reader, parse_query(c.query)), c.strategy);
    auto hits = lexical_search(reader, c.query, 10);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(hit_ids(*hits), c.ids);
    std::vector<std::string> uris;
    for (const SearchHit& hit : *hits) {
      uris.push_back(hit.anchor_uri);
      EXPECT_EQ(hit.kinds, std::vector<std::string>{"lexical"});
      EXPECT_EQ(hit.target, TargetKind::Fragment);
    }
    EXPECT_EQ(uris, c.uris);
  }
}

TEST(LexicalSearch, ScoresAndLimits) {
  const Reader reader = open_image(search_document());
  auto rows = lexical_rows(reader, "río", 2);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 2U);
  EXPECT_LT((*rows)[0].score, (*rows)[1].score);  // bm25: the most negative first
  EXPECT_LT((*rows)[1].score, 0);
  auto none = lexical_rows(reader, "río", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A scan's score is the number of items found, more first.
  auto scan = lexical_rows(reader, "東京 研究", 10);
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(*scan, (std::vector<LexicalRow>{{3, 2.0}, {4, 1.0}}));
}

TEST(LexicalSearch, EmptyQueryTouchesNoTableAndMissingIndexFails) {
  // Without the full-text table only a query without items can be answered.
  const Reader reader = open_image(current_document(std::string(search_rows) + "DROP TABLE fragments_fts;"));
  for (const char* query : {"", "  ", "?!"}) {
    SCOPED_TRACE(query);
    auto hits = lexical_search(reader, query, 10);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_TRUE(hits->empty());
  }
  auto failed = lexical_search(reader, "río", 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FormatErrorKind::Sqlite);
}

// A structure record whose one level claims 150 million segments of the one in all. SQLite would clear
// 1.8 GB for them before it finds the record corrupt: the document opens and reads as before, and a search of
// it fails without the index being read.
TEST(LexicalSearch, DamagedIndexStructureFailsTheSearchWithinBoundedMemory) {
  const Bytes image = current_document(std::string(search_rows) +
                                       "UPDATE fragments_fts_data SET block = X'0000000001010100C7C3A300'"
                                       " WHERE id = 10;");
  const std::uint64_t peak_before = peak_resident_bytes();
  const Reader reader = open_image(image);
  auto fragments = read_fragments(reader);
  ASSERT_TRUE(fragments) << fragments.error().message();
  EXPECT_EQ(fragments->size(), 5U);
  auto failed = lexical_search(reader, "río", 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FormatErrorKind::Sqlite);
  EXPECT_LT(peak_resident_bytes() - peak_before, std::uint64_t{64} << 20);
  // Another document of the same schema is searched as ever.
  auto hits = lexical_search(open_image(search_document()), "río", 10);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(hit_ids(*hits), (std::vector<std::string>{"f2", "f1", "f5"}));
}

TEST(LexicalSearch, UnknownDocumentPart) {
  const Reader reader = open_image(current_document(std::string(search_rows) + "DELETE FROM units; DELETE FROM documents;"));
  auto hits = lexical_search(reader, "hacia", 10);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ((*hits)[0].anchor_uri, "tolm:unknown#p=1");
}

TEST(VectorSearch, RanksHitsOfEachKind) {
  const Reader reader = open_image(search_document());
  const std::vector<float> query{1.0F, 0.0F};
  // f3 and the deleted fragment's vector tie at 1; f3's n comes before an unknown record's key.
  auto scores = vector_scores(reader, "s2", query, TargetKind::Fragment);
  ASSERT_TRUE(scores) << scores.error().message();
  ASSERT_EQ(scores->size(), 4U);
  EXPECT_EQ((*scores)[0], (ScoredVector{"f3", 1.0}));
  EXPECT_EQ((*scores)[1].id, "gone");
  EXPECT_EQ((*scores)[2].id, "f1");
  EXPECT_NEAR((*scores)[2].score, 1 / std::sqrt(2.0), 1e-12);
  EXPECT_EQ((*scores)[3], (ScoredVector{"f2", 0.0}));

  auto fragments = vector_search(reader, "s2", query, TargetKind::Fragment, 3);
  ASSERT_TRUE(fragments) << fragments.error().message();
  EXPECT_EQ(hit_ids(*fragments), (std::vector<std::string>{"f3", "f1"}));
  EXPECT_EQ((*fragments)[0].kinds, std::vector<std::string>{"vector"});
  EXPECT_EQ((*fragments)[0].anchor_uri, "tolm:sha256-ab12#p=2");

  // Units tie; the smaller ord first.
  auto units = vector_search(reader, "s2", query, TargetKind::Unit, 10);
  ASSERT_TRUE(units) << units.error().message();
  EXPECT_EQ(hit_ids(*units), (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ((*units)[0].target, TargetKind::Unit);
  EXPECT_EQ((*units)[1].anchor_uri, "tolm:sha256-ab12#p=2");

  auto figures = vector_search(reader, "s2", query, TargetKind::Figure, 10);
  ASSERT_TRUE(figures);
  EXPECT_TRUE(figures->empty());
}

// Equal scores order by the records' keys, not by ids, whether the vectors are stored in the order of their
// fragments (the usual case) or not.
TEST(VectorSearch, TiesFollowTheRecordsKeysInAnyStoredOrder) {
  const std::string records = R"sql(
    INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated)
      VALUES ('doc', 'book', '{}', 'AB12', 'application/pdf', 1, 1, 'c', 'u');
    INSERT INTO units (id, document, ord, anchor, reader) VALUES ('u1', 'doc', 1, '{"type":"page","physical":1}', 'ocr');
    INSERT INTO fragments (n, id, document, unit, ord, text, context, anchor, anchor_end) VALUES
      (1, 'zeta', 'doc', 'u1', 1, 'uno', '', '{"type":"page","physical":1}', NULL),
      (2, 'beta', 'doc', 'u1', 2, 'dos', '', '{"type":"page","physical":1}', NULL),
      (3, 'alpha', 'doc', 'u1', 3, 'tres', '', '{"type":"page","physical":1}', NULL);
    INSERT INTO spaces (id, provider, model, dims, dtype, normalized, modalities) VALUES
      ('s2', 'p', 'm', 2, 'f32', 0, '["text"]');
  )sql";
  const std::string in_order = R"sql(
    INSERT INTO vectors VALUES ('fragment', 'zeta', 's2', 'doc', x'0000803f00000000'),
      ('fragment', 'beta', 's2', 'doc', x'0000803f00000000'), ('fragment', 'alpha', 's2', 'doc', x'0000803f00000000');
  )sql";
  const std::string reversed = R"sql(
    INSERT INTO vectors VALUES ('fragment', 'alpha', 's2', 'doc', x'0000803f00000000'),
      ('fragment', 'beta', 's2', 'doc', x'0000803f00000000'), ('fragment', 'zeta', 's2', 'doc', x'0000803f00000000');
  )sql";
  for (const std::string& vectors : {in_order, reversed}) {
    SCOPED_TRACE(vectors);
    const Reader reader = open_image(current_document(records + vectors));
    auto scores = vector_scores(reader, "s2", std::vector<float>{1.0F, 0.0F}, TargetKind::Fragment);
    ASSERT_TRUE(scores) << scores.error().message();
    std::vector<std::string> ids;
    for (const ScoredVector& scored : *scores) ids.push_back(scored.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"zeta", "beta", "alpha"}));
  }
}

// A stored vector holding a NaN, or an infinity (whose cosine is ∞/∞), scores NaN: it ranks after every
// real match instead of before them all.
TEST(VectorSearch, VectorsThatScoreNaNComeLast) {
  const Reader reader = open_image(current_document(std::string(search_rows) + R"sql(
    INSERT INTO vectors VALUES ('fragment', 'f4', 's2', 'doc', x'0000c07f0000803f'),
                               ('fragment', 'f5', 's2', 'doc', x'0000807f00000000');
  )sql"));
  const std::vector<float> query{1.0F, 0.0F};
  auto scores = vector_scores(reader, "s2", query, TargetKind::Fragment);
  ASSERT_TRUE(scores) << scores.error().message();
  std::vector<std::string> ids;
  for (const ScoredVector& scored : *scores) ids.push_back(scored.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f3", "gone", "f1", "f2", "f4", "f5"}));
  EXPECT_TRUE(std::isnan(scores->back().score));

  auto hits = vector_search(reader, "s2", query, TargetKind::Fragment, 1);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(hit_ids(*hits), std::vector<std::string>{"f3"});
}

TEST(VectorSearch, Failures) {
  struct Case {
    const char* name;
    std::string extra_sql;
    std::string space;
    std::vector<float> query;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown space", "", "nope", {1, 0}, "vector error: unknown space `nope`"},
      {"unknown dtype", "", "bad", {1, 0}, "vector error: unknown dtype `F32`"},
      {"dimensions", "", "s2", {1, 0, 0}, "vector error: query has 3 dimensions, space `s2` has 2"},
      {"short blob", "INSERT INTO vectors VALUES ('fragment', 'f4', 's2', 'doc', x'0000803f000000');", "s2", {1, 0},
       "vector error: vector `f4` has 7 bytes, expected 8"},
      {"text cell", "INSERT INTO vectors VALUES ('fragment', 'f4', 's2', 'doc', '12345678');", "s2", {1, 0},
       "vector error: vector `f4` has 0 bytes, expected 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reader reader = open_image(current_document(std::string(search_rows) + c.extra_sql));
    auto hits = vector_search(reader, c.space, c.query, TargetKind::Fragment, 10);
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().message(), c.message);
    EXPECT_EQ(reader.impl().vector_cache.cached_bytes(), 0U);
  }
}

TEST(VectorSearch, CachesWithinBudget) {
  for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{31}, std::uint64_t{32}}) {
    SCOPED_TRACE(budget);
    OpenLimits limits = default_open_limits();
    limits.vector_cache_bytes = budget;
    auto reader = open_bytes(search_document(), limits);
    ASSERT_TRUE(reader) << reader.error().message();
    const std::vector<float> query{0.0F, 1.0F};
    auto first = vector_scores(*reader, "s2", query, TargetKind::Fragment);
    auto second = vector_scores(*reader, "s2", query, TargetKind::Fragment);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(reader->impl().vector_cache.cached_bytes(), budget >= 32 ? 32U : 0U);
    EXPECT_EQ(reader->impl().vector_cache.find("s2", TargetKind::Fragment) != nullptr, budget >= 32);
  }
}

// A generated document of `units` units of ten fragments, without images or figures, with vectors of `dims`.
tolm::docgen::Options vector_document_options(std::uint64_t units, std::uint32_t dims) {
  tolm::docgen::Options options;
  options.units = units;
  options.fragments_per_unit = 10;
  options.images = false;
  options.figure_every = 0;
  options.dims = dims;
  return options;
}

// The document `options` generates, written into `dir` and opened with `limits`.
Result<Reader> open_generated(const test_support::TempDir& dir, const tolm::docgen::Options& options,
                              const OpenLimits& limits = default_open_limits()) {
  auto image = tolm::docgen::generate_document(options);
  if (!image) return std::unexpected(std::move(image.error()));
  test_support::write_file(dir.file("doc.tolm"), *image);
  return open_path(dir.file("doc.tolm"), limits);
}

// Vectors once cached are what a reader holds of them: the pages they were read from do not stay in its
// connection's page cache as well, which would count them twice in its memory (and bound the documents a
// library search keeps open by half).
TEST(VectorSearch, CachedVectorsLeaveNoPagesBehind) {
  const tolm::docgen::Options options = vector_document_options(40, 1024);  // 400 f32 vectors: 1.6 MB
  test_support::TempDir dir;
  auto reader = open_generated(dir, options);
  ASSERT_TRUE(reader) << reader.error().message();
  const std::uint64_t before = reader->memory_bytes();

  const std::vector<float> query = tolm::docgen::text_vector("río", options.dims);
  const std::string space = tolm::docgen::space_id(VectorDtype::F32, options.dims);
  auto first = hybrid_search(*reader, "río", query, space, 10);
  ASSERT_TRUE(first) << first.error().message();
  const std::uint64_t cached = reader->impl().vector_cache.cached_bytes();
  ASSERT_EQ(cached, 400U * options.dims * 4);
  EXPECT_LT(reader->memory_bytes(), before + cached + cached / 4);

  // Later searches read the cache: the same hits, and no more pages kept.
  auto second = hybrid_search(*reader, "río", query, space, 10);
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ(second->size(), first->size());
  for (std::size_t i = 0; i < first->size(); ++i) {
    EXPECT_EQ((*second)[i].id, (*first)[i].id);
    EXPECT_EQ((*second)[i].score, (*first)[i].score);
  }
  EXPECT_LT(reader->memory_bytes(), before + cached + cached / 4);
}

// The vectors a hybrid search reads into the cache do not push out the pages its lexical part reads: those stay
// in the connection's page cache, so that the same search next time reads no page of the file (its vectors
// from the cache, its index from the pages kept). Opened as library searches open documents, with a page cache
// smaller than the vectors.
TEST(VectorSearch, AHybridSearchKeepsTheIndexPagesItReadCached) {
  const tolm::docgen::Options options = vector_document_options(40, 1024);  // 400 f32 vectors: 1.6 MB
  test_support::TempDir dir;
  OpenLimits limits = default_open_limits();
  limits.page_cache_bytes = std::uint64_t{256} << 10;
  auto reader = open_generated(dir, options, limits);
  ASSERT_TRUE(reader) << reader.error().message();

  const std::vector<float> query = tolm::docgen::text_vector("río", options.dims);
  const std::string space = tolm::docgen::space_id(VectorDtype::F32, options.dims);
  const std::uint64_t opened = reader->pages_read();
  auto first = hybrid_entries(*reader, "río", query, space, 10);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_FALSE(first->empty());
  const std::uint64_t after_first = reader->pages_read();
  EXPECT_GT(after_first - opened, 400u / 4);  // the vectors' pages, among others
  auto second = hybrid_entries(*reader, "río", query, space, 10);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(reader->pages_read(), after_first);
}

// A space of 2^20 f32 dimensions (4 MiB a vector) whose vectors table claims 50,000 rows, all empty but
// perhaps the first: the rows' count times their length is 200 GB, and the file is a few megabytes. The
// search reads the rows as they come and fails on the first empty one, holding at most one block of them.
TEST(VectorSearch, AHugeCountOfEmptyRowsFailsOnTheFirstOneWithinBoundedMemory) {
  constexpr std::size_t dims = std::size_t{1} << 20;
  const std::string space_sql = R"sql(
    INSERT INTO spaces (id, provider, model, dims, dtype, normalized, modalities) VALUES
      ('big', 'p', 'm', 1048576, 'f32', 1, '["text"]');
    WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 49999)
      INSERT INTO vectors SELECT 'fragment', printf('v%06d', i), 'big', 'doc', x'' FROM c;
  )sql";
  struct Case {
    const char* name;
    std::string extra_sql;
    std::string bad_row;
  };
  const Case cases[] = {
      {"every row empty", "", "v000000"},
      {"one whole vector first", "UPDATE vectors SET data = zeroblob(4194304) WHERE id = 'v000000';", "v000001"},
  };
  const std::vector<float> query(dims, 1.0F);
  for (const Case& c : cases) {
    const Bytes image = current_document(std::string(search_rows) + space_sql + c.extra_sql);
    for (std::uint64_t budget : {std::uint64_t{0}, default_open_limits().vector_cache_bytes}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", budget " << budget);
      OpenLimits limits = default_open_limits();
      limits.vector_cache_bytes = budget;
      auto reader = open_bytes(image, limits);
      ASSERT_TRUE(reader) << reader.error().message();
      const std::uint64_t peak_before = peak_resident_bytes();
      auto hits = vector_search(*reader, "big", query, TargetKind::Fragment, 10);
      ASSERT_FALSE(hits);
      EXPECT_EQ(hits.error().message(),
                "vector error: vector `" + c.bad_row + "` has 0 bytes, expected 4194304");
      EXPECT_EQ(reader->impl().vector_cache.cached_bytes(), 0U);
      // One block of 16 vectors is 64 MiB; nothing near the claimed 200 GB is ever asked for.
      EXPECT_LT(peak_resident_bytes() - peak_before, std::uint64_t{160} << 20);
    }
  }
}

// Entries that fit the budget are kept whole; those that cannot are scored a slice at a time as the rows
// arrive and dropped. Both give the same bits: every budget ranks the same list.
TEST(VectorSearch, ScoresAlikeWhetherCachedOrScoredWhileRead) {
  // Slices of 32, 64 and 128 rows for f32, f16 and i8: several for 200 fragments.
  const tolm::docgen::Options options = vector_document_options(20, 2048);
  auto image = tolm::docgen::generate_document(options);
  ASSERT_TRUE(image) << image.error().message();
  // Two words of the first fragment: both rankings find it and others.
  std::string text;
  {
    const Reader reader = open_image(*image);
    auto fragments = read_fragments(reader);
    ASSERT_TRUE(fragments && !fragments->empty());
    const std::vector<std::string> words = word_tokens(fragments->front().text);
    ASSERT_GE(words.size(), 3U);
    text = words[1] + " " + words[2];
  }
  const std::vector<float> query = tolm::docgen::text_vector(text, options.dims);

  for (VectorDtype dtype : {VectorDtype::F32, VectorDtype::F16, VectorDtype::I8}) {
    const std::string space = tolm::docgen::space_id(dtype, options.dims);
    const std::uint64_t entry_bytes = 200 * options.dims * vector_dtype_size(dtype);
    std::vector<ScoredVector> reference;
    std::vector<SearchHit> reference_hybrid;
    // Everything cached; nothing; room for about a quarter of the rows, then slices.
    for (std::uint64_t budget : {entry_bytes, std::uint64_t{0}, entry_bytes / 4}) {
      SCOPED_TRACE(::testing::Message() << vector_dtype_text(dtype) << ", budget " << budget);
      OpenLimits limits = default_open_limits();
      limits.vector_cache_bytes = budget;
      auto reader = open_bytes(*image, limits);
      ASSERT_TRUE(reader) << reader.error().message();
      for (int search = 0; search < 2; ++search) {
        auto scores = vector_scores(*reader, space, query, TargetKind::Fragment);
        ASSERT_TRUE(scores) << scores.error().message();
        ASSERT_EQ(scores->size(), 200U);
        auto hybrid = hybrid_search(*reader, text, query, space, 20);
        ASSERT_TRUE(hybrid) << hybrid.error().message();
        if (reference.empty()) {
          ASSERT_GE(std::ranges::count_if(*hybrid, [](const SearchHit& hit) { return hit.kinds.size() == 2; }), 1);
          reference = *scores;
          reference_hybrid = *hybrid;
          continue;
        }
        EXPECT_EQ(*scores, reference);
        ASSERT_EQ(hybrid->size(), reference_hybrid.size());
        for (std::size_t i = 0; i < hybrid->size(); ++i) {
          EXPECT_EQ((*hybrid)[i].id, reference_hybrid[i].id);
          EXPECT_EQ((*hybrid)[i].score, reference_hybrid[i].score);
          EXPECT_EQ((*hybrid)[i].kinds, reference_hybrid[i].kinds);
        }
      }
      EXPECT_EQ(reader->impl().vector_cache.cached_bytes(), budget == entry_bytes ? entry_bytes : 0U);
    }
  }
}

TEST(VectorSearch, GenerationFourTargets) {
  const Reader reader = open_image(legacy_document(std::string(legacy_search_rows) + R"sql(
    INSERT INTO espacios (id, proveedor, modelo, dims, normalizado, modalidades) VALUES ('s', 'p', 'm', 1, 1, '[]');
    INSERT INTO vectores VALUES ('fragmento', 'f9', 's', 'd', x'0000803f'), ('fragmento', 'f7', 's', 'd', x'00000040');
  )sql"));
  const std::vector<float> query{1.0F};
  auto hits = vector_search(reader, "s", query, TargetKind::Fragment, 10);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(hit_ids(*hits), (std::vector<std::string>{"f7", "f9"}));  // normalised: raw dot products
  EXPECT_EQ((*hits)[0].score, 2.0);
}

TEST(FragmentIds, ListsEveryFragment) {
  const Reader reader = open_image(search_document());
  auto ids = fragment_ids(reader);
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), 5U);
  EXPECT_EQ((*ids)[0].id, "f1");
  EXPECT_EQ((*ids)[0].n, 1);
}

TEST(HybridSearch, FusesBothRankings) {
  const Reader reader = open_image(search_document());
  const std::vector<float> query{1.0F, 0.0F};
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t limit;
    std::vector<std::string> ids;
  };
  // Lexical "hacia": f1. Vectors: f3, (gone), f1, f2. f1 is 1st lexically and 3rd by vectors.
  const std::vector<Case> cases = {
      {"both", "hacia", 10, {"f1", "f3", "f2"}},
      {"limit", "hacia", 1, {"f1"}},
      {"limit 0", "hacia", 0, {}},
      {"vectors alone", "?!", 10, {"f3", "f1", "f2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hits = hybrid_search(reader, c.text, query, "s2", c.limit);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(hit_ids(*hits), c.ids);
    // The entries are the hits before their fragments are read: same order, scores and kinds.
    auto entries = hybrid_entries(reader, c.text, query, "s2", c.limit);
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), hits->size());
    for (std::size_t i = 0; i < hits->size(); ++i) {
      EXPECT_EQ(fused_kinds((*entries)[i]), (*hits)[i].kinds);
      EXPECT_EQ((*entries)[i].score, (*hits)[i].score);
      EXPECT_EQ("f" + std::to_string((*entries)[i].n), (*hits)[i].id);
    }
  }
  auto hits = hybrid_search(reader, "hacia", query, "s2", 10);
  ASSERT_TRUE(hits);
  EXPECT_EQ((*hits)[0].kinds, (std::vector<std::string>{"lexical", "vector"}));
  EXPECT_DOUBLE_EQ((*hits)[0].score, 1.0 / 11 + 1.0 / 13);
  EXPECT_EQ((*hits)[1].kinds, std::vector<std::string>{"vector"});
  EXPECT_DOUBLE_EQ((*hits)[1].score, 1.0 / 11);

  // Without the vector of no fragment, every candidate's fragment comes with its ranking; f1 is now 2nd by
  // vectors.
  const Reader known =
      open_image(current_document(std::string(search_rows) + "DELETE FROM vectors WHERE id = 'gone';"));
  auto all_known = hybrid_search(known, "hacia", query, "s2", 10);
  ASSERT_TRUE(all_known) << all_known.error().message();
  EXPECT_EQ(hit_ids(*all_known), (std::vector<std::string>{"f1", "f3", "f2"}));
  EXPECT_DOUBLE_EQ((*all_known)[0].score, 1.0 / 11 + 1.0 / 12);
  EXPECT_DOUBLE_EQ((*all_known)[2].score, 1.0 / 13);

  // A fragment whose n is the largest integer, the key vectors of no fragment also carry, still fuses.
  const Reader largest = open_image(current_document(std::string(search_rows) + R"sql(
    UPDATE fragments SET n = 9223372036854775807 WHERE id = 'f3';
    DELETE FROM vectors WHERE id = 'gone';
  )sql"));
  auto fused = hybrid_search(largest, "hacia", query, "s2", 10);
  ASSERT_TRUE(fused) << fused.error().message();
  EXPECT_EQ(hit_ids(*fused), (std::vector<std::string>{"f1", "f3", "f2"}));
  EXPECT_EQ((*fused)[1].kinds, std::vector<std::string>{"vector"});
  EXPECT_DOUBLE_EQ((*fused)[1].score, 1.0 / 11);

  auto failed = hybrid_search(reader, "hacia", query, "nope", 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "vector error: unknown space `nope`");
  auto no_entries = hybrid_entries(reader, "hacia", query, "nope", 10);
  ASSERT_FALSE(no_entries);
  EXPECT_EQ(no_entries.error().message(), failed.error().message());
}

// `search_fragments` gives the hits of the three searches with their fragments read, and the ords of their
// units read from the file, taken from the caller, or not looked up at all.
TEST(SearchFragments, HitsWithTheirFragmentsAndUnitOrds) {
  const Reader reader = open_image(current_document(std::string(search_rows) + "UPDATE units SET ord = 7 WHERE id = 'u1';"));
  const std::vector<float> query{1.0F, 0.0F};
  const std::string document = search_document_id(reader);
  struct Case {
    FragmentRanking ranking;
    Result<std::vector<SearchHit>> alone;
  };
  const Case cases[] = {
      {FragmentRanking::Lexical, lexical_search(reader, "río", 10)},
      {FragmentRanking::Vector, vector_search(reader, "s2", query, TargetKind::Fragment, 10)},
      {FragmentRanking::Hybrid, hybrid_search(reader, "hacia", query, "s2", 10)},
  };
  const UnitOrds given{{"u2", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ranking));
    ASSERT_TRUE(c.alone) << c.alone.error().message();
    FragmentSearch search{.ranking = c.ranking,
                          .query_text = c.ranking == FragmentRanking::Hybrid ? "hacia" : "río",
                          .space_id = "s2",
                          .query_vector = query,
                          .limit = 10,
                          .document = document};
    for (int ords = 0; ords < 3; ++ords) {
      SCOPED_TRACE(ords);
      search.with_unit_ords = ords > 0;
      search.unit_ords = ords == 2 ? &given : nullptr;
      auto hits = search_fragments(reader, search);
      ASSERT_TRUE(hits) << hits.error().message();
      ASSERT_EQ(hits->size(), c.alone->size());
      for (std::size_t i = 0; i < hits->size(); ++i) {
        const FragmentHit& hit = (*hits)[i];
        EXPECT_EQ(hit.hit.id, (*c.alone)[i].id);
        EXPECT_EQ(hit.hit.anchor_uri, (*c.alone)[i].anchor_uri);
        EXPECT_EQ(hit.hit.kinds, (*c.alone)[i].kinds);
        EXPECT_EQ(hit.hit.score, (*c.alone)[i].score);
        EXPECT_EQ(hit.fragment.id, hit.hit.id);
        EXPECT_EQ("f" + std::to_string(hit.fragment.n), hit.fragment.id);
        const std::optional<std::int64_t> read = hit.fragment.unit == "u1" ? 7 : 2;
        const std::optional<std::int64_t> taken =
            hit.fragment.unit == "u2" ? std::optional<std::int64_t>(20) : std::nullopt;
        EXPECT_EQ(hit.unit_ord, ords == 0 ? std::nullopt : ords == 1 ? read : taken);
      }
    }
  }
  // Generation 4 numbers its units by their place in the stored order (u1 first, so 1), not by `orden`.
  const Reader legacy = open_image(legacy_document(std::string(legacy_search_rows) + R"sql(
    INSERT INTO unidades (id, documento, orden, ancla, texto, nerith, confianza) VALUES
      ('u0', 'd', 9, '{"tipo":"pagina","fisica":9}', '', 'ocr', 1), ('u1', 'd', 4, '{"tipo":"pagina","fisica":4}', '', 'ocr', 1);
  )sql"));
  auto old = search_fragments(legacy, {.query_text = "río", .limit = 10, .document = "x", .with_unit_ords = true});
  ASSERT_TRUE(old) << old.error().message();
  ASSERT_EQ(old->size(), 2u);
  for (const FragmentHit& hit : *old) EXPECT_EQ(hit.unit_ord, 1);
}

// The entries of a lexical or hybrid ranking are its hits before their fragments are read: a fragment the
// full-text index still names but the file no longer holds (`gone`) is left out, the others keep their order
// and scores, whatever their numbers; a vector ranking gives none. Asked not to look, the ranking keeps the
// entry of the fragment that is gone where the index ranks it, and `fragments_held` tells it apart (as
// `ranked_entries_checked` does for the first entries, in the same read).
// `entry_hits` then reads the hits of the entries it is given, in that order, leaving out the entry of a
// fragment that is gone.
TEST(SearchFragments, RankedEntriesLeaveOutFragmentsTheFileNoLongerHolds) {
  const std::vector<float> query{1.0F, 0.0F};
  struct Case {
    const char* name;
    Bytes image;
    FragmentRanking ranking;
    const char* text;
    std::vector<std::int64_t> numbers;
    std::int64_t gone;
  };
  const std::vector<Case> cases = {
      {"lexical", current_document(std::string(search_rows) + "DELETE FROM fragments WHERE n = 2;"),
       FragmentRanking::Lexical, "río", {1, 5}, 2},
      {"lexical, the largest and a negative number", current_document(std::string(search_rows) + R"sql(
         UPDATE fragments SET n = 9223372036854775807 WHERE n = 1;
         UPDATE fragments SET n = -5 WHERE n = 5;
         INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');
         DELETE FROM fragments WHERE n = 2;
       )sql"),
       FragmentRanking::Lexical, "río", {9223372036854775807, -5}, 2},
      {"every fragment gone", current_document(std::string(search_rows) + "DELETE FROM fragments;"),
       FragmentRanking::Lexical, "río", {}, 1},
      {"hybrid", current_document(std::string(search_rows) + "DELETE FROM fragments WHERE n = 1;"),
       FragmentRanking::Hybrid, "hacia", {3, 2}, 1},
      {"trigram",
       current_document(std::string(search_rows) + std::string(trigram_sql) + "DELETE FROM fragments WHERE n = 3;"),
       FragmentRanking::Lexical, "東京大学", {}, 3},
      {"scan", current_document(std::string(search_rows) + "DELETE FROM fragments WHERE n = 3;"),
       FragmentRanking::Lexical, "東京", {4}, 3},
      {"generation 4",
       legacy_document(std::string(legacy_search_rows) + "DROP TRIGGER fragmentos_ad; DELETE FROM fragmentos WHERE n = 7;"),
       FragmentRanking::Lexical, "río", {9}, 7},
      {"vector", search_document(), FragmentRanking::Vector, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reader reader = open_image(c.image);
    const FragmentSearch search{.ranking = c.ranking,
                                .query_text = c.text,
                                .space_id = "s2",
                                .query_vector = query,
                                .limit = 10,
                                .document = "d"};
    auto entries = ranked_entries(reader, search);
    ASSERT_TRUE(entries) << entries.error().message();
    std::vector<std::int64_t> numbers;
    for (const FusedEntry& entry : *entries) numbers.push_back(entry.n);
    EXPECT_EQ(numbers, c.numbers);
    auto unchecked = ranked_entries(reader, search, false);
    ASSERT_TRUE(unchecked) << unchecked.error().message();
    std::vector<std::int64_t> unchecked_numbers;
    for (const FusedEntry& entry : *unchecked) unchecked_numbers.push_back(entry.n);
    auto held = fragments_held(reader, unchecked_numbers);
    ASSERT_TRUE(held) << held.error().message();
    ASSERT_EQ(held->size(), unchecked->size());
    std::vector<FusedEntry> kept;
    for (std::size_t i = 0; i < unchecked->size(); ++i) {
      if ((*held)[i]) kept.push_back((*unchecked)[i]);
    }
    EXPECT_EQ(kept, *entries);
    for (const std::size_t check : {std::size_t{0}, std::size_t{1}, std::size_t{50}}) {
      auto checked = ranked_entries_checked(reader, search, check);
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_EQ(checked->entries, *unchecked);
      EXPECT_EQ(checked->held, std::vector<bool>(held->begin(), held->begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min(check, held->size()))));
    }
    if (c.ranking == FragmentRanking::Vector) continue;
    const bool indexed = std::string_view(c.name) != "scan";  // a scan ranks the table's own rows
    EXPECT_EQ(std::ranges::find(unchecked_numbers, c.gone) != unchecked_numbers.end(), indexed);
    EXPECT_EQ(fragments_held(reader, std::vector<std::int64_t>{c.gone, c.gone}), (std::vector<bool>{false, false}));
    EXPECT_EQ(fragments_held(reader, std::vector<std::int64_t>{c.gone}), std::vector<bool>{false});
    for (std::size_t i = 0; i < unchecked_numbers.size(); ++i) {  // one number at a time, as a list
      EXPECT_EQ(fragments_held(reader, std::vector<std::int64_t>{unchecked_numbers[i]}),
                std::vector<bool>{static_cast<bool>((*held)[i])});
    }

    auto hits = search_fragments(reader, search);
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), entries->size());
    for (std::size_t i = 0; i < hits->size(); ++i) {
      EXPECT_EQ((*hits)[i].fragment.n, (*entries)[i].n);
      EXPECT_EQ((*hits)[i].hit.score, (*entries)[i].score);
    }
    std::vector<FusedEntry> asked{{.n = c.gone, .score = 1.0, .lexical = true}};
    asked.insert(asked.end(), entries->rbegin(), entries->rend());
    auto read = entry_hits(reader, search, asked);
    ASSERT_TRUE(read) << read.error().message();
    std::vector<std::int64_t> read_numbers;
    for (const FragmentHit& hit : *read) read_numbers.push_back(hit.fragment.n);
    EXPECT_EQ(read_numbers, std::vector<std::int64_t>(c.numbers.rbegin(), c.numbers.rend()));
  }
}

// A search ends the read transaction it runs in, whether it answers or fails (after reading, or before): the
// file can be written as soon as it returns.
TEST(SearchFragments, LeaveTheFileFreeToWrite) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.file("d.tolm");
  const std::filesystem::path without_index = dir.file("sin-indice.tolm");
  test_support::write_file(path, search_document());
  test_support::write_file(without_index, current_document(std::string(search_rows) + "DROP TABLE fragments_fts;"));
  auto reader = open_path(path);
  ASSERT_TRUE(reader) << reader.error().message();
  auto unindexed = open_path(without_index);
  ASSERT_TRUE(unindexed) << unindexed.error().message();
  const std::vector<float> query{1.0F, 0.0F};
  const FragmentSearch lexical{.query_text = "río", .limit = 10};
  const FragmentSearch hybrid{
      .ranking = FragmentRanking::Hybrid, .query_text = "hacia", .space_id = "s2", .query_vector = query, .limit = 10};
  FragmentSearch unknown_space = hybrid;
  unknown_space.space_id = "nope";
  const std::vector<FusedEntry> entries{{.n = 2, .score = 1.0, .lexical = true}, {.n = 1, .score = 0.5, .lexical = true}};
  struct Case {
    const char* name;
    const std::filesystem::path& file;
    std::function<bool()> search;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"lexical rows", path, [&] { return lexical_rows(*reader, "río", 10).has_value(); }, true},
      {"lexical hits", path, [&] { return search_fragments(*reader, lexical).has_value(); }, true},
      {"hybrid hits", path, [&] { return search_fragments(*reader, hybrid).has_value(); }, true},
      {"hybrid entries", path, [&] { return hybrid_entries(*reader, "hacia", query, "s2", 10).has_value(); }, true},
      {"ranked entries", path, [&] { return ranked_entries(*reader, hybrid).has_value(); }, true},
      {"entry hits", path, [&] { return entry_hits(*reader, lexical, entries).has_value(); }, true},
      {"failing after the lexical part", path, [&] { return search_fragments(*reader, unknown_space).has_value(); },
       false},
      {"failing at once", without_index, [&] { return ranked_entries(*unindexed, lexical).has_value(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.search(), c.answers);
    auto writer = Connection::open_read_write(c.file);
    ASSERT_TRUE(writer) << writer.error().message();
    auto written = writer->exec("BEGIN EXCLUSIVE; COMMIT;");
    EXPECT_TRUE(written) << written.error().message();
  }
}

}  // namespace
}  // namespace tolm::format
