/*
 * Builds and serialises search hits, and merges a lexical and a vector ranking of fragments into
 * one list by reciprocal rank. Fusion looks at positions alone, so the two searches' raw scores
 * need not be comparable. Vector rows carry a text id and lexical rows the number n, so ids are
 * first translated to n, the key on which both lists meet.
 */
#include "tolm/format/search.h"

#include <algorithm>
#include <unordered_map>

#include "score_order.h"
#include "tolm/format/anchor.h"

namespace tolm::format {

// The anchor itself is stored unchanged in the hit; the document is set on the parsed locator
// before the URI is made, so that the URI names it.
SearchHit record_hit(TargetKind kind, std::string_view id, const Json& anchor, std::string_view document,
                     double score) {
  Locator locator = parse_anchor(anchor);
  locator.document = document;
  return SearchHit{std::string(id), {"vector"}, locator.uri(), anchor, score, kind};
}

Json search_hit_json(const SearchHit& hit) {
  Json kinds = Json::array();
  for (const std::string& kind : hit.kinds) kinds.push_back(kind);
  Json json = Json::object();
  json["id"] = hit.id;
  json["kinds"] = std::move(kinds);
  json["anchor_uri"] = hit.anchor_uri;
  json["anchor"] = hit.anchor;
  json["score"] = json_double(hit.score);
  json["target"] = std::string(target_kind_text(hit.target));
  return json;
}

// Each list is read deeper than the result is long: limit 10 reads 50 rows, limit 80 reads 80. A
// fragment ranked 11th in both lists scores 2/21, about 0.095, and so beats one ranked first in a
// single list with 1/11, about 0.091; reading only 10 rows would lose it.
std::uint64_t hybrid_depth(std::uint64_t limit) { return std::max<std::uint64_t>(limit, 50); }

// Both rankings must arrive best first, since a row's index is its rank.
std::vector<FusedEntry> fuse_rankings(std::span<const LexicalRow> lexical, std::span<const ScoredVector> vectors,
                                      std::span<const FragmentId> fragments, std::uint64_t limit) {
  const std::uint64_t depth = hybrid_depth(limit);
  lexical = lexical.first(std::min<std::uint64_t>(lexical.size(), depth));
  vectors = vectors.first(std::min<std::uint64_t>(vectors.size(), depth));

  // The keys are views into the ids of `fragments`, which must outlive this map. For a repeated id
  // the last n wins.
  std::unordered_map<std::string_view, std::int64_t> n_of;
  for (const FragmentId& fragment : fragments) n_of.insert_or_assign(fragment.id, fragment.n);

  std::vector<FusedEntry> entries;
  std::unordered_map<std::int64_t, std::size_t> index_of;
  // The reference is good only until the next call, which may grow `entries` and move its
  // elements.
  auto entry_of = [&](std::int64_t n) -> FusedEntry& {
    auto [it, added] = index_of.try_emplace(n, entries.size());
    if (added) entries.push_back(FusedEntry{n, 0.0, false, false});
    return entries[it->second];
  };
  auto contribution = [](std::size_t index) { return 1.0 / (static_cast<double>(index + 1) + 10.0); };

  for (std::size_t i = 0; i < lexical.size(); ++i) {
    FusedEntry& entry = entry_of(lexical[i].n);
    entry.score += contribution(i);
    entry.lexical = true;
  }
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    auto found = n_of.find(vectors[i].id);
    if (found == n_of.end()) continue;  // a vector of no fragment still holds its rank
    FusedEntry& entry = entry_of(found->second);
    entry.score += contribution(i);
    entry.vector = true;
  }

  // Each n has one entry, so breaking ties by the smaller n leaves no two entries equal and makes
  // the result repeatable, although partial_sort is not stable.
  auto better = [](const FusedEntry& a, const FusedEntry& b) {
    const std::uint64_t ka = total_order_key(a.score);
    const std::uint64_t kb = total_order_key(b.score);
    return ka != kb ? ka > kb : a.n < b.n;
  };
  // Capped by the number of entries, so that the middle iterator stays in range; a limit of 0
  // gives an empty list.
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), limit));
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end(), better);
  entries.resize(kept);
  return entries;
}

std::vector<std::string> fused_kinds(const FusedEntry& entry) {
  std::vector<std::string> kinds;
  if (entry.lexical) kinds.emplace_back("lexical");
  if (entry.vector) kinds.emplace_back("vector");
  return kinds;
}

}  // namespace tolm::format
