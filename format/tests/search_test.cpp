/*
 * Pins vector and hybrid search: how hits are built and written as JSON, how stored vectors are
 * checked, scored and ranked, how they are cached under a byte budget, and how a lexical and a
 * vector ranking are fused. Many tests walk a table of cases with expected values written out by
 * hand; others compare with a plain recomputation or with the head of a full result. Scores are
 * compared exactly, without a tolerance, so even a change in the order of floating-point
 * operations can fail a test.
 */
#include "tolm/format/search.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Copies the floats' bytes as they lie in memory, four for each: {3, 4} gives the eight bytes of
// one two-dimensional vector.
std::vector<std::uint8_t> f32_blob(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

// Vectors of one f32 dimension: with the query {1} and `normalized`, each row's score is its value.
CachedVectors scalars(const std::vector<std::tuple<std::string, std::int64_t, float>>& rows) {
  CachedVectors vectors(VectorDtype::F32, 1);
  for (const auto& [id, key, value] : rows) EXPECT_TRUE(vectors.append(id, key, f32_blob({value})).has_value());
  return vectors;
}

std::vector<std::string> ids_of(const std::vector<ScoredVector>& ranked) {
  std::vector<std::string> ids;
  for (const ScoredVector& scored : ranked) ids.push_back(scored.id);
  return ids;
}

// ---------------------------------------------------------------------------------------------------------
// Hits

TEST(RecordHit, CarriesTheAnchorAndItsUri) {
  const Json anchor = parsed(R"({"type":"page","physical":12,"printed":"xii"})");
  SearchHit hit = record_hit(TargetKind::Unit, "u12", anchor, "sha256-ab", 0.5);
  EXPECT_EQ(hit.id, "u12");
  EXPECT_EQ(hit.kinds, std::vector<std::string>{"vector"});
  // The URI joins the document's identifier and the anchor's parts: physical 12 becomes p=12 and
  // the printed label xii becomes f=xii.
  EXPECT_EQ(hit.anchor_uri, "tolm:sha256-ab#p=12&f=xii");
  EXPECT_TRUE(json_equal(hit.anchor, anchor));
  EXPECT_EQ(hit.score, 0.5);
  EXPECT_EQ(hit.target, TargetKind::Unit);

  // A null anchor still gives a hit; its URI names the document alone, with nothing after a #.
  SearchHit bare = record_hit(TargetKind::Figure, "f1", Json(), "unknown", 0.0);
  EXPECT_EQ(bare.anchor_uri, "tolm:unknown");
  EXPECT_TRUE(bare.anchor.is_null());
}

TEST(SearchHitJson, FieldsInOrder) {
  SearchHit hit{"fr1", {"lexical", "vector"}, "tolm:x#p=1", parsed(R"({"type":"page","physical":1})"), nan,
                TargetKind::Fragment};
  // Comparing the compact text pins the order of the fields, which a comparison of JSON values
  // might not. JSON has no NaN, so that score is written as null.
  EXPECT_EQ(json_compact(search_hit_json(hit)),
            R"({"id":"fr1","kinds":["lexical","vector"],"anchor_uri":"tolm:x#p=1",)"
            R"("anchor":{"type":"page","physical":1},"score":null,"target":"fragment"})");
  hit.score = -1.5;
  EXPECT_EQ(search_hit_json(hit)["score"], Json(-1.5));
}

// ---------------------------------------------------------------------------------------------------------
// Vector shapes and stored vectors

TEST(VectorQueryShape, Table) {
  struct Case {
    std::string dtype;
    std::int64_t dims;
    std::size_t query_dims;
    std::string error;  // empty: accepted
  };
  // The checks have an order: dtype, then sign, then equal dimensions. {"f64", -1, 9} breaks all
  // three and reports the dtype; {"i8", -1, 0} also differs in dimensions but reports the sign.
  // "F32" shows that dtype names are case-sensitive, and zero dimensions are accepted when the
  // query has none either.
  const Case cases[] = {
      {"f32", 3, 3, ""},
      {"f16", 0, 0, ""},
      {"i8", 1024, 1024, ""},
      {"F32", 3, 3, "vector error: unknown dtype `F32`"},
      {"f64", -1, 9, "vector error: unknown dtype `f64`"},
      {"i8", -1, 0, "vector error: negative dims"},
      {"f32", 1024, 768, "vector error: query has 768 dimensions, space `sp` has 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dtype + " " + std::to_string(c.dims));
    Result<VectorShape> shape = vector_query_shape("sp", c.dtype, c.dims, c.query_dims);
    if (c.error.empty()) {
      ASSERT_TRUE(shape.has_value()) << shape.error().message();
      EXPECT_EQ(shape->dtype, *parse_vector_dtype(c.dtype));
      EXPECT_EQ(shape->dims, c.query_dims);
    } else {
      ASSERT_FALSE(shape.has_value());
      EXPECT_EQ(shape.error().message(), c.error);
    }
  }
}

TEST(CachedVectors, KeepsRowsInOrderAcrossBlocks) {
  CachedVectors vectors(VectorDtype::F16, 3);
  // Three dimensions of two bytes each.
  EXPECT_EQ(vectors.stride(), 6u);
  // Ids of several lengths, empty ones among them.
  const auto id_of = [](std::size_t j) {
    return j == 0 || j == 5 ? std::string() : j == 7 ? std::string(300, 'x') : "v" + std::to_string(j) + "·ñ";
  };
  std::vector<std::vector<std::uint8_t>> blobs;
  // Nineteen rows fill one block of 16 and leave three in a second, so reading back has to cross a
  // block boundary and cope with a partial block.
  for (std::uint8_t j = 0; j < 19; ++j) {
    // Each value pairs the row number with a byte of its own dimension, so a mix-up of rows or of
    // dimensions would change the bytes read back.
    blobs.push_back({j, 1, j, 2, j, 3});
    ASSERT_TRUE(vectors.append(id_of(j), 100 - j, blobs.back()).has_value());
  }
  EXPECT_EQ(vectors.size(), 19u);
  EXPECT_EQ(vectors.block_rows(), 16u);
  // Counts the rows held, 19 * 6 = 114 bytes, and not whole blocks, which would be 32 * 6 = 192.
  EXPECT_EQ(vectors.data_bytes(), 19u * 6u);
  for (std::size_t j = 0; j < 19; ++j) {
    EXPECT_EQ(vectors.blob(j), blobs[j]) << j;
    EXPECT_EQ(vectors.id(j), id_of(j)) << j;
    EXPECT_EQ(vectors.keys()[j], static_cast<std::int64_t>(100 - j));
  }
  // Clearing drops the rows but keeps the dtype and dimensions: a six-byte blob is still accepted,
  // and row numbers start again at 0.
  vectors.clear();
  ASSERT_TRUE(vectors.append("again", 1, blobs[0]).has_value());
  EXPECT_EQ(vectors.size(), 1u);
  EXPECT_EQ(vectors.id(0), "again");
}

TEST(VectorBytes, GrowsKeepingItsBytesAndFailsWithoutLosingThem) {
  VectorBytes bytes;
  bytes.resize(10);
  for (std::uint8_t i = 0; i < 10; ++i) bytes.data()[i] = i;
  // From the heap to a mapping, then a larger mapping.
  for (std::size_t size : {std::size_t{3} << 20, std::size_t{9} << 20}) {
    bytes.resize(size);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_GE(bytes.capacity(), size);
    // Writing the last byte shows that the storage can be used up to its full size, not only where
    // the old bytes lie.
    bytes.data()[size - 1] = 0xAB;
    for (std::uint8_t i = 0; i < 10; ++i) ASSERT_EQ(bytes.data()[i], i) << size;
  }
  const VectorBytes copy = bytes;
  ASSERT_EQ(copy.size(), bytes.size());
  EXPECT_EQ(std::memcmp(copy.data(), bytes.data(), bytes.size()), 0);

  // No system can provide this much, so the request must throw. The checks after it need the old
  // storage untouched: size, address and bytes may change only once the new storage is there.
  EXPECT_THROW(bytes.resize(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_EQ(bytes.size(), std::size_t{9} << 20);
  EXPECT_EQ(bytes.data()[9], 9);
  bytes.resize(4);
  EXPECT_EQ(bytes.data()[3], 3);
}

// Storage from half a huge page (2 MiB) on is mapped from the system in whole huge pages, which the system can
// back with huge pages (one fault each); less stays on the heap, as large as asked.
TEST(VectorBytes, RunsFromHalfAHugePageOnAreWholeHugePages) {
  constexpr std::size_t huge = std::size_t{2} << 20;
  // The cases lie on both sides of the limit: one byte less than 1 MiB keeps its exact capacity, 1
  // MiB gets whole pages of 2 MiB, and 2 MiB plus one byte needs at least 4 MiB.
  const struct {
    std::size_t bytes;
    bool whole_huge_pages;
  } cases[] = {{huge / 4, false}, {huge / 2 - 1, false}, {huge / 2, true}, {huge * 3 / 4, true}, {huge + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    VectorBytes bytes;
    bytes.reserve(c.bytes);
    if (c.whole_huge_pages) {
      EXPECT_GE(bytes.capacity(), c.bytes);
      EXPECT_EQ(bytes.capacity() % huge, 0u);
    } else {
      EXPECT_EQ(bytes.capacity(), c.bytes);
    }
  }
}

// A large run let go of is the next storage's, with no fresh pages; so is the spare capacity of a complete one.
TEST(VectorBytes, RunsLetGoOfAreTakenAgain) {
  // Larger than any run the other tests of this program let go of, so the run taken is this one; within
  // what is kept together with those.
  const std::size_t large = std::size_t{128} << 20;
  // Outlives the storage it points to, so it serves only for comparing addresses and must not be
  // read through.
  std::uint8_t* first = nullptr;
  {
    // The inner scope ends this storage, and so lets go of its run, before `small` asks for one.
    VectorBytes bytes;
    bytes.resize(large);
    first = bytes.data();
  }
  VectorBytes small;
  small.resize(100);
  for (std::uint8_t i = 0; i < 100; ++i) small.data()[i] = i;
  // 3 MiB is too much for the heap, so the 100 bytes move to a run. The one taken is the 128 MiB
  // run just let go of, and its full length becomes the capacity, far above the size asked for.
  small.resize(std::size_t{3} << 20);
  EXPECT_EQ(small.data(), first);
  EXPECT_EQ(small.capacity(), large);
  for (std::uint8_t i = 0; i < 100; ++i) ASSERT_EQ(small.data()[i], i) << "bytes kept across the move";

  // The 3 MiB in use round up to two huge pages, 4 MiB, which stay in place; the other 124 MiB are
  // given back.
  small.release_spare();
  EXPECT_EQ(small.capacity(), std::size_t{4} << 20);
  EXPECT_EQ(small.data()[99], 99);
  VectorBytes tail;
  // Asks for exactly the 124 MiB given back while `small` still holds the front, so this storage
  // must begin 4 MiB into the first run.
  tail.resize(large - (std::size_t{4} << 20));
  EXPECT_EQ(tail.data(), first + (std::size_t{4} << 20));
}

TEST(CachedVectors, RefusesABlobOfAnotherLength) {
  CachedVectors vectors(VectorDtype::F32, 3);
  // Three f32 dimensions take 12 bytes, so 11 are refused. A refused blob must leave no row
  // behind, neither its id nor its key.
  Result<void> appended = vectors.append("v1", 1, std::vector<std::uint8_t>(11));
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().message(), "vector error: vector `v1` has 11 bytes, expected 12");
  EXPECT_EQ(vectors.size(), 0u);
  EXPECT_FALSE(vectors.append("v2", 1, {}).has_value()) << "a cell without bytes";

  // With zero dimensions the right length is zero, so the empty blob refused above is accepted
  // here and counts as a row without data.
  CachedVectors empty_space(VectorDtype::I8, 0);
  EXPECT_TRUE(empty_space.append("v3", 1, {}).has_value());
  EXPECT_EQ(empty_space.data_bytes(), 0u);
}

// ---------------------------------------------------------------------------------------------------------
// Scores

TEST(CachedVectorScores, Table) {
  struct Case {
    std::string name;
    VectorDtype dtype;
    std::vector<std::uint8_t> blob;
    std::vector<float> query;
    bool normalized;
    double score;
  };
  // Cosine divides the dot product by both lengths: {3, 4} with {1, 0} gives 3 / (5 * 1) = 0.6.
  // With `normalized` set there is no division, so {1, 1} gives 3 + 4 = 7 although neither vector
  // has length 1. A zero length gives the score 0 instead of the NaN of 0 / 0. An i8 byte is
  // divided by 127, so 127 and -127 become 1 and -1, and the query {2, 1} scores 2 - 1 = 1.
  const Case cases[] = {
      {"cosine", VectorDtype::F32, f32_blob({3, 4}), {1, 0}, false, 0.6},
      {"cosine ignores lengths", VectorDtype::F32, f32_blob({3, 4}), {6, 8}, false, 1.0},
      {"normalized is the raw dot product", VectorDtype::F32, f32_blob({3, 4}), {1, 1}, true, 7.0},
      {"zero query", VectorDtype::F32, f32_blob({3, 4}), {0, 0}, false, 0.0},
      {"zero vector", VectorDtype::F32, f32_blob({0, 0}), {1, 2}, false, 0.0},
      {"zero query, normalized", VectorDtype::F32, f32_blob({3, 4}), {0, 0}, true, 0.0},
      {"f16 1 and -2", VectorDtype::F16, {0x00, 0x3C, 0x00, 0xC0}, {1, 1}, true, -1.0},
      {"i8 127 and -127", VectorDtype::I8, {0x7F, 0x81}, {2, 1}, true, 1.0},
      {"i8 -128 decodes beyond -1", VectorDtype::I8, {0x80}, {1}, true, -128.0 / 127.0},
      {"i8 cosine", VectorDtype::I8, {0x7F, 0x00}, {5, 0}, false, 1.0},
      {"no dimensions", VectorDtype::F32, {}, {}, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dimensions come from the query, so each case's blob must hold as many values as its
    // query.
    CachedVectors vectors(c.dtype, c.query.size());
    ASSERT_TRUE(vectors.append("v", 0, c.blob).has_value());
    Result<std::vector<double>> scores = cached_vector_scores(vectors, c.query, c.normalized);
    ASSERT_TRUE(scores.has_value()) << scores.error().message();
    ASSERT_EQ(scores->size(), 1u);
    EXPECT_EQ((*scores)[0], c.score);
  }
}

// f32, and i8 with and without the byte −128 (which scoring takes apart): full blocks and a partial one.
TEST(CachedVectorScores, EqualsTheInOrderSumsForEveryRow) {
  struct Case {
    VectorDtype dtype;
    bool minimum_byte;
  };
  for (const Case& c : {Case{VectorDtype::F32, false}, Case{VectorDtype::I8, false}, Case{VectorDtype::I8, true}}) {
    SCOPED_TRACE(::testing::Message() << vector_dtype_text(c.dtype) << (c.minimum_byte ? " with -128" : ""));
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    // Leaves out -128, so that byte occurs only where it is planted below.
    std::uniform_int_distribution<int> byte(-127, 127);
    // Both 29 dimensions and 37 rows are odd, so work done in even groups leaves a remainder in
    // either direction.
    const std::size_t dims = 29;
    CachedVectors vectors(c.dtype, dims);
    std::vector<std::vector<double>> rows(37);
    for (std::size_t j = 0; j < rows.size(); ++j) {
      std::vector<std::uint8_t> blob;
      for (std::size_t i = 0; i < dims; ++i) {
        if (c.dtype == VectorDtype::F32) {
          const float value = normal(rng);
          // `rows` keeps the decoded values as doubles for the reference sums, while the blob
          // holds the same values as stored bytes.
          rows[j].push_back(value);
          blob.resize(blob.size() + 4);
          std::memcpy(blob.data() + i * 4, &value, 4);
        } else {
          // A single -128, at row 20 and dimension 3, must be enough to set `holds_i8_minimum` for
          // the whole set.
          const int value = c.minimum_byte && j == 20 && i == 3 ? -128 : byte(rng);
          rows[j].push_back(value / 127.0);
          blob.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(value)));
        }
      }
      ASSERT_TRUE(vectors.append(std::to_string(j), 0, blob).has_value());
    }
    EXPECT_EQ(vectors.holds_i8_minimum(), c.minimum_byte);
    std::vector<float> query(dims);
    for (float& q : query) q = normal(rng);

    Result<std::vector<double>> scores = cached_vector_scores(vectors, query, false);
    ASSERT_TRUE(scores.has_value());
    double qn = 0.0;
    for (float q : query) qn += static_cast<double>(q) * q;
    // The reference: products added one by one in dimension order, in double precision.
    // Floating-point sums depend on that order, so a faster scorer passes only if it reaches the
    // same double for each row.
    for (std::size_t j = 0; j < rows.size(); ++j) {
      double dot = 0.0;
      double bn = 0.0;
      for (std::size_t i = 0; i < dims; ++i) {
        const double x = rows[j][i];
        dot += static_cast<double>(query[i]) * x;
        bn += x * x;
      }
      // The two roots are multiplied first and divided by once. Taking the root of bn * qn, or
      // dividing twice, can round differently and miss the exact match.
      EXPECT_EQ((*scores)[j], dot / (std::sqrt(bn) * std::sqrt(qn))) << j;
    }
  }
}

TEST(CachedVectorScores, RefusesAQueryOfAnotherLength) {
  CachedVectors vectors(VectorDtype::F32, 3);
  ASSERT_TRUE(vectors.append("v", 0, f32_blob({1, 2, 3})).has_value());
  const std::vector<float> query(4, 1.0f);
  Result<std::vector<double>> scores = cached_vector_scores(vectors, query, false);
  ASSERT_FALSE(scores.has_value());
  // The expected length is the query's: four f32 values make 16 bytes, while the stored vector has
  // 12. Ranking refuses the same query, as it has no scores to sort.
  EXPECT_EQ(scores.error().message(), "vector error: vector has 12 bytes, expected 16");
  EXPECT_FALSE(rank_cached_vectors(vectors, query, false).has_value());
}

// ---------------------------------------------------------------------------------------------------------
// Ranking

TEST(RankCachedVectors, Table) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, std::int64_t, float>> rows;
    std::vector<std::string> order;
  };
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const float finf = std::numeric_limits<float>::infinity();
  // The key of an id without a record. At equal score it must sort after real keys, as "gone" does
  // after "f9".
  const std::int64_t unknown = unknown_record_key;
  // The order is score descending, then key ascending, then id bytes. NaN needs a rule of its own,
  // as it compares false with everything: it goes after -infinity, and NaNs tie whatever their
  // sign, so "-nan" with key 0 comes before "nan" with key 1. Ids compare as unsigned bytes; as
  // signed ones, \xC3 would come before "a".
  const Case cases[] = {
      {"score descending", {{"a", 0, 0.1f}, {"b", 0, 0.9f}, {"c", 0, -0.5f}}, {"b", "a", "c"}},
      {"every NaN after every number, whatever its sign",
       {{"low", 0, -finf}, {"nan", 1, fnan}, {"high", 0, finf}, {"-nan", 0, -fnan}, {"mid", 0, 0.0f}},
       {"high", "mid", "low", "-nan", "nan"}},
      {"ties by key (fragment n, unit ord)", {{"x", 7, 0.5f}, {"y", 3, 0.5f}, {"z", 5, 0.5f}}, {"y", "z", "x"}},
      {"then by id bytes, a prefix first",
       {{"ab", unknown, 0.5f}, {"b", unknown, 0.5f}, {"a", unknown, 0.5f}, {"\xC3\xA9", unknown, 0.5f}},
       {"a", "ab", "b", "\xC3\xA9"}},
      {"known records before unknown ones at equal score", {{"gone", unknown, 0.5f}, {"f9", 9, 0.5f}},
       {"f9", "gone"}},
      {"many equal NaNs, by key then id", {{"c", 1, fnan}, {"a", 1, fnan}, {"b", 0, fnan}, {"d", 0, -1.0f}},
       {"d", "b", "a", "c"}},
  };
  const std::vector<float> query = {1.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<ScoredVector>> ranked = rank_cached_vectors(scalars(c.rows), query, true);
    ASSERT_TRUE(ranked.has_value());
    EXPECT_EQ(ids_of(*ranked), c.order);
  }
}

TEST(RankCachedVectors, KeepsTheHeadOfTheFullOrder) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(0, 9);  // many ties
  std::vector<std::tuple<std::string, std::int64_t, float>> rows;
  // Ten scores and ten keys allow only 100 pairs for 300 rows, so some rows tie on both and their
  // ids decide. Which of the two draws comes first is up to the compiler; the test does not depend
  // on it, since both rankings use the same rows.
  for (int j = 0; j < 300; ++j) rows.emplace_back("r" + std::to_string(j), value(rng), static_cast<float>(value(rng)));
  const CachedVectors vectors = scalars(rows);
  const std::vector<float> query = {1.0f};
  Result<std::vector<ScoredVector>> all = rank_cached_vectors(vectors, query, true);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 300u);
  // A `keep` of 0 gives an empty list, and 1000, more than there are rows, gives all 300. Between
  // them, the cut must fall where the full order has it, even amid ties.
  for (std::size_t keep : {0u, 1u, 17u, 300u, 1000u}) {
    Result<std::vector<ScoredVector>> head = rank_cached_vectors(vectors, query, true, keep);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, std::vector<ScoredVector>(all->begin(), all->begin() + std::min<std::size_t>(keep, 300)));
  }
}

// ---------------------------------------------------------------------------------------------------------
// Vector cache

VectorCache::Entry entry_of_bytes(std::size_t bytes) {
  // An i8 dimension takes one byte, so a single vector of `bytes` dimensions makes an entry of
  // exactly that size; 0 makes one with a row but no data.
  auto vectors = std::make_shared<CachedVectors>(VectorDtype::I8, bytes);
  EXPECT_TRUE(vectors->append("v", 0, std::vector<std::uint8_t>(bytes)).has_value());
  return vectors;
}

TEST(VectorCache, InsertsWhileTheBudgetLasts) {
  VectorCache cache(100);
  EXPECT_TRUE(cache.insert("s", TargetKind::Fragment, entry_of_bytes(60)));
  EXPECT_FALSE(cache.insert("s", TargetKind::Unit, entry_of_bytes(41))) << "60 + 41 > 100";
  // The refused entry used up nothing, so 40 bytes still fit, and filling the budget to exactly
  // 100 is allowed.
  EXPECT_TRUE(cache.insert("s", TargetKind::Unit, entry_of_bytes(40)));
  EXPECT_EQ(cache.cached_bytes(), 100u);
  EXPECT_NE(cache.find("s", TargetKind::Fragment), nullptr);
  EXPECT_EQ(cache.find("s", TargetKind::Figure), nullptr);
  EXPECT_EQ(cache.find("S", TargetKind::Fragment), nullptr) << "space ids compare byte for byte";
  // The budget is full, but zero bytes would not exceed it: this entry is refused for being empty,
  // not for its size.
  EXPECT_FALSE(cache.insert("t", TargetKind::Fragment, entry_of_bytes(0))) << "an entry without data";
}

TEST(VectorCache, ReplacingStillConsumesBudget) {
  VectorCache cache(100);
  VectorCache::Entry first = entry_of_bytes(40);
  VectorCache::Entry second = entry_of_bytes(40);
  EXPECT_TRUE(cache.insert("s", TargetKind::Fragment, first));
  // The new entry takes the old one's place, but the old 40 bytes stay counted: 40 + 40 = 80. A
  // third would make 120 and is refused, although the cache holds only one entry. `first` remains
  // valid for its holder, since entries are shared.
  EXPECT_TRUE(cache.insert("s", TargetKind::Fragment, second));
  EXPECT_EQ(cache.find("s", TargetKind::Fragment), second);
  EXPECT_EQ(cache.cached_bytes(), 80u);
  EXPECT_FALSE(cache.insert("s", TargetKind::Fragment, entry_of_bytes(40)));
}

TEST(VectorCache, ObtainBuildsOnlyOnAMiss) {
  struct Case {
    std::string name;
    std::uint64_t budget;
    int builds_for_two_searches;
  };
  // The built entry has 16 bytes. They fit in 1024, so the second search finds them; budgets of 0
  // and 10 cannot take them, so each search builds its own.
  const Case cases[] = {{"fits", 1024, 1}, {"budget 0", 0, 2}, {"too large", 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorCache cache(c.budget);
    int builds = 0;
    auto build = [&]() -> Result<CachedVectors> {
      ++builds;
      return *entry_of_bytes(16);
    };
    for (int search = 0; search < 2; ++search) {
      Result<VectorCache::Entry> entry = cache.obtain("s", TargetKind::Fragment, build);
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ((*entry)->data_bytes(), 16u) << "the built entry serves the search, cached or not";
    }
    EXPECT_EQ(builds, c.builds_for_two_searches);
  }
}

TEST(VectorCache, ObtainPassesOnABuildFailure) {
  VectorCache cache(1024);
  Result<VectorCache::Entry> entry = cache.obtain("s", TargetKind::Unit, []() -> Result<CachedVectors> {
    return fail(FormatErrorKind::Vector, "vector `u1` has 3 bytes, expected 4");
  });
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(), "vector error: vector `u1` has 3 bytes, expected 4");
  // A failed build leaves no entry and uses no budget, so a later search for the same key would
  // build again.
  EXPECT_EQ(cache.find("s", TargetKind::Unit), nullptr);
  EXPECT_EQ(cache.cached_bytes(), 0u);
}

TEST(VectorCache, ServesConcurrentSearches) {
  // Room for every possible insertion: 8 threads with 200 searches each could build at most 1600
  // entries of 8 bytes, 12800 in all. None is refused, which the byte count at the end relies on.
  VectorCache cache(1 << 20);
  // Atomic, because builds run on the searching threads and may overlap.
  std::atomic<int> builds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, &builds, t] {
      for (int i = 0; i < 200; ++i) {
        // Adding the thread's number makes threads start on different kinds, while eight threads
        // over three kinds still meet on the same key.
        const TargetKind kind = static_cast<TargetKind>((t + i) % 3);
        Result<VectorCache::Entry> entry = cache.obtain("s", kind, [&builds]() -> Result<CachedVectors> {
          ++builds;
          return *entry_of_bytes(8);
        });
        ASSERT_TRUE(entry.has_value());
      }
    });
  }
  // All threads must have ended before the build count and the cached bytes are compared, or one
  // could move between the two reads.
  for (std::thread& thread : threads) thread.join();
  EXPECT_NE(cache.find("s", TargetKind::Figure), nullptr);
  // Searches that miss the same key at once both build it; every insertion counts.
  EXPECT_EQ(cache.cached_bytes(), static_cast<std::uint64_t>(builds.load()) * 8u);
}

// ---------------------------------------------------------------------------------------------------------
// Hybrid ranking

std::vector<FragmentId> fragments_n(std::int64_t count) {
  // Numbers run from 1 and the id repeats the number, so "f7" in a vector ranking is fragment 7 in
  // the fused list.
  std::vector<FragmentId> fragments;
  for (std::int64_t n = 1; n <= count; ++n) fragments.push_back({"f" + std::to_string(n), n});
  return fragments;
}

TEST(HybridDepth, IsTheLimitButAtLeastFifty) {
  EXPECT_EQ(hybrid_depth(0), 50u);
  EXPECT_EQ(hybrid_depth(10), 50u);
  EXPECT_EQ(hybrid_depth(50), 50u);
  EXPECT_EQ(hybrid_depth(80), 80u);
  // The largest limit must come back unchanged, with no arithmetic that could wrap around.
  EXPECT_EQ(hybrid_depth(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

TEST(FuseRankings, Table) {
  struct Case {
    std::string name;
    std::vector<LexicalRow> lexical;
    std::vector<ScoredVector> vectors;
    std::uint64_t limit;
    std::vector<FusedEntry> fused;
  };
  // Rank r in a list is worth 1 / (10 + r), and a fragment found by both lists gets the sum. First
  // lexically and third by vectors gives 1/11 + 1/13, about 0.168.
  const double r1 = 1.0 / 11.0;
  const double r2 = 1.0 / 12.0;
  const double r3 = 1.0 / 13.0;
  // Only places count: the scores inside both lists have no effect on the result. An id that
  // matches no fragment yields no entry but still takes its place, so behind "gone" fragment 2 is
  // worth 1/12, not 1/11. Equal sums are ordered by n, whichever list they come from, and the
  // limit cuts only after that.
  const Case cases[] = {
      {"first in both", {{4, -3.0}}, {{"f4", 0.9}}, 10, {{4, r1 + r1, true, true}}},
      {"first lexically, third by vectors",
       {{1, -9.0}, {2, -5.0}},
       {{"f7", 0.9}, {"f8", 0.8}, {"f1", 0.7}},
       10,
       {{1, r1 + r3, true, true}, {7, r1, false, true}, {2, r2, true, false}, {8, r2, false, true}}},
      {"equal scores by ascending n", {{9, -2.0}, {6, -1.0}}, {{"f5", 0.5}, {"f3", 0.4}}, 10,
       {{5, r1, false, true}, {9, r1, true, false}, {3, r2, false, true}, {6, r2, true, false}}},
      {"a vector of no fragment keeps its rank", {}, {{"gone", 0.9}, {"f2", 0.8}}, 10, {{2, r2, false, true}}},
      {"lexical only", {{3, 1.0}, {1, 2.0}}, {}, 10, {{3, r1, true, false}, {1, r2, true, false}}},
      {"limit cuts the list", {{3, 1.0}, {1, 2.0}, {2, 3.0}}, {}, 2, {{3, r1, true, false}, {1, r2, true, false}}},
      {"limit 0", {{3, 1.0}}, {{"f3", 1.0}}, 0, {}},
      {"nothing found", {}, {}, 10, {}},
  };
  const std::vector<FragmentId> fragments = fragments_n(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fuse_rankings(c.lexical, c.vectors, fragments, c.limit), c.fused);
  }
}

TEST(FuseRankings, CountsOnlyTheCandidateDepth) {
  // Lexical ranks n = 1..60 in order. Vectors: f55 first, 49 vectors of no fragment, then f60 at rank 51.
  std::vector<LexicalRow> lexical;
  for (std::int64_t n = 1; n <= 60; ++n) lexical.push_back({n, -static_cast<double>(n)});
  std::vector<ScoredVector> vectors = {{"f55", 0.99}};
  // These ids are in no fragment row; they only fill ranks 2 to 50 and so push f60 just past a
  // depth of 50.
  for (int r = 2; r <= 50; ++r) vectors.push_back({"gone" + std::to_string(r), 0.5});
  vectors.push_back({"f60", 0.1});
  const std::vector<FragmentId> fragments = fragments_n(60);

  // Limit 10, depth 50: n = 55 counts only by vectors and ties with n = 1; f60 does not count at all.
  const std::vector<FusedEntry> shallow = fuse_rankings(lexical, vectors, fragments, 10);
  ASSERT_EQ(shallow.size(), 10u);
  EXPECT_EQ(shallow[0], (FusedEntry{1, 1.0 / 11.0, true, false}));
  EXPECT_EQ(shallow[1], (FusedEntry{55, 1.0 / 11.0, false, true}));
  // Fragment 55 takes second place and moves 2 to 9 down by one, so the tenth entry is lexical
  // rank 9, worth 1 / (10 + 9).
  EXPECT_EQ(shallow[9], (FusedEntry{9, 1.0 / 19.0, true, false}));

  // Limit 80, depth 80: both lists count in full.
  const std::vector<FusedEntry> deep = fuse_rankings(lexical, vectors, fragments, 80);
  // The 49 vectors without a fragment add no entries, and 55 and 60, found by both lists, appear
  // once each, which leaves the 60 lexical ones.
  ASSERT_EQ(deep.size(), 60u);
  EXPECT_EQ(deep[0], (FusedEntry{55, 1.0 / 65.0 + 1.0 / 11.0, true, true}));
  auto last = std::find_if(deep.begin(), deep.end(), [](const FusedEntry& e) { return e.n == 60; });
  ASSERT_NE(last, deep.end());
  // Lexical rank 60 gives 1/70. Vector rank 51 gives 1/61, which shows that the unmatched ids
  // before it were counted as places.
  EXPECT_EQ(*last, (FusedEntry{60, 1.0 / 70.0 + 1.0 / 61.0, true, true}));
}

TEST(FuseRankings, ALaterFragmentRowOfTheSameIdWins) {
  const std::vector<FragmentId> fragments = {{"dup", 1}, {"dup", 2}};
  const std::vector<ScoredVector> vectors = {{"dup", 0.5}};
  // The one vector counts once, for number 2; number 1, from the earlier row, gets no entry at
  // all.
  EXPECT_EQ(fuse_rankings({}, vectors, fragments, 10), (std::vector<FusedEntry>{{2, 1.0 / 11.0, false, true}}));
}

TEST(FusedKinds, FollowTheFlags) {
  EXPECT_EQ(fused_kinds({1, 0.1, true, false}), std::vector<std::string>{"lexical"});
  EXPECT_EQ(fused_kinds({1, 0.1, false, true}), std::vector<std::string>{"vector"});
  // With both flags set, "lexical" comes first, whichever list ranked the fragment higher.
  EXPECT_EQ(fused_kinds({1, 0.1, true, true}), (std::vector<std::string>{"lexical", "vector"}));
}

}  // namespace
}  // namespace tolm::format
