#pragma once
// Searching one document: search hits and the reciprocal rank fusion of a lexical and a vector ranking.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/vector.h"

namespace tolm::format {

// ---------------------------------------------------------------------------------------------------------
// Search hits

// One result of a lexical, vector or hybrid search. Owns all its fields.
struct SearchHit {
  std::string id;                  // the `id` of the fragment, unit or figure found
  std::vector<std::string> kinds;  // which searches found it: "lexical", "vector", or both in that order
  std::string anchor_uri;          // the anchor URI of the record's place
  Json anchor;                     // a copy of the record's anchor as read
  double score = 0;                // the ranking value of the search that produced the hit
  TargetKind target = TargetKind::Fragment;
};

// The hit of a unit or figure (or any record) found by vector search: kinds ["vector"], the URI of `anchor`
// (read without an end anchor) with `document` as its document part. Never fails.
SearchHit record_hit(TargetKind kind, std::string_view id, const Json& anchor, std::string_view document,
                     double score);

// The JSON form of a hit: "id", "kinds", "anchor_uri", "anchor", "score" (null when not finite), "target"
// (the kind's text), in that order.
Json search_hit_json(const SearchHit& hit);

// ---------------------------------------------------------------------------------------------------------
// Ranked lists

// A candidate of the lexical search: the fragment's `n` and the score of the strategy that found it.
struct LexicalRow {
  std::int64_t n = 0;
  double score = 0;
  friend bool operator==(const LexicalRow&, const LexicalRow&) = default;
};

// A stored vector's record id and its score against the query.
struct ScoredVector {
  std::string id;
  double score = 0;
  friend bool operator==(const ScoredVector&, const ScoredVector&) = default;
};

// ---------------------------------------------------------------------------------------------------------
// Hybrid ranking

// A fragment's `id` and `n`, one per fragments row.
struct FragmentId {
  std::string id;
  std::int64_t n = 0;
};

// One fragment of a fused ranking.
struct FusedEntry {
  std::int64_t n = 0;
  double score = 0;      // Σ 1 / (rank + 10) over the rankings that found it
  bool lexical = false;  // found by the lexical ranking
  bool vector = false;   // found by the vector ranking
  friend bool operator==(const FusedEntry&, const FusedEntry&) = default;
};

// How many candidates each ranking gives a hybrid search: the larger of `limit` and 50.
std::uint64_t hybrid_depth(std::uint64_t limit);

// Reciprocal rank fusion. Only the first `hybrid_depth(limit)` of each list count. Each lexical row, at rank r
// (from 1), adds 1 / (r + 10) to its fragment's entry; then each vector, at rank r in `vectors`, does the same
// for the fragment whose id it carries (per `fragments`; a later row of the same id wins); a vector of no
// fragment is skipped but still holds its rank. The first `limit` entries, by score descending, then `n`
// ascending. A fragment first in both lists scores 2/11.
std::vector<FusedEntry> fuse_rankings(std::span<const LexicalRow> lexical, std::span<const ScoredVector> vectors,
                                      std::span<const FragmentId> fragments, std::uint64_t limit);

// The kinds of a fused entry's hit: ["lexical"], ["vector"] or ["lexical", "vector"].
std::vector<std::string> fused_kinds(const FusedEntry& entry);

}  // namespace tolm::format
