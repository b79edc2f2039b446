#pragma once
// Searching an opened document: the lexical search of its fragments (full-text index, trigram index or a
// scan of the text), the vector search of its stored vectors in one space, and the hybrid of the two.
//
// Every search returns owned `SearchHit`s (search.h) whose anchor URIs carry `search_document_id`. A failure
// ends a search: nothing partial is returned. SQLite failures are `Sqlite`; reader failures pass unchanged.
// `search_fragments` is the one place fragment hits are built: the lexical, vector (of fragments) and hybrid
// searches below give its hits without the fragments and ords.
//
// Thread-safety: as the `Reader` (one thread at a time). The Reader's vector cache has its own lock, held
// only to look up and insert, never while the file is read or vectors are scored.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/query.h"
#include "tolm/format/reader.h"
#include "tolm/format/search.h"
#include "tolm/format/section.h"
#include "tolm/format/vector.h"

namespace tolm::format {

// ---------------------------------------------------------------------------------------------------------
// Hits

// The document part of the anchor URIs of a Reader's hits: `document_uri_id` of the document's
// `source_sha256`, or "unknown" when the document row cannot be read (missing or undecodable). Never fails.
std::string search_document_id(const Reader& reader);

// The hit of a fragment: the URI of its `anchor` (with `anchor_end` when it has one) with `document` as its
// document part, its `id`, a copy of its `anchor`, `kinds`, `score`, target fragment. Never fails.
SearchHit fragment_hit(const Fragment& fragment, std::string_view document, std::vector<std::string> kinds,
                       double score);

// ---------------------------------------------------------------------------------------------------------
// Lexical search

// How a query's candidates are found.
enum class LexicalStrategy : std::uint8_t {
  FullText,  // the full-text table (`fragments_fts`; `fragmentos_fts` in generation 4), ranked by weighted bm25
  Trigram,   // the trigram table `fragments_fts_trigram`, ranked by bm25
  Scan,      // `instr` over every fragment's text, ranked by the number of items found (bytes compared)
};

// Full text unless the query holds characters of a script written without spaces; then trigram when every
// item is at least 3 code points long and the file has `fragments_fts_trigram`, else the scan.
LexicalStrategy lexical_strategy(const Reader& reader, const Query& query);

// The candidates of `query_text`, best first, at most `limit` (capped at the largest signed 64-bit value).
// Full text and trigram: (rowid, bm25), the smallest (most negative) score first, ties by rowid. Scan: (n,
// items found) with the most items first, ties by n; a phrase query keeps fragments holding every phrase,
// a term query those holding any term. A query without items gives no rows and runs no statement; the scan
// of a file without a fragments table gives none. A file without the full-text table fails with `Sqlite`.
// The query's text only ever reaches SQLite as bound values.
Result<std::vector<LexicalRow>> lexical_rows(const Reader& reader, std::string_view query_text,
                                             std::uint64_t limit);

// `lexical_rows` as hits (kinds ["lexical"], the row's score) in row order; rows whose fragment cannot be read
// back by `n` give no hit.
Result<std::vector<SearchHit>> lexical_search(const Reader& reader, std::string_view query_text,
                                              std::uint64_t limit);

// ---------------------------------------------------------------------------------------------------------
// Vector search

// Every fragments row's (id, n), in the order SQLite returns them; empty without a fragments table.
Result<std::vector<FragmentId>> fragment_ids(const Reader& reader);

// Every vector of `space_id` and `kind` scored against `query` (see `rank_cached_vectors`), best first; only
// the first `keep` are returned. Ties order fragments by `n`, units by `ord`, figures and vectors of unknown
// records by id; a vector that scores NaN comes after every other. The vectors come from the Reader's cache,
// which keeps them (within its budget) for the next search of the same space and kind. On a miss they are
// read row by row, each checked as it comes, into memory that grows with the rows read (never sized from
// what the file claims to hold); once they outgrow what is left of the budget, and so could not be cached,
// the rest are scored a slice at a time as they are read and not kept. Fails with `Vector`, in this order:
// "unknown space `{id}`", the checks of `vector_query_shape`, "vector `{id}` has {size} bytes, expected
// {stride}" (a non-blob cell has no bytes); with the readers' failures, with `Sqlite` (also for a vector id
// that is not text), and with `TooLarge` when memory runs out. A file without a vectors table, or without
// vectors of the space and kind, gives an empty list.
Result<std::vector<ScoredVector>> vector_scores(const Reader& reader, std::string_view space_id,
                                                std::span<const float> query, TargetKind kind,
                                                std::size_t keep = std::numeric_limits<std::size_t>::max());

// The first `limit` scored vectors as hits (kinds ["vector"], their scores), in order: a fragment's by
// `fragment_hit`, a unit's or figure's by `record_hit`. A vector whose record cannot be found gives no hit,
// so there may be fewer hits than `limit`. Fails as `vector_scores` and the readers.
Result<std::vector<SearchHit>> vector_search(const Reader& reader, std::string_view space_id,
                                             std::span<const float> query, TargetKind kind, std::uint64_t limit);

// ---------------------------------------------------------------------------------------------------------
// Hybrid search

// The lexical and the fragment-vector rankings, each `hybrid_depth(limit)` deep, fused (`fuse_rankings`):
// at most `limit` fragment hits with the fused score and kinds (`fused_kinds`), best first; an entry whose
// fragment cannot be read gives no hit. The vector part runs first: reading the vectors into the vector cache
// lets go of the connection's cached pages, and the pages the lexical part reads after it stay cached for the
// next search. Any failure ends the search.
Result<std::vector<SearchHit>> hybrid_search(const Reader& reader, std::string_view query_text,
                                             std::span<const float> query_vector, std::string_view space_id,
                                             std::uint64_t limit);

// What `hybrid_search` makes its hits of, before any fragment is read: the fused entries (at most `limit`,
// best first), each fragment known by its `n`. Fails as `hybrid_search` does before it reads fragments.
Result<std::vector<FusedEntry>> hybrid_entries(const Reader& reader, std::string_view query_text,
                                               std::span<const float> query_vector, std::string_view space_id,
                                               std::uint64_t limit);

// ---------------------------------------------------------------------------------------------------------
// Fragment search with the fragments read

// Which ranking `search_fragments` uses.
enum class FragmentRanking : std::uint8_t {
  Lexical,  // `lexical_rows`
  Vector,   // `vector_scores` of fragments in `space_id`
  Hybrid,   // `hybrid_entries`
};

// Unit id -> ord, as a caller that has read the units holds it.
using UnitOrds = std::unordered_map<std::string, std::int64_t>;

// What to search and how the hits are told.
struct FragmentSearch {
  FragmentRanking ranking = FragmentRanking::Lexical;
  std::string_view query_text{};          // lexical and hybrid
  std::string_view space_id{};            // vector and hybrid
  std::span<const float> query_vector{};  // vector and hybrid
  std::uint64_t limit = 0;
  std::string_view document{};  // the document part of the hits' anchor URIs (`search_document_id`, say)
  // The ords of the hits' units: none read when `with_unit_ords` is false; else taken from `unit_ords` when
  // the caller holds them, or read from the file for the hits' units alone (every unit of a generation-4
  // file, which numbers its units by their order among all, or when there are very many).
  bool with_unit_ords = false;
  const UnitOrds* unit_ords = nullptr;
};

// One fragment hit with the fragment it names.
struct FragmentHit {
  SearchHit hit;                         // as `fragment_hit` builds it
  Fragment fragment;                     // the fragment as read (its `n`, text, context, anchors)
  std::optional<std::int64_t> unit_ord;  // the ord of its unit (the later unit of a shared id); none when
                                         // no unit has that id or ords were not asked for
};

// The fragments the ranking gives, best first, at most `limit`, each read once after the ranking is done:
// lexical and hybrid entries all at once by `n`, vector ones by id one by one. A ranked entry whose fragment
// cannot be read back gives no hit. Scores and kinds: lexical ["lexical"] with the row's score, vector
// ["vector"] with its score, hybrid the fused score and `fused_kinds`. Fails as the ranking, the fragment
// readers and the unit read; nothing partial is returned.
Result<std::vector<FragmentHit>> search_fragments(const Reader& reader, const FragmentSearch& search);

// `search_fragments` in two steps, for a caller that keeps only some of a search's hits (the best of several
// documents, say) and reads the fragments of those alone. First what a lexical or hybrid ranking gives,
// before any fragment is read: its entries, best first, at most `limit`, each of a fragment the file holds
// (the entry of a missing fragment row is left out, as `search_fragments` leaves out its hit); a lexical row
// is an entry found lexically with the row's score. A vector ranking gives no entry (its hits are read by id:
// use `search_fragments`). Fails as the ranking. With `only_held` false the entries are the ranking's own,
// held or not (nothing but the index is read), for a caller that checks only the entries that can matter to it
// (`fragments_held`); that of a missing fragment row is then left out by the caller.
Result<std::vector<FusedEntry>> ranked_entries(const Reader& reader, const FragmentSearch& search,
                                               bool only_held = true);

// The entries of `ranked_entries` with `only_held` false, and whether the file holds the fragments of the first
// `check` of them (as `fragments_held` tells), both read in one read transaction: for a caller that knows which
// first entries can matter to it, so that looking them up costs no transaction of its own. Fails as either.
struct CheckedEntries {
  std::vector<FusedEntry> entries;
  std::vector<bool> held;  // of the first min(`check`, entries) entries, in their order
};
Result<CheckedEntries> ranked_entries_checked(const Reader& reader, const FragmentSearch& search, std::size_t check);

// Whether the file holds a fragment row of each number, in the order given; a file without a fragments table
// holds none. One statement looks them all up. Fails with `Sqlite`.
Result<std::vector<bool>> fragments_held(const Reader& reader, std::span<const std::int64_t> numbers);

// Then the hits of some of those entries, in the order given, as `search_fragments` makes them (score and
// kinds from the entry, the fragments read at once by `n`, the units' ords as `search` asks); an entry whose
// fragment cannot be read back gives no hit. Fails as the fragment readers and the unit read.
Result<std::vector<FragmentHit>> entry_hits(const Reader& reader, const FragmentSearch& search,
                                            std::span<const FusedEntry> entries);

}  // namespace tolm::format
