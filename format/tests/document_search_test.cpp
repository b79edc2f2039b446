#include "tolm/format/document_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "reader_impl.h"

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

constexpr std::string_view legacy_rows = R"sql(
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
      {"generation 4", legacy_document(legacy_rows), "río", LexicalStrategy::FullText, {"f7", "f9"},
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

TEST(VectorSearch, GenerationFourTargets) {
  const Reader reader = open_image(legacy_document(std::string(legacy_rows) + R"sql(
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
  }
  auto hits = hybrid_search(reader, "hacia", query, "s2", 10);
  ASSERT_TRUE(hits);
  EXPECT_EQ((*hits)[0].kinds, (std::vector<std::string>{"lexical", "vector"}));
  EXPECT_DOUBLE_EQ((*hits)[0].score, 1.0 / 11 + 1.0 / 13);
  EXPECT_EQ((*hits)[1].kinds, std::vector<std::string>{"vector"});
  EXPECT_DOUBLE_EQ((*hits)[1].score, 1.0 / 11);

  auto failed = hybrid_search(reader, "hacia", query, "nope", 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "vector error: unknown space `nope`");
}

}  // namespace
}  // namespace tolm::format
