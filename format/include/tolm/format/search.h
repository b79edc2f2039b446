#pragma once
// Searching one document: search hits, the ranking of stored vectors against a query vector, the cache of
// stored vectors that an opened document keeps, and the reciprocal rank fusion of a lexical and a vector
// ranking.
//
// Everything here works on plain values; only `VectorCache` holds shared state (behind its own lock).

#include <atomic>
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
// Stored vectors

// The tie-break key of a vector whose record is unknown, or of any figure: the largest signed value.
inline constexpr std::int64_t unknown_record_key = std::numeric_limits<std::int64_t>::max();

// The element type and length that a vector search of a space works with.
struct VectorShape {
  VectorDtype dtype = VectorDtype::F32;
  std::size_t dims = 0;
};

// Checks a space's stored `dtype` text and `dims` against a query of `query_dims` values, in this order,
// failing with `Vector`: "unknown dtype `{dtype}`" unless the text is exactly "f32", "f16" or "i8";
// "negative dims"; "query has {query_dims} dimensions, space `{space_id}` has {dims}".
Result<VectorShape> vector_query_shape(std::string_view space_id, std::string_view dtype, std::int64_t dims,
                                       std::size_t query_dims);

// Bytes that grow without being initialised: the storage of a `CachedVectors`. Large runs are mapped from
// the system, with a request for huge pages while the system has them free (never one that would have it
// compact memory first), and grow in place where the system can move their pages, so that tens of megabytes
// of vectors are neither cleared, faulted in page by page, nor copied as they arrive.
// A large run let go of is kept for the process's next storage (up to 256 MiB in all, in pages the system may
// take back when it needs memory), so that the vectors of a document opened after another one was closed are
// written into memory already in use rather than into fresh pages, which the system must first clear.
// Copying and growing throw std::bad_alloc when memory runs out (`CachedVectors::append` turns that into an
// error). Thread-safety: as a std::vector; the kept runs are shared under their own lock.
class VectorBytes {
 public:
  VectorBytes() = default;
  ~VectorBytes();
  VectorBytes(VectorBytes&& other) noexcept;
  VectorBytes& operator=(VectorBytes&& other) noexcept;
  VectorBytes(const VectorBytes& other);
  VectorBytes& operator=(const VectorBytes& other);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Makes the size `bytes`, keeping the first bytes; bytes beyond the old size are uninitialised. Capacity
  // grows at least twofold but not beyond `growth_limit` (unless `bytes` itself is larger).
  void resize(std::size_t bytes, std::size_t growth_limit = SIZE_MAX);
  // Makes the capacity at least `bytes`.
  void reserve(std::size_t bytes);
  // Lets go of the capacity of a large run beyond what its size needs (rounded up to 2 MiB), for other
  // storage to take.
  void release_spare();

 private:
  void reallocate(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // the run comes from the system's page mapping rather than the heap
};

// The vectors of one (space, target kind) pair, as stored: per row its record id, its tie-break key (the
// fragment's `n`, the unit's `ord`, or `unknown_record_key`) and its blob in the space's encoding.
// Rows keep the order in which they were appended.
//
// The blobs are kept in blocks of 16 rows whose elements are interleaved, so that the rows of a block are
// scored side by side. A block being filled holds its blobs one after another and is interleaved in one pass
// when it fills; the last block may be partly filled, and so not interleaved. The length (√norm2) of every row of a full block is worked out once, when the block
// fills, because it does not depend on the query.
// Built by one thread, then shared read-only (thread-safe once built).
class CachedVectors {
 public:
  CachedVectors(VectorDtype dtype, std::size_t dims);

  // Makes room for `rows` rows in all, so that appending them moves no memory (a hint; never needed). Asks
  // for nothing when the memory is not there.
  void reserve(std::size_t rows);

  // Bounds how far the storage grows ahead of the rows appended: never beyond `bytes` of blobs (the caller's
  // bound on what can arrive, such as the size of the file they are read from), unless the rows need more.
  void limit_growth(std::uint64_t bytes);

  // Appends one row. Fails with `Vector` "vector `{id}` has {size} bytes, expected {stride}" when `blob` is
  // not exactly `stride()` bytes long, and with `TooLarge` when memory runs out (or the ids of all rows would
  // exceed 4 GiB); nothing is appended then.
  Result<void> append(std::string_view id, std::int64_t key, std::span<const std::uint8_t> blob);

  // Drops every row, keeping the memory for the rows appended next.
  void clear();

  // Lets go of memory taken ahead of rows that did not come (see `VectorBytes::release_spare`); for an entry
  // that is complete.
  void release_spare();

  VectorDtype dtype() const { return dtype_; }
  std::size_t dims() const { return dims_; }
  // Bytes of one blob: dims × the dtype's width.
  std::size_t stride() const { return stride_; }
  std::size_t size() const { return id_ends_.size(); }
  // The id of row `j` (< size()), valid while the entry lives and no row is appended.
  std::string_view id(std::size_t j) const {
    const std::size_t start = j == 0 ? 0 : id_ends_[j - 1];
    return std::string_view(id_text_).substr(start, id_ends_[j] - start);
  }
  const std::vector<std::int64_t>& keys() const { return keys_; }
  // Bytes of all blobs: size() × stride(); what the entry costs in a cache budget.
  std::uint64_t data_bytes() const { return static_cast<std::uint64_t>(size()) * stride_; }
  // The blob of row `j` (< size()) as stored.
  std::vector<std::uint8_t> blob(std::size_t j) const;

  // Rows held in full blocks (a multiple of 16), and the length of each of them (the square root of the sum
  // of its squared elements in index order), in row order.
  std::size_t block_rows() const { return lengths_.size(); }
  std::span<const double> block_lengths() const { return lengths_; }
  // The bytes of every block begun: the full blocks, interleaved, then the partly filled one, whose rows
  // follow one another from its start (stride() bytes each; the bytes past size() rows hold no data).
  std::span<const std::uint8_t> blocks() const;
  // Whether an i8 row holds the byte −128, which the encoder never writes (scoring takes a slower path then).
  bool holds_i8_minimum() const { return holds_i8_minimum_; }

 private:
  VectorDtype dtype_;
  std::size_t dims_;
  std::size_t stride_;
  std::size_t growth_limit_ = SIZE_MAX;
  bool holds_i8_minimum_ = false;
  // The rows' ids one after another, and where each ends: a fifth of the memory of a string per row for ids
  // of a few characters, which every kept entry holds.
  std::string id_text_;
  std::vector<std::uint32_t> id_ends_;
  std::vector<std::int64_t> keys_;
  std::vector<double> lengths_;
  VectorBytes blocks_;
  std::vector<std::uint8_t> scratch_;  // a block's rows while it is interleaved
};

// The score of every row of `vectors` against `query`, in row order. Per row, dot = Σ query[i] × x[i] and
// norm2 = Σ x[i]², accumulated in double precision in index order, where x[i] is the stored element (f32
// and f16 converted exactly, i8 byte b as b / 127.0); qn = Σ query[i]², likewise. The score is dot when
// `normalized`; otherwise 0 when qn or norm2 is 0, else dot / (√norm2 × √qn). Fails with `Vector`
// "vector has {stride} bytes, expected {query.size() × width}" when `query` does not have `dims()` values.
Result<std::vector<double>> cached_vector_scores(const CachedVectors& vectors, std::span<const float> query,
                                                 bool normalized);

// The rows' ids and scores, best first: score descending in the IEEE 754 total order (+∞ first, +0 before
// −0) with every NaN after all other scores, then key ascending, then id ascending by bytes. A stored
// vector that scores NaN (it holds a NaN or an infinity, or its sums overflow) is thus never ranked above a
// real match.
// Only the first `keep` are returned (all by default); they are those a full ordering would put first.
// Fails as `cached_vector_scores`.
Result<std::vector<ScoredVector>> rank_cached_vectors(const CachedVectors& vectors, std::span<const float> query,
                                                      bool normalized,
                                                      std::size_t keep = std::numeric_limits<std::size_t>::max());

// A bound on the blob bytes that the vector caches of several opened documents hold together (see
// `OpenLimits::shared_vector_budget`): each cache takes its entries' bytes from it as they are inserted and
// gives them all back when it goes. Thread-safe.
class VectorBudget {
 public:
  explicit VectorBudget(std::uint64_t bytes) : bytes_(bytes) {}
  VectorBudget(const VectorBudget&) = delete;
  VectorBudget& operator=(const VectorBudget&) = delete;

  // Counts `bytes` when they fit in what is left; returns whether they did.
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes);
  // What is left to take.
  std::uint64_t left() const;
  std::uint64_t bytes() const { return bytes_; }

 private:
  const std::uint64_t bytes_;
  std::atomic<std::uint64_t> taken_{0};
};

// The stored vectors that one opened document keeps: shared entries keyed by (space id compared byte for byte,
// target kind), under a byte budget (and under a budget shared with other documents' caches, when given).
// Entries are added while they fit and never evicted; an entry that replaces another of the same key still
// consumes budget (the total is never reduced until the cache goes).
// Thread-safety: every member may be called from any thread; the lock is held only to look up and insert.
// A moved-from cache may only be assigned to or destroyed.
class VectorCache {
 public:
  using Entry = std::shared_ptr<const CachedVectors>;
  using Build = std::function<Result<CachedVectors>()>;

  // `budget_bytes`: how many blob bytes the cache may hold in total; `shared`, when given, bounds them as well
  // (together with the other caches that share it).
  explicit VectorCache(std::uint64_t budget_bytes, std::shared_ptr<VectorBudget> shared = nullptr);
  ~VectorCache();
  VectorCache(VectorCache&&) noexcept;
  VectorCache& operator=(VectorCache&&) noexcept;

  // The entry of the key, or null.
  Entry find(std::string_view space_id, TargetKind kind) const;

  // Inserts `entry` when it has data and the cached total plus its `data_bytes()` stays within the budget,
  // replacing any entry of the same key; returns whether it was inserted.
  bool insert(std::string_view space_id, TargetKind kind, Entry entry);

  // The cached entry of the key; otherwise runs `build` without holding the lock, offers the result to
  // `insert`, and returns it whether cached or not. A failure of `build` is returned and nothing is cached.
  Result<Entry> obtain(std::string_view space_id, TargetKind kind, const Build& build);

  // Blob bytes counted against the budget so far.
  std::uint64_t cached_bytes() const;
  std::uint64_t budget_bytes() const;
  // Blob bytes that an entry inserted now may have: what is left of the budget, and of the shared one.
  std::uint64_t room() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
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
