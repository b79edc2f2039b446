#pragma once
// Ranking stored vectors by row (internal to the library): what `rank_cached_vectors` orders, with each row's
// index kept, so that callers can reach its key and id without looking them up again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/search.h"

namespace tolm::format {

struct RankedRow {
  std::size_t row = 0;
  double score = 0;
};

// The best `keep` rows of `vectors` against `query`, in the order of `rank_cached_vectors`; fails as it does.
Result<std::vector<RankedRow>> rank_cached_rows(const CachedVectors& vectors, std::span<const float> query,
                                                bool normalized, std::size_t keep);

// The same order over rows already scored: row j has ids[j], keys[j] and scores[j].
std::vector<RankedRow> rank_scored_rows(std::span<const std::string> ids, std::span<const std::int64_t> keys,
                                        std::span<const double> scores, std::size_t keep);

}  // namespace tolm::format
