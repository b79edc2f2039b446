/*
 * Turns text into vectors scaled to unit length, either through a llama.cpp model or, for tests,
 * from a hash of the text. Both routes put the task prefix before the input, produce a vector of
 * the native width and end in `truncate_normalize`, and `embed_each` repeats that for a list of
 * inputs. `load_embedder` resolves a catalog id to files and hands them to `new_embedder`, which
 * builds the model, the context and the optional projector. One context serves all inputs of an
 * embedder, so `embed_one` holds the lock from clearing the context until the result has been
 * copied out.
 */
#include "tolm/infer/embed.h"

#include <llama.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "tolm/infer/llama.h"
#include "tolm/infer/generate.h"
#include "tolm/utf8/utf8.h"

namespace tolm::infer {
namespace {

constexpr std::string_view kTitlePlaceholder = "none";

// Whether a title holds nothing but white space (as Unicode defines it).
bool blank(std::string_view text) {
  const std::string valid = utf8::lossy(text);
  return utf8::trim_white_space(valid).empty();
}

std::string prefixed(const EmbedTask& task, std::string_view input) {
  std::string text = task_prefix(task);
  text += input;
  return text;
}

SpaceDescription described(std::string id, std::string provider, std::string model,
                           std::optional<std::string> version, std::size_t dims, std::size_t native_dims,
                           std::vector<std::string> modalities) {
  SpaceDescription space;
  space.id = std::move(id);
  space.provider = std::move(provider);
  space.model = std::move(model);
  space.version = std::move(version);
  space.dims = dims;
  space.dtype = "f32";
  space.normalized = true;
  // Left unset at full width: 256 of 768 dimensions records 768, while 768 of 768 records nothing.
  if (dims < native_dims) space.truncated_from = native_dims;
  space.modalities = std::move(modalities);
  space.task_prefixes = task_prefixes();
  return space;
}

// Runs `one` for every input in order; the first error ends the whole call.
template <typename EmbedOne>
std::expected<std::vector<std::vector<float>>, InferError> embed_each(std::span<const std::string> inputs,
                                                                      EmbedOne&& one) {
  // All or nothing: vectors finished before a failing input are discarded with it. An empty list
  // gives an empty result, not an error.
  std::vector<std::vector<float>> vectors;
  vectors.reserve(inputs.size());
  for (const std::string& input : inputs) {
    auto vector = one(input);
    if (!vector) return std::unexpected(std::move(vector.error()));
    vectors.push_back(std::move(*vector));
  }
  return vectors;
}

// The pooled embedding of sequence 0, `width` floats (the model's output width, which is what llama.cpp
// stores for a pooled sequence).
std::expected<std::vector<float>, InferError> pooled_embedding(const LlamaContext& context, std::size_t width) {
  const float* pooled = llama_get_embeddings_seq(context.get(), 0);
  if (pooled == nullptr) return std::unexpected(InferError::inference("no pooled embedding"));
  // Copied because the buffer belongs to the context and the next evaluation may overwrite it.
  return std::vector<float>(pooled, pooled + width);
}

// Evaluates `tokens` as sequence 0 of a cleared context, every token an output, and returns the pooled
// vector. The caller holds the embedder's lock.
// `positions` is how many positions the model may take: the context's length, or less.
std::expected<std::vector<float>, InferError> embed_tokens(LlamaContext& context, std::span<const llama_token> tokens,
                                                           std::size_t width, std::size_t positions) {
  // Without this check an empty input would hand back the pooled vector of the previous one.
  if (tokens.empty()) return std::unexpected(InferError::bad_input("input has no tokens"));
  if (tokens.size() > positions) {
    return std::unexpected(InferError::bad_input(
        fmt::format("input of {} tokens exceeds the context ({})", tokens.size(), positions)));
  }
  // Drops what the previous input left in sequence 0, since the positions below start again from
  // 0.
  llama_memory_clear(llama_get_memory(context.get()), true);

  llama_batch_ext* batch = context.batch();
  // At least 1, because a step of 0 would keep the loop below from ever advancing.
  const std::size_t chunk = std::max<std::size_t>(context.n_batch(), 1);
  // With 1200 tokens and a chunk of 512, the passes cover tokens 0-511, 512-1023 and 1024-1199.
  for (std::size_t start = 0; start < tokens.size(); start += chunk) {
    llama_batch_ext_clear(batch);
    const std::size_t end = std::min(tokens.size(), start + chunk);
    for (std::size_t i = start; i < end; ++i) {
      const int32_t index = llama_batch_ext_add_token(batch, 0, tokens[i]);
      if (index < 0) return std::unexpected(InferError::inference(fmt::format("batch add failed ({})", index)));
      // Counted from the start of the input, not of the chunk, so a second chunk continues where
      // the first ended.
      const auto pos = static_cast<llama_pos>(i);
      const std::array<llama_pos, 4> position{pos, pos, pos, pos};
      llama_batch_ext_set_pos(batch, index, position.data());
      llama_batch_ext_set_output_embd(batch, index, true);
    }
    const int32_t code = llama_process(context.get(), LLAMA_PROCESS_TYPE_DECODE, batch);
    if (code != 0) {
      return std::unexpected(InferError::inference(fmt::format("llama_process returned {}", code)));
    }
  }
  // Waits for pending computation to finish before the result is read.
  llama_synchronize(context.get());
  return pooled_embedding(context, width);
}

}  // namespace

// The text to put directly before an input, trailing space included. For a document, the title
// "Birds" gives "title: Birds | text: ", while a missing or blank one gives "title: none | text:
// ". A title that is not blank goes in as it stands, untrimmed.
std::string task_prefix(const EmbedTask& task) {
  using Kind = EmbedTask::Kind;
  switch (task.kind) {
    case Kind::RetrievalQuery: return "task: search result | query: ";
    case Kind::RetrievalDocument: {
      const bool absent = !task.title || blank(*task.title);
      return fmt::format("title: {} | text: ", absent ? kTitlePlaceholder : std::string_view(*task.title));
    }
    case Kind::QuestionAnswering: return "task: question answering | query: ";
    case Kind::FactChecking: return "task: fact checking | query: ";
    case Kind::Classification: return "task: classification | query: ";
    case Kind::Clustering: return "task: clustering | query: ";
    case Kind::SentenceSimilarity: return "task: sentence similarity | query: ";
    case Kind::CodeRetrieval: return "task: code retrieval | query: ";
    case Kind::Raw: return "";
  }
  // Reached only by a value outside the enumerators, which is then treated like `Raw`.
  return "";
}

// Templates for the space description, with `{title}` left as literal text. They repeat the
// wording of `task_prefix` for retrieval queries and documents, so a change to one must be made in
// the other, or the description no longer matches the vectors.
std::map<std::string, std::string> task_prefixes() {
  return {{"document", "title: {title} | text: "}, {"query", "task: search result | query: "}};
}

// Keeps the first `dims` components, or all of them when `dims` is absent, and scales the result
// to length 1. Zero, or more than the vector holds, is refused, and so is an empty vector. For
// example {3, 4, 12} with `dims` 2 becomes {3, 4}, with sum 25 and norm 5, and ends as {0.6, 0.8}.
std::expected<std::vector<float>, InferError> truncate_normalize(std::vector<float> vector,
                                                                 std::optional<std::size_t> dims) {
  const std::size_t n = dims.value_or(vector.size());
  if (n == 0 || n > vector.size()) {
    return std::unexpected(
        InferError::bad_input(fmt::format("dims {} out of range (native {})", n, vector.size())));
  }
  // Cut before measuring: the leading part of a unit vector is in general shorter than 1.
  vector.resize(n);
  double sum = 0.0;
  for (const float value : vector) sum += static_cast<double>(value) * static_cast<double>(value);
  // A vector of zeros has no direction and is returned unchanged, which avoids dividing by zero.
  if (sum > 0.0) {
    const double norm = std::sqrt(sum);
    for (float& value : vector) value = static_cast<float>(static_cast<double>(value) / norm);
  }
  return vector;
}

// ---------------------------------------------------------------------------------------------------------
// The test embedder

std::expected<std::vector<float>, InferError> fake_embed_one(const FakeEmbedder& fake, std::string_view input,
                                                             const EmbedTask& task,
                                                             std::optional<std::size_t> dims) {
  // The prefix is hashed too, so the task influences the vector just as it does with a real model.
  // The same task and input always give the same vector.
  const std::string text = prefixed(task, input);
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be sign-extended where `char` is signed, and the
    // vectors would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // Filled at native width whatever `dims` says, so a shorter vector is the rescaled start of the
  // full one.
  std::vector<float> vector(fake.native_dims());
  for (float& component : vector) {  // SplitMix64 seeded with the hash
    h += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = h;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    // Keeps the upper 53 bits, as many as a double holds exactly. Scaling by 2^-53 gives [0, 1),
    // and the next two steps stretch that to [-1, 1): 2^52 becomes 0.5, then 1.0, then 0.0.
    const std::uint64_t v = (z ^ (z >> 31)) >> 11;
    double x = static_cast<double>(v) * 0x1.0p-53;
    x = x + x;
    x = x - 1.0;
    component = static_cast<float>(x);
  }
  return truncate_normalize(std::move(vector), dims);
}

std::expected<std::vector<std::vector<float>>, InferError> FakeEmbedder::embed(
    std::span<const std::string> inputs, EmbedTask task, std::optional<std::size_t> dims) const {
  return embed_each(inputs, [&](const std::string& input) { return fake_embed_one(*this, input, task, dims); });
}

SpaceDescription FakeEmbedder::space(std::optional<std::size_t> dims) const {
  // The width is part of the id, so 256 dimensions are named "tolm-fake@256" and spaces of
  // different widths stay distinct.
  const std::size_t d = dims.value_or(native_dims_);
  return described(fmt::format("tolm-fake@{}", d), "tolm", "tolm-fake", "1", d, native_dims_, {"text"});
}

// ---------------------------------------------------------------------------------------------------------
// The llama.cpp embedder

struct LlamaEmbedder::Impl {
  // Declared in reverse order of release: the context goes first, then the projector, then the model.
  EmbedOptions options;
  std::filesystem::path model_path;
  LlamaModel model;
  std::size_t native_dims = 0;
  // The longest input the model takes: the context's length, and no more than the model's training
  // length (a model with absolute positions has no position beyond it).
  std::size_t positions = 0;
  mutable std::mutex lock;                 // guards `projector` and `context`
  std::optional<Projector> projector;
  LlamaContext context;
};

LlamaEmbedder::LlamaEmbedder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where `Impl` is complete, because destroying the `unique_ptr` needs the full type.
LlamaEmbedder::~LlamaEmbedder() = default;

const EmbedOptions& LlamaEmbedder::options() const { return impl_->options; }
const std::filesystem::path& LlamaEmbedder::model_path() const { return impl_->model_path; }
std::size_t LlamaEmbedder::native_dims() const { return impl_->native_dims; }

// Takes the embedder's lock, which is not recursive, so neither this nor `space`, which calls it,
// may be called with the lock held. Image and audio are listed only if a projector was loaded and
// supports them.
std::vector<std::string> LlamaEmbedder::modalities() const {
  std::vector<std::string> names{"text"};
  const std::lock_guard guard(impl_->lock);
  if (impl_->projector) {
    if (impl_->projector->supports_vision()) names.emplace_back("image");
    if (impl_->projector->supports_audio()) names.emplace_back("audio");
  }
  return names;
}

std::expected<std::vector<std::vector<float>>, InferError> LlamaEmbedder::embed(
    std::span<const std::string> inputs, EmbedTask task, std::optional<std::size_t> dims) const {
  // The lock is taken for each input rather than for the whole list, so concurrent calls can take
  // turns between inputs.
  return embed_each(inputs, [&](const std::string& input) { return embed_one(*this, input, task, dims); });
}

SpaceDescription LlamaEmbedder::space(std::optional<std::size_t> dims) const {
  const std::size_t d = dims.value_or(impl_->native_dims);
  const EmbedOptions& options = impl_->options;
  return described(fmt::format("{}@{}", options.model, d), "google", options.model, options.version, d,
                   impl_->native_dims, modalities());
}

// Tokenizes and shortens the input outside the lock, evaluates it under the lock, then cuts and
// scales its own copy of the result. An input that is too long is shortened, not refused, as long
// as the limit is above zero.
std::expected<std::vector<float>, InferError> embed_one(const LlamaEmbedder& embedder, std::string_view input,
                                                        const EmbedTask& task, std::optional<std::size_t> dims) {
  LlamaEmbedder::Impl& impl = *embedder.impl_;
  auto tokens = tokenize(impl.model, prefixed(task, input), true, false);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // Keep the model's closing token at the end of a cut input, so that the model sees a whole sequence.
  const std::size_t limit = std::min<std::size_t>(impl.options.n_ctx, impl.positions);
  if (limit > 0 && tokens->size() > limit) {
    (*tokens)[limit - 1] = tokens->back();
    tokens->resize(limit);
  }

  std::expected<std::vector<float>, InferError> pooled;
  {
    const std::lock_guard guard(impl.lock);
    pooled = embed_tokens(impl.context, *tokens, impl.native_dims, impl.positions);
  }
  if (!pooled) return pooled;
  return truncate_normalize(std::move(*pooled), dims);
}

std::expected<std::shared_ptr<LlamaEmbedder>, InferError> new_embedder(
    const std::filesystem::path& model_path, const std::optional<std::filesystem::path>& projector_path,
    EmbedOptions options) {
  auto model = load_model(model_path, options.gpu);
  if (!model) return std::unexpected(std::move(model.error()));

  // Positions past the training length abort llama.cpp on a model with absolute positions: the context is
  // never longer than that.
  const auto trained = static_cast<std::uint32_t>(std::max(llama_model_n_ctx_train(model->get()), 0));
  // Raised to 512 first and then capped, so the training length wins: a request of 128 gives 512,
  // or 256 on a model trained for 256.
  std::uint32_t length = std::max<std::uint32_t>(options.n_ctx, 512);
  if (trained > 0) length = std::min(length, trained);
  ContextParams params;
  params.threads = options.threads;
  // Batch sizes equal to the context length let the longest accepted input be evaluated in one
  // pass.
  params.n_ctx = params.n_batch = params.n_ubatch = length;
  params.n_seq_max = 1;
  params.embeddings = true;
  params.pooling = true;
  auto context = new_context(*model, params);
  if (!context) return std::unexpected(std::move(context.error()));

  std::optional<Projector> projector;
  // Without a projector the embedder still works, and `modalities` reports text alone.
  if (projector_path && options.multimodal) {
    auto loaded = load_projector(*projector_path, *model, options.gpu, options.image_max_tokens, options.threads);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    projector.emplace(std::move(*loaded));
  }

  const auto width = static_cast<std::size_t>(std::max(llama_model_n_embd_out(model->get()), 0));
  // llama.cpp may round the context up past the training length.
  const std::size_t positions = std::min<std::size_t>(context->n_ctx(), length);
  // The values follow the order in which `Impl` declares its members, so reordering those means
  // reordering these. The `{}` builds the mutex in place, as it can be neither copied nor moved.
  // `width` and `positions` are worked out earlier, before the model and the context are moved
  // from.
  auto impl = std::unique_ptr<LlamaEmbedder::Impl>(new LlamaEmbedder::Impl{std::move(options), model_path,
                                                                           std::move(*model), width, positions,
                                                                           {}, std::move(projector),
                                                                           std::move(*context)});
  return std::shared_ptr<LlamaEmbedder>(new LlamaEmbedder(std::move(impl)));
}

std::expected<std::shared_ptr<LlamaEmbedder>, InferError> load_embedder(const ModelManager& manager,
                                                                        std::string_view id,
                                                                        EmbedOptions options) {
  const CatalogEntry* entry = manager.entry(id);
  if (entry == nullptr) return std::unexpected(InferError::not_in_catalog(std::string(id)));
  const auto model_path = manager.file_path(id, "model");
  if (!model_path) return std::unexpected(InferError::not_downloaded(std::string(id)));
  std::optional<std::filesystem::path> projector_path;
  if (options.multimodal) projector_path = manager.file_path(id, "mmproj");
  // Each file of the entry must be ready, even a projector that `multimodal` being off leaves
  // unused.
  for (const FileEntry& file : entry->files) {
    if (!manager.file_ready(id, file)) return std::unexpected(InferError::not_downloaded(std::string(id)));
  }
  // The catalog's version, where it has one, replaces the caller's and ends up in the space
  // description.
  if (entry->space_version) options.version = entry->space_version;
  return new_embedder(*model_path, projector_path, std::move(options));
}

}  // namespace tolm::infer
