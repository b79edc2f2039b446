#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <fmt/format.h>

#include "huge_pages.h"
#include "score_order.h"
#include "tolm/format/search.h"
#include "vector_kernel.h"
#include "vector_rank.h"

namespace tolm::format {

Result<VectorShape> vector_query_shape(std::string_view space_id, std::string_view dtype, std::int64_t dims,
                                       std::size_t query_dims) {
  Result<VectorDtype> known = parse_vector_dtype(dtype);
  if (!known) return fail(std::move(known.error()));
  if (dims < 0) return fail(FormatErrorKind::Vector, "negative dims");
  if (static_cast<std::uint64_t>(dims) != query_dims) {
    return fail(FormatErrorKind::Vector,
                fmt::format("query has {} dimensions, space `{}` has {}", query_dims, space_id, dims));
  }
  return VectorShape{*known, static_cast<std::size_t>(dims)};
}

// ---------------------------------------------------------------------------------------------------------
// VectorBytes

namespace {

// Mapped runs are whole huge pages, so that the system can give them huge pages (see `map_pages`).
constexpr std::size_t huge_page = std::size_t{2} << 20;
// Runs from half a huge page on are mapped from the system: storage sized once for all its rows (the vectors
// of a document, say, 2000 of 256 dimensions: just under 2 MiB) takes whole huge pages, as storage growing by
// doubling did when it moved there.
constexpr std::size_t mapped_from = huge_page / 2;

std::size_t round_up(std::size_t bytes, std::size_t to) {
  if (bytes > SIZE_MAX - (to - 1)) throw std::bad_alloc();
  return (bytes + to - 1) / to * to;
}

#ifdef __linux__
// Readies `run`, the first `bytes` of a run about to be written: advised for huge pages while the system has
// them free (see huge_pages.h), else left to small pages; `fresh` when mapped just now, with no advice yet.
// Huge pages taken at the fault from free blocks cost a first hybrid search of 10 to 1,000 library documents
// (a few MiB of vectors each) 0.55 to 0.65 times the processor time that small pages cost, and keep warm
// scans of large entries fast; a fault that has to compact memory first stops the search for it. Requests
// only: a system without huge pages leaves every run to small pages.
void map_pages(std::uint8_t* run, std::size_t bytes, bool fresh) {
  if (vector_huge_page_allowance().take(bytes / huge_page, std::chrono::steady_clock::now())) {
    (void)::madvise(run, bytes, MADV_HUGEPAGE);
  } else if (!fresh) {
    (void)::madvise(run, bytes, MADV_NOHUGEPAGE);
  }
}

// Mapped runs that storage has let go of, kept for the next storage to take. Pages the process has already
// written are written again at the speed of memory, while fresh pages are first cleared by the system one by
// one, which on some machines costs several times more than reading the vectors from the file; a document
// opened after another one was closed reuses its pages. Kept pages are marked free (MADV_FREE): the system
// takes them back whenever it needs memory, and a run taken again holds whatever its pages hold then, which is
// all uninitialised storage promises. At most `kept_limit` bytes are kept; runs beyond that are unmapped.
class KeptRuns {
 public:
  struct Run {
    std::uint8_t* data;
    std::size_t bytes;
  };

  // The largest kept run if it holds at least `bytes`; else none.
  std::optional<Run> take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    auto largest = std::max_element(runs_.begin(), runs_.end(),
                                    [](const Run& a, const Run& b) { return a.bytes < b.bytes; });
    if (largest == runs_.end() || largest->bytes < bytes) return std::nullopt;
    const Run run = *largest;
    runs_.erase(largest);
    kept_ -= run.bytes;
    return run;
  }

  // Keeps `run` while there is room, else unmaps it.
  void give(Run run) {
    (void)::madvise(run.data, run.bytes, MADV_FREE);
    // Taken again, the part of the run needed then is readied by `map_pages`; the rest is left to small pages,
    // whatever its advice was before (a large run's spare end, let go of, was advised for huge pages with it).
    (void)::madvise(run.data, run.bytes, MADV_NOHUGEPAGE);
    {
      std::lock_guard lock(mutex_);
      if (run.bytes <= kept_limit - kept_) {
        try {
          runs_.push_back(run);
          kept_ += run.bytes;
          return;
        } catch (const std::bad_alloc&) {
          // Not kept: unmapped below.
        }
      }
    }
    ::munmap(run.data, run.bytes);
  }

 private:
  // As much as the vector cache of one document holds by default.
  static constexpr std::size_t kept_limit = std::size_t{256} << 20;

  std::mutex mutex_;
  std::vector<Run> runs_;
  std::size_t kept_ = 0;
};

// Shared by every storage of the process; never destroyed, so storage let go of during exit is still kept.
KeptRuns& kept_runs() {
  static KeptRuns* runs = new KeptRuns;
  return *runs;
}
#endif

}  // namespace

VectorBytes::~VectorBytes() {
  if (data_ == nullptr) return;
#ifdef __linux__
  if (mapped_) {
    kept_runs().give({data_, capacity_});
    return;
  }
#endif
  ::operator delete(data_);
}

VectorBytes::VectorBytes(VectorBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

VectorBytes::VectorBytes(const VectorBytes& other) {
  if (other.size_ == 0) return;
  reallocate(other.size_);
  std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

VectorBytes& VectorBytes::operator=(const VectorBytes& other) {
  if (this != &other) *this = VectorBytes(other);
  return *this;
}

VectorBytes& VectorBytes::operator=(VectorBytes&& other) noexcept {
  if (this != &other) {
    VectorBytes dropped(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void VectorBytes::reallocate(std::size_t capacity) {
#ifdef __linux__
  if (capacity >= mapped_from) {
    capacity = round_up(capacity, huge_page);
    if (std::optional<KeptRuns::Run> kept = kept_runs().take(capacity)) {
      map_pages(kept->data, capacity, false);  // the part needed now
      if (size_ > 0) std::memcpy(kept->data, data_, size_);
      VectorBytes dropped(std::move(*this));
      data_ = kept->data;
      capacity_ = kept->bytes;
      mapped_ = true;
      size_ = dropped.size_;
      return;
    }
    if (mapped_) {
      void* moved = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
      if (moved != MAP_FAILED) {
        map_pages(static_cast<std::uint8_t*>(moved), capacity, false);
        data_ = static_cast<std::uint8_t*>(moved);
        capacity_ = capacity;
        return;
      }
      // A run advised in parts (a kept run readied for the part needed then) spans mappings that cannot be
      // moved as one: it is copied into a new one.
    }
    void* fresh = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) throw std::bad_alloc();
    map_pages(static_cast<std::uint8_t*>(fresh), capacity, true);
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    VectorBytes dropped(std::move(*this));
    data_ = static_cast<std::uint8_t*>(fresh);
    capacity_ = capacity;
    mapped_ = true;
    size_ = dropped.size_;
    return;
  }
#endif
  auto* heap = static_cast<std::uint8_t*>(::operator new(capacity));
  if (size_ > 0) std::memcpy(heap, data_, size_);
  ::operator delete(data_);
  data_ = heap;
  capacity_ = capacity;
}

void VectorBytes::release_spare() {
#ifdef __linux__
  if (!mapped_) return;
  const std::size_t used = round_up(std::max(size_, mapped_from), huge_page);
  if (used >= capacity_) return;
  kept_runs().give({data_ + used, capacity_ - used});
  capacity_ = used;
#endif
}

void VectorBytes::reserve(std::size_t bytes) {
  if (bytes > capacity_) reallocate(bytes);
}

void VectorBytes::resize(std::size_t bytes, std::size_t growth_limit) {
  if (bytes > capacity_) {
    const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_;
    reallocate(std::max(bytes, std::min(doubled, growth_limit)));
  }
  size_ = bytes;
}

// ---------------------------------------------------------------------------------------------------------
// CachedVectors

CachedVectors::CachedVectors(VectorDtype dtype, std::size_t dims)
    : dtype_(dtype), dims_(dims), stride_(dims * vector_dtype_size(dtype)) {}

void CachedVectors::reserve(std::size_t rows) {
  try {
    id_ends_.reserve(rows);
    keys_.reserve(rows);
    lengths_.reserve(rows);
    const std::size_t blocks = rows / kernel::block_rows + (rows % kernel::block_rows != 0 ? 1 : 0);
    if (stride_ > 0 && blocks > SIZE_MAX / kernel::block_rows / stride_) return;
    blocks_.reserve(blocks * kernel::block_rows * stride_);
  } catch (const std::bad_alloc&) {
    // Only a hint: the rows ask for their memory as they come.
  }
}

void CachedVectors::limit_growth(std::uint64_t bytes) {
  const std::uint64_t block_bytes = std::uint64_t{kernel::block_rows} * stride_;
  if (block_bytes == 0) return;
  const std::uint64_t blocks = bytes / block_bytes + 1;
  growth_limit_ = blocks > SIZE_MAX / block_bytes ? SIZE_MAX : static_cast<std::size_t>(blocks * block_bytes);
}

Result<void> CachedVectors::append(std::string_view id, std::int64_t key, std::span<const std::uint8_t> blob) {
  if (blob.size() != stride_) {
    return fail(FormatErrorKind::Vector, fmt::format("vector `{}` has {} bytes, expected {}", id, blob.size(), stride_));
  }
  const std::size_t row = size();
  const std::size_t lane = row % kernel::block_rows;
  const std::size_t block_bytes = kernel::block_rows * stride_;
  const std::size_t old_bytes = blocks_.size();
  const std::size_t old_text = id_text_.size();
  const bool fills = lane + 1 == kernel::block_rows;
  try {
    if (id.size() > std::numeric_limits<std::uint32_t>::max() - old_text) throw std::bad_alloc();
    if (fills && scratch_.size() < block_bytes) scratch_.resize(block_bytes);
    if (lane == 0) blocks_.resize(old_bytes + block_bytes, growth_limit_);
    id_text_.append(id);
    id_ends_.push_back(static_cast<std::uint32_t>(id_text_.size()));
    keys_.push_back(key);
    if (fills) lengths_.resize(lengths_.size() + kernel::block_rows);
  } catch (const std::bad_alloc&) {
    id_text_.resize(old_text);
    id_ends_.resize(row);
    keys_.resize(row);
    blocks_.resize(old_bytes);
    return fail(FormatErrorKind::TooLarge,
                fmt::format("no memory for more than {} stored vectors of {} bytes", row, stride_));
  }
  if (dtype_ == VectorDtype::I8 && !blob.empty() && std::memchr(blob.data(), 0x80, blob.size()) != nullptr) {
    holds_i8_minimum_ = true;
  }
  // A block being filled holds its rows one after another; once full it is interleaved in one pass, which
  // writes each of its cache lines once instead of once per row.
  std::uint8_t* block = blocks_.data() + (row / kernel::block_rows) * block_bytes;
  if (stride_ > 0) std::memcpy(block + lane * stride_, blob.data(), stride_);
  if (fills) {
    std::memcpy(scratch_.data(), block, block_bytes);
    kernel::interleave_block(scratch_.data(), dims_, vector_dtype_size(dtype_), block);
    // Its rows' lengths, while its bytes are still in the processor's caches.
    double* lengths = lengths_.data() + (row + 1 - kernel::block_rows);
    kernel::blocks_norm(kernel::best_kernel_set(), dims_, block, 1, dtype_, lengths);
    for (std::size_t k = 0; k < kernel::block_rows; ++k) lengths[k] = std::sqrt(lengths[k]);
  }
  return {};
}

void CachedVectors::release_spare() {
  blocks_.release_spare();
  scratch_ = {};
}

void CachedVectors::clear() {
  holds_i8_minimum_ = false;
  id_text_.clear();
  id_ends_.clear();
  keys_.clear();
  lengths_.clear();
  blocks_.resize(0);
}

std::vector<std::uint8_t> CachedVectors::blob(std::size_t j) const {
  std::vector<std::uint8_t> bytes(stride_);
  const std::size_t block_bytes = kernel::block_rows * stride_;
  if (j >= block_rows()) {
    const std::uint8_t* row = blocks_.data() + j / kernel::block_rows * block_bytes + j % kernel::block_rows * stride_;
    if (stride_ > 0) std::memcpy(bytes.data(), row, stride_);
    return bytes;
  }
  kernel::extract_from_block(blocks_.data() + j / kernel::block_rows * block_bytes, dims_, vector_dtype_size(dtype_),
                             j % kernel::block_rows, bytes.data());
  return bytes;
}

std::span<const std::uint8_t> CachedVectors::blocks() const { return {blocks_.data(), blocks_.size()}; }

// ---------------------------------------------------------------------------------------------------------
// Scoring and ranking

namespace {

Result<void> check_query(const CachedVectors& vectors, std::span<const float> query) {
  if (query.size() == vectors.dims()) return {};
  return fail(FormatErrorKind::Vector, fmt::format("vector has {} bytes, expected {}", vectors.stride(),
                                                   query.size() * vector_dtype_size(vectors.dtype())));
}

// Full blocks are scored this many at a time, into a buffer on the stack.
constexpr std::size_t blocks_per_pass = 32;

// The score of a row from its dot product and its length (√norm2), for a query of length `query_norm` (√qn):
// dot when the space is normalised; otherwise 0 when either length is 0, else dot / (length × query_norm).
// A length is 0 exactly when its squared norm is.
inline double cosine_score(double dot, double length, double query_norm, bool normalized) {
  if (normalized) return dot;
  if (query_norm == 0.0 || length == 0.0) return 0.0;
  return dot / (length * query_norm);
}

// Calls sink(row, score) for every row, in row order. Scores are made a few blocks at a time, so a search
// needs no memory per row beyond what it keeps.
template <class Sink>
void for_each_score(const CachedVectors& vectors, std::span<const float> query, bool normalized, Sink&& sink) {
  const std::vector<double> wide(query.begin(), query.end());
  const double query_norm = std::sqrt(kernel::squared_norm(wide));

  const kernel::KernelSet set = kernel::best_kernel_set();
  // i8 without the byte −128 goes through integer scaling where that is faster.
  std::vector<double> scaled;
  if (vectors.dtype() == VectorDtype::I8 && !vectors.holds_i8_minimum() && kernel::i8_scaling_pays(set)) {
    scaled.resize(wide.size());
    if (!kernel::scale_i8_query(wide, scaled.data())) scaled.clear();
  }
  const std::size_t block_bytes = kernel::block_rows * vectors.stride();
  const std::size_t full_blocks = vectors.block_rows() / kernel::block_rows;
  const std::span<const double> lengths = vectors.block_lengths();
  double scores[blocks_per_pass * kernel::block_rows];
  for (std::size_t first = 0; first < full_blocks; first += blocks_per_pass) {
    const std::size_t count = std::min(blocks_per_pass, full_blocks - first);
    const std::uint8_t* blocks = vectors.blocks().data() + first * block_bytes;
    if (!scaled.empty()) {
      kernel::blocks_dot_i8_scaled(set, scaled, blocks, count, scores);
    } else {
      kernel::blocks_dot(set, wide, blocks, count, vectors.dtype(), scores);
    }
    const std::size_t first_row = first * kernel::block_rows;
    const std::size_t rows = count * kernel::block_rows;
    for (std::size_t k = 0; k < rows; ++k) {
      scores[k] = cosine_score(scores[k], lengths[first_row + k], query_norm, normalized);
    }
    for (std::size_t k = 0; k < rows; ++k) sink(first_row + k, scores[k]);
  }
  const std::uint8_t* last_block = vectors.blocks().data() + full_blocks * block_bytes;
  for (std::size_t row = vectors.block_rows(); row < vectors.size(); ++row) {
    const kernel::DotNorm sums =
        kernel::row_dot_norm(wide, last_block + row % kernel::block_rows * vectors.stride(), vectors.dtype());
    sink(row, cosine_score(sums.dot, std::sqrt(sums.norm2), query_norm, normalized));
  }
}

}  // namespace

Result<std::vector<double>> cached_vector_scores(const CachedVectors& vectors, std::span<const float> query,
                                                 bool normalized) {
  if (Result<void> checked = check_query(vectors, query); !checked) return fail(std::move(checked.error()));
  std::vector<double> scores(vectors.size());
  for_each_score(vectors, query, normalized, [&scores](std::size_t row, double score) { scores[row] = score; });
  return scores;
}

namespace {

// Ranks rows 0 .. rows − 1 whose scores `each_score(sink)` hands to sink(row, score), by their scores, keys
// and ids (`id(row)`, compared byte by byte); returns the best `keep` in order.
template <class Id, class EachScore>
std::vector<RankedRow> rank_rows(const Id& id, std::span<const std::int64_t> keys, std::size_t rows,
                                 std::size_t keep, EachScore&& each_score) {
  // Rows are compared through an integer key of their score, so the comparison is a strict weak order even
  // when scores are NaN.
  struct Ranked {
    std::uint64_t order;
    std::int64_t key;
    std::size_t row;
    double score;
  };
  auto better = [&id](const Ranked& a, const Ranked& b) {
    if (a.order != b.order) return a.order > b.order;
    if (a.key != b.key) return a.key < b.key;
    return std::string_view(id(a.row)) < std::string_view(id(b.row));
  };

  const std::size_t kept = std::min(keep, rows);
  std::vector<Ranked> ranked;
  ranked.reserve(kept);
  if (kept == rows) {
    each_score([&](std::size_t row, double score) {
      ranked.push_back({rank_order_key(score), keys[row], row, score});
    });
    std::sort(ranked.begin(), ranked.end(), better);
  } else if (kept > 0) {
    // The best `kept` so far, as a heap whose top is the worst of them.
    each_score([&](std::size_t row, double score) {
      const Ranked candidate{rank_order_key(score), keys[row], row, score};
      if (ranked.size() < kept) {
        ranked.push_back(candidate);
        std::push_heap(ranked.begin(), ranked.end(), better);
      } else if (better(candidate, ranked.front())) {
        std::pop_heap(ranked.begin(), ranked.end(), better);
        ranked.back() = candidate;
        std::push_heap(ranked.begin(), ranked.end(), better);
      }
    });
    std::sort_heap(ranked.begin(), ranked.end(), better);
  }

  std::vector<RankedRow> result;
  result.reserve(ranked.size());
  for (const Ranked& r : ranked) result.push_back({r.row, r.score});
  return result;
}

std::vector<ScoredVector> scored_vectors(const CachedVectors& vectors, const std::vector<RankedRow>& ranked) {
  std::vector<ScoredVector> result;
  result.reserve(ranked.size());
  for (const RankedRow& r : ranked) result.push_back({std::string(vectors.id(r.row)), r.score});
  return result;
}

}  // namespace

Result<std::vector<RankedRow>> rank_cached_rows(const CachedVectors& vectors, std::span<const float> query,
                                                bool normalized, std::size_t keep) {
  if (Result<void> checked = check_query(vectors, query); !checked) return fail(std::move(checked.error()));
  return rank_rows([&vectors](std::size_t row) { return vectors.id(row); }, vectors.keys(), vectors.size(), keep,
                   [&](auto&& sink) {
    for_each_score(vectors, query, normalized, sink);
  });
}

std::vector<RankedRow> rank_scored_rows(std::span<const std::string> ids, std::span<const std::int64_t> keys,
                                        std::span<const double> scores, std::size_t keep) {
  return rank_rows([ids](std::size_t row) -> const std::string& { return ids[row]; }, keys, scores.size(), keep,
                   [&](auto&& sink) {
    for (std::size_t row = 0; row < scores.size(); ++row) sink(row, scores[row]);
  });
}

Result<std::vector<ScoredVector>> rank_cached_vectors(const CachedVectors& vectors, std::span<const float> query,
                                                      bool normalized, std::size_t keep) {
  Result<std::vector<RankedRow>> ranked = rank_cached_rows(vectors, query, normalized, keep);
  if (!ranked) return fail(std::move(ranked.error()));
  return scored_vectors(vectors, *ranked);
}

// ---------------------------------------------------------------------------------------------------------
// VectorCache

bool VectorBudget::take(std::uint64_t bytes) {
  std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  do {
    if (bytes > bytes_ || taken > bytes_ - bytes) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes, std::memory_order_relaxed));
  return true;
}

void VectorBudget::give_back(std::uint64_t bytes) { taken_.fetch_sub(bytes, std::memory_order_relaxed); }

std::uint64_t VectorBudget::left() const {
  const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  return taken < bytes_ ? bytes_ - taken : 0;
}

struct VectorCache::Impl {
  using Key = std::pair<std::string, TargetKind>;

  Impl(std::uint64_t budget, std::shared_ptr<VectorBudget> shared) : budget(budget), shared(std::move(shared)) {}
  ~Impl() {
    if (shared) shared->give_back(total);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  mutable std::mutex mutex;
  std::map<Key, Entry, std::less<>> entries;
  std::uint64_t total = 0;
  const std::uint64_t budget;
  const std::shared_ptr<VectorBudget> shared;  // counts `total` too, when given
  // Set when an insertion failed while the lock was held; the cache is then left alone.
  bool broken = false;
};

VectorCache::VectorCache(std::uint64_t budget_bytes, std::shared_ptr<VectorBudget> shared)
    : impl_(std::make_unique<Impl>(budget_bytes, std::move(shared))) {}
VectorCache::~VectorCache() = default;
VectorCache::VectorCache(VectorCache&&) noexcept = default;
VectorCache& VectorCache::operator=(VectorCache&&) noexcept = default;

VectorCache::Entry VectorCache::find(std::string_view space_id, TargetKind kind) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->broken) return nullptr;
  auto found = impl_->entries.find(std::pair(std::string(space_id), kind));
  return found == impl_->entries.end() ? nullptr : found->second;
}

bool VectorCache::insert(std::string_view space_id, TargetKind kind, Entry entry) {
  if (!entry || entry->data_bytes() == 0) return false;
  std::lock_guard lock(impl_->mutex);
  if (impl_->broken) return false;
  const std::uint64_t bytes = entry->data_bytes();
  if (bytes > impl_->budget || impl_->total > impl_->budget - bytes) return false;
  if (impl_->shared && !impl_->shared->take(bytes)) return false;
  try {
    impl_->entries.insert_or_assign(std::pair(std::string(space_id), kind), std::move(entry));
  } catch (const std::bad_alloc&) {
    // Searches go on without the cache; the entry built for this one still serves it.
    if (impl_->shared) impl_->shared->give_back(bytes);
    impl_->broken = true;
    return false;
  }
  impl_->total += bytes;
  return true;
}

Result<VectorCache::Entry> VectorCache::obtain(std::string_view space_id, TargetKind kind, const Build& build) {
  if (Entry cached = find(space_id, kind)) return cached;
  Result<CachedVectors> built = build();
  if (!built) return fail(std::move(built.error()));
  Entry entry = std::make_shared<const CachedVectors>(std::move(*built));
  insert(space_id, kind, entry);
  return entry;
}

std::uint64_t VectorCache::cached_bytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->total;
}

std::uint64_t VectorCache::budget_bytes() const { return impl_->budget; }

std::uint64_t VectorCache::room() const {
  std::lock_guard lock(impl_->mutex);
  std::uint64_t room = impl_->total < impl_->budget ? impl_->budget - impl_->total : 0;
  if (impl_->shared) room = std::min(room, impl_->shared->left());
  return room;
}

}  // namespace tolm::format
