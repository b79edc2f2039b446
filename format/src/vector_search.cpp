#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <numeric>

#include <fmt/format.h>

#include "score_order.h"
#include "tolm/format/search.h"
#include "vector_kernel.h"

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
// CachedVectors

CachedVectors::CachedVectors(VectorDtype dtype, std::size_t dims)
    : dtype_(dtype), dims_(dims), stride_(dims * vector_dtype_size(dtype)) {}

void CachedVectors::reserve(std::size_t rows) {
  ids_.reserve(rows);
  keys_.reserve(rows);
  blocks_.reserve((rows - rows % kernel::block_rows) * stride_);
  tail_.reserve(kernel::block_rows * stride_);
}

Result<void> CachedVectors::append(std::string id, std::int64_t key, std::span<const std::uint8_t> blob) {
  if (blob.size() != stride_) {
    return fail(FormatErrorKind::Vector, fmt::format("vector `{}` has {} bytes, expected {}", id, blob.size(), stride_));
  }
  ids_.push_back(std::move(id));
  keys_.push_back(key);
  tail_.insert(tail_.end(), blob.begin(), blob.end());
  if (size() - block_rows_ == kernel::block_rows) {
    // The tail is full: its eight blobs become the next block.
    const std::size_t at = blocks_.size();
    blocks_.resize(at + tail_.size());
    kernel::interleave_block(tail_.data(), dims_, vector_dtype_size(dtype_), blocks_.data() + at);
    tail_.clear();
    block_rows_ += kernel::block_rows;
  }
  return {};
}

std::vector<std::uint8_t> CachedVectors::blob(std::size_t j) const {
  std::vector<std::uint8_t> bytes(stride_);
  if (j < block_rows_) {
    const std::size_t block = j / kernel::block_rows;
    kernel::extract_from_block(blocks_.data() + block * kernel::block_rows * stride_, dims_,
                               vector_dtype_size(dtype_), j % kernel::block_rows, bytes.data());
  } else {
    std::copy_n(tail_.begin() + static_cast<std::ptrdiff_t>((j - block_rows_) * stride_), stride_, bytes.begin());
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------------------
// Scoring and ranking

namespace {

Result<void> check_query(const CachedVectors& vectors, std::span<const float> query) {
  if (query.size() == vectors.dims()) return {};
  return fail(FormatErrorKind::Vector, fmt::format("vector has {} bytes, expected {}", vectors.stride(),
                                                   query.size() * vector_dtype_size(vectors.dtype())));
}

// Calls sink(row, score) for every row, in row order. Scores are made a block at a time, so a search needs
// no memory per row beyond what it keeps.
template <class Sink>
void for_each_score(const CachedVectors& vectors, std::span<const float> query, bool normalized, Sink&& sink) {
  const std::vector<double> wide(query.begin(), query.end());
  const double qn = kernel::squared_norm(wide);
  const double query_norm = std::sqrt(qn);
  auto score = [&](const kernel::DotNorm& sums) {
    if (normalized) return sums.dot;
    if (qn == 0.0 || sums.norm2 == 0.0) return 0.0;
    return sums.dot / (std::sqrt(sums.norm2) * query_norm);
  };

  const std::size_t block_bytes = kernel::block_rows * vectors.stride();
  kernel::DotNorm sums[kernel::block_rows];
  for (std::size_t row = 0; row < vectors.block_rows(); row += kernel::block_rows) {
    const std::uint8_t* block = vectors.blocks().data() + row / kernel::block_rows * block_bytes;
    kernel::blocks_dot_norm(wide, block, 1, vectors.dtype(), sums);
    for (std::size_t k = 0; k < kernel::block_rows; ++k) sink(row + k, score(sums[k]));
  }
  for (std::size_t row = vectors.block_rows(); row < vectors.size(); ++row) {
    const std::uint8_t* blob = vectors.tail().data() + (row - vectors.block_rows()) * vectors.stride();
    sink(row, score(kernel::row_dot_norm(wide, blob, vectors.dtype())));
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

Result<std::vector<ScoredVector>> rank_cached_vectors(const CachedVectors& vectors, std::span<const float> query,
                                                      bool normalized, std::size_t keep) {
  if (Result<void> checked = check_query(vectors, query); !checked) return fail(std::move(checked.error()));

  // Rows are compared through an integer key of their score, so the comparison is a strict weak order even
  // when scores are NaN.
  struct Ranked {
    std::uint64_t order;
    std::int64_t key;
    std::size_t row;
    double score;
  };
  const std::vector<std::string>& ids = vectors.ids();
  const std::vector<std::int64_t>& keys = vectors.keys();
  auto better = [&ids](const Ranked& a, const Ranked& b) {
    if (a.order != b.order) return a.order > b.order;
    if (a.key != b.key) return a.key < b.key;
    return ids[a.row] < ids[b.row];
  };

  const std::size_t kept = std::min(keep, vectors.size());
  std::vector<Ranked> ranked;
  ranked.reserve(kept);
  if (kept == vectors.size()) {
    for_each_score(vectors, query, normalized, [&](std::size_t row, double score) {
      ranked.push_back({rank_order_key(score), keys[row], row, score});
    });
    std::sort(ranked.begin(), ranked.end(), better);
  } else if (kept > 0) {
    // The best `kept` so far, as a heap whose top is the worst of them.
    for_each_score(vectors, query, normalized, [&](std::size_t row, double score) {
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

  std::vector<ScoredVector> result;
  result.reserve(ranked.size());
  for (const Ranked& r : ranked) result.push_back({ids[r.row], r.score});
  return result;
}

// ---------------------------------------------------------------------------------------------------------
// VectorCache

struct VectorCache::Impl {
  using Key = std::pair<std::string, TargetKind>;

  explicit Impl(std::uint64_t budget) : budget(budget) {}

  mutable std::mutex mutex;
  std::map<Key, Entry, std::less<>> entries;
  std::uint64_t total = 0;
  const std::uint64_t budget;
  // Set when an insertion failed while the lock was held; the cache is then left alone.
  bool broken = false;
};

VectorCache::VectorCache(std::uint64_t budget_bytes) : impl_(std::make_unique<Impl>(budget_bytes)) {}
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
  try {
    impl_->entries.insert_or_assign(std::pair(std::string(space_id), kind), std::move(entry));
  } catch (const std::bad_alloc&) {
    // Searches go on without the cache; the entry built for this one still serves it.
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

}  // namespace tolm::format
