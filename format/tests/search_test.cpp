#include "tolm/format/search.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "parsed_json.h"

namespace tolm::format {
namespace {

using test_support::parsed;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------------
// Hits

TEST(RecordHit, CarriesTheAnchorAndItsUri) {
  const Json anchor = parsed(R"({"type":"page","physical":12,"printed":"xii"})");
  SearchHit hit = record_hit(TargetKind::Unit, "u12", anchor, "sha256-ab", 0.5);
  EXPECT_EQ(hit.id, "u12");
  EXPECT_EQ(hit.kinds, std::vector<std::string>{"vector"});
  EXPECT_EQ(hit.anchor_uri, "tolm:sha256-ab#p=12&f=xii");
  EXPECT_TRUE(json_equal(hit.anchor, anchor));
  EXPECT_EQ(hit.score, 0.5);
  EXPECT_EQ(hit.target, TargetKind::Unit);

  SearchHit bare = record_hit(TargetKind::Figure, "f1", Json(), "unknown", 0.0);
  EXPECT_EQ(bare.anchor_uri, "tolm:unknown");
  EXPECT_TRUE(bare.anchor.is_null());
}

TEST(SearchHitJson, FieldsInOrder) {
  SearchHit hit{"fr1", {"lexical", "vector"}, "tolm:x#p=1", parsed(R"({"type":"page","physical":1})"), nan,
                TargetKind::Fragment};
  EXPECT_EQ(json_compact(search_hit_json(hit)),
            R"({"id":"fr1","kinds":["lexical","vector"],"anchor_uri":"tolm:x#p=1",)"
            R"("anchor":{"type":"page","physical":1},"score":null,"target":"fragment"})");
  hit.score = -1.5;
  EXPECT_EQ(search_hit_json(hit)["score"], Json(-1.5));
}

// ---------------------------------------------------------------------------------------------------------
// Hybrid ranking

std::vector<FragmentId> fragments_n(std::int64_t count) {
  std::vector<FragmentId> fragments;
  for (std::int64_t n = 1; n <= count; ++n) fragments.push_back({"f" + std::to_string(n), n});
  return fragments;
}

TEST(HybridDepth, IsTheLimitButAtLeastFifty) {
  EXPECT_EQ(hybrid_depth(0), 50u);
  EXPECT_EQ(hybrid_depth(10), 50u);
  EXPECT_EQ(hybrid_depth(50), 50u);
  EXPECT_EQ(hybrid_depth(80), 80u);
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
  const double r1 = 1.0 / 11.0;
  const double r2 = 1.0 / 12.0;
  const double r3 = 1.0 / 13.0;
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
  for (int r = 2; r <= 50; ++r) vectors.push_back({"gone" + std::to_string(r), 0.5});
  vectors.push_back({"f60", 0.1});
  const std::vector<FragmentId> fragments = fragments_n(60);

  // Limit 10, depth 50: n = 55 counts only by vectors and ties with n = 1; f60 does not count at all.
  const std::vector<FusedEntry> shallow = fuse_rankings(lexical, vectors, fragments, 10);
  ASSERT_EQ(shallow.size(), 10u);
  EXPECT_EQ(shallow[0], (FusedEntry{1, 1.0 / 11.0, true, false}));
  EXPECT_EQ(shallow[1], (FusedEntry{55, 1.0 / 11.0, false, true}));
  EXPECT_EQ(shallow[9], (FusedEntry{9, 1.0 / 19.0, true, false}));

  // Limit 80, depth 80: both lists count in full.
  const std::vector<FusedEntry> deep = fuse_rankings(lexical, vectors, fragments, 80);
  ASSERT_EQ(deep.size(), 60u);
  EXPECT_EQ(deep[0], (FusedEntry{55, 1.0 / 65.0 + 1.0 / 11.0, true, true}));
  auto last = std::find_if(deep.begin(), deep.end(), [](const FusedEntry& e) { return e.n == 60; });
  ASSERT_NE(last, deep.end());
  EXPECT_EQ(*last, (FusedEntry{60, 1.0 / 70.0 + 1.0 / 61.0, true, true}));
}

TEST(FuseRankings, ALaterFragmentRowOfTheSameIdWins) {
  const std::vector<FragmentId> fragments = {{"dup", 1}, {"dup", 2}};
  const std::vector<ScoredVector> vectors = {{"dup", 0.5}};
  EXPECT_EQ(fuse_rankings({}, vectors, fragments, 10), (std::vector<FusedEntry>{{2, 1.0 / 11.0, false, true}}));
}

TEST(FusedKinds, FollowTheFlags) {
  EXPECT_EQ(fused_kinds({1, 0.1, true, false}), std::vector<std::string>{"lexical"});
  EXPECT_EQ(fused_kinds({1, 0.1, false, true}), std::vector<std::string>{"vector"});
  EXPECT_EQ(fused_kinds({1, 0.1, true, true}), (std::vector<std::string>{"lexical", "vector"}));
}

}  // namespace
}  // namespace tolm::format
