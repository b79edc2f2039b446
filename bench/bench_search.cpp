// Vector search over 20,000 stored 768-dimensional vectors in f32, f16 and i8, cache warm, against the floor:
// a plain loop that reads the same bytes from memory. Per dtype:
//   floor/<dtype>        sums the cached vector bytes as 64-bit words
//   vector_scores/<dtype> scores every vector against the query (the scoring kernels)
//   vector_rank/<dtype>   scores and orders them all (the full list a vector search ranks)
//   vector_top50/<dtype>  scores them all and orders only the best 50 (the candidates of a hybrid search)
//   vector_build/<dtype>  appends the 20,000 stored blobs to a new cache entry (the in-memory part of a cold
//                         search; reading the rows from the file comes on top)

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "floor_ratio.h"
#include "tolm/format/search.h"
#include "tolm/format/vector.h"

namespace {

using tolm::format::CachedVectors;
using tolm::format::VectorDtype;

constexpr std::size_t vector_count = 20000;
constexpr std::size_t dims = 768;

struct Corpus {
  std::vector<float> query;
  std::vector<float> values;  // vector_count × dims
};

const Corpus& corpus() {
  static const Corpus data = [] {
    Corpus c;
    std::mt19937 rng(20240611);
    std::normal_distribution<float> normal(0.0f, 0.036f);  // about unit length at 768 dimensions
    c.values.resize(vector_count * dims);
    for (float& v : c.values) v = normal(rng);
    c.query.resize(dims);
    for (float& q : c.query) q = normal(rng);
    return c;
  }();
  return data;
}

// The stored blobs of every vector, one after another, as the vectors table holds them.
std::vector<std::uint8_t> stored_blobs(VectorDtype dtype) {
  return tolm::format::encode_vector(corpus().values, dtype);
}

CachedVectors build_entry(VectorDtype dtype, const std::vector<std::uint8_t>& blobs) {
  CachedVectors vectors(dtype, dims);
  vectors.reserve(vector_count);
  const std::size_t stride = vectors.stride();
  for (std::size_t j = 0; j < vector_count; ++j) {
    auto appended = vectors.append("fr" + std::to_string(j), static_cast<std::int64_t>(j),
                                   std::span(blobs).subspan(j * stride, stride));
    if (!appended) std::abort();
  }
  return vectors;
}

const CachedVectors& warm_entry(VectorDtype dtype) {
  static const CachedVectors f32 = build_entry(VectorDtype::F32, stored_blobs(VectorDtype::F32));
  static const CachedVectors f16 = build_entry(VectorDtype::F16, stored_blobs(VectorDtype::F16));
  static const CachedVectors i8 = build_entry(VectorDtype::I8, stored_blobs(VectorDtype::I8));
  switch (dtype) {
    case VectorDtype::F16: return f16;
    case VectorDtype::I8: return i8;
    default: return f32;
  }
}

std::uint64_t sum_words(std::span<const std::uint8_t> bytes) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    sum += word;
  }
  for (; i < bytes.size(); ++i) sum += bytes[i];
  return sum;
}

void set_bytes(benchmark::State& state, const CachedVectors& vectors) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * vectors.data_bytes()));
}

void floor(benchmark::State& state, VectorDtype dtype) {
  const CachedVectors& vectors = warm_entry(dtype);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sum_words(vectors.blocks()));
  }
  set_bytes(state, vectors);
}

void vector_scores(benchmark::State& state, VectorDtype dtype) {
  const CachedVectors& vectors = warm_entry(dtype);
  for (auto _ : state) {
    auto scores = tolm::format::cached_vector_scores(vectors, corpus().query, false);
    benchmark::DoNotOptimize(scores->data());
  }
  set_bytes(state, vectors);
}

// `keep`: how many of the best the ranking keeps in order (all, or the 50 candidates of a hybrid search).
void vector_rank(benchmark::State& state, VectorDtype dtype, std::size_t keep) {
  const CachedVectors& vectors = warm_entry(dtype);
  for (auto _ : state) {
    auto ranked = tolm::format::rank_cached_vectors(vectors, corpus().query, false, keep);
    benchmark::DoNotOptimize(ranked->data());
  }
  set_bytes(state, vectors);
}

void vector_build(benchmark::State& state, VectorDtype dtype) {
  const std::vector<std::uint8_t> blobs = stored_blobs(dtype);
  for (auto _ : state) {
    CachedVectors vectors = build_entry(dtype, blobs);
    benchmark::DoNotOptimize(vectors.blocks().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blobs.size()));
}

void register_all() {
  const std::pair<const char*, VectorDtype> dtypes[] = {
      {"f32", VectorDtype::F32}, {"f16", VectorDtype::F16}, {"i8", VectorDtype::I8}};
  for (const auto& [name, dtype] : dtypes) {
    const std::string suffix = std::string("/") + name;
    benchmark::RegisterBenchmark(("floor" + suffix).c_str(), floor, dtype)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("vector_scores" + suffix).c_str(), vector_scores, dtype)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("vector_rank" + suffix).c_str(), vector_rank, dtype, vector_count)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("vector_top50" + suffix).c_str(), vector_rank, dtype, std::size_t{50})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("vector_build" + suffix).c_str(), vector_build, dtype)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  return nerith::bench::run_with_floor_ratios(argc, argv, ".");
}
