#pragma once
// Embedders: turn texts into unit-length vectors of 32-bit floats and describe the space those vectors live
// in. Two share one interface: the llama.cpp embedder, which runs a local GGUF embedding model (optionally
// with a multimodal projector), and the test embedder, which derives deterministic pseudo-random vectors
// from the text alone. Both put a task prefix before every input, may cut vectors to fewer dimensions
// (Matryoshka truncation) and normalise them to unit length.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/infer/error.h"
#include "tolm/infer/manager.h"
#include "tolm/infer/space.h"

namespace tolm::infer {

// What an input is embedded for; each task has its own prefix.
struct EmbedTask {
  enum class Kind : std::uint8_t {
    RetrievalQuery,
    RetrievalDocument,  // carries the document's title
    QuestionAnswering,
    FactChecking,
    Classification,
    Clustering,
    SentenceSimilarity,
    CodeRetrieval,
    Raw,  // no prefix
  };
  Kind kind = Kind::Raw;
  std::optional<std::string> title;  // RetrievalDocument only; ignored by the other kinds

  static EmbedTask query() { return {Kind::RetrievalQuery, std::nullopt}; }
  static EmbedTask document(std::optional<std::string> title) { return {Kind::RetrievalDocument, std::move(title)}; }
};

// The text put directly before an input, e.g. "task: search result | query: " for RetrievalQuery, or
// "title: <title> | text: " for RetrievalDocument, where "none" stands for a title that is absent or
// blank (a present title is written unchanged, untrimmed). Empty for Raw; every other prefix ends with a
// blank.
std::string task_prefix(const EmbedTask& task);

// The task prefixes every space description records: "document" -> "title: {title} | text: " and
// "query" -> "task: search result | query: " ("{title}" is literal text here).
std::map<std::string, std::string> task_prefixes();

// Keeps the first `dims` values (all when none) and scales them to unit length: the squares are summed in
// double precision in index order and each value is divided in double precision; a vector of zeros is
// returned unchanged. BadInput "dims <n> out of range (native <length>)" when n is 0 or above the length.
std::expected<std::vector<float>, InferError> truncate_normalize(std::vector<float> vector,
                                                                 std::optional<std::size_t> dims);

// The embedding interface, used through std::shared_ptr<Embedder> to either implementation.
// Thread-safety: both operations may be called from several threads at once.
class Embedder {
 public:
  virtual ~Embedder() = default;

  // One vector per input, in input order, each of `dims` values (the native width when none) and of unit
  // length. The first failing input ends the call with its error and no vectors; no inputs give none.
  virtual std::expected<std::vector<std::vector<float>>, InferError> embed(
      std::span<const std::string> inputs, EmbedTask task, std::optional<std::size_t> dims) const = 0;

  // The description of the vectors that `embed` makes with these dims. Dims above the native width are
  // recorded as given (embedding with them fails).
  virtual SpaceDescription space(std::optional<std::size_t> dims) const = 0;
};

// The test embedder ("tolm-fake"): each vector comes from a SplitMix64 generator seeded with the 64-bit
// FNV-1a hash of the prefixed input, so the same text gives the same vector on every machine and run.
// Stateless; any number of threads may use it.
class FakeEmbedder final : public Embedder {
 public:
  explicit FakeEmbedder(std::size_t native_dims) : native_dims_(native_dims) {}

  std::size_t native_dims() const { return native_dims_; }

  std::expected<std::vector<std::vector<float>>, InferError> embed(
      std::span<const std::string> inputs, EmbedTask task, std::optional<std::size_t> dims) const override;
  // id "tolm-fake@<d>", provider "tolm", model "tolm-fake", version "1", modalities ["text"].
  SpaceDescription space(std::optional<std::size_t> dims) const override;

 private:
  std::size_t native_dims_;
};

// One vector of the test embedder; errors as truncate_normalize.
std::expected<std::vector<float>, InferError> fake_embed_one(const FakeEmbedder& fake, std::string_view input,
                                                             const EmbedTask& task,
                                                             std::optional<std::size_t> dims);

struct EmbedOptions {
  std::string model;                   // the model name recorded in the space description
  std::optional<std::string> version;  // the space version (load_embedder takes the catalogue's when it has one)
  std::optional<std::int32_t> threads; // for the context and the projector; absent keeps llama.cpp's default
  std::int32_t image_max_tokens = 0;   // the projector's cap on the tokens of one image, used when above 0
  std::uint32_t n_ctx = 2048;          // longest input in tokens; longer inputs are cut (see embed_one);
                                       // 0: no cut, longer inputs are refused
  bool gpu = false;                    // offload all layers
  bool multimodal = false;             // load the projector too
};

// The llama.cpp embedder. Owns its model, its context (mean pooling, one sequence, every input in one
// batch of max(n_ctx, 512) tokens, but never more than the model's training length, past which a model
// with absolute positions has no position) and, when multimodal, its projector; released context first,
// then the projector, then the model.
// Thread-safety: one lock serialises the use of the context and projector, so one input runs at a time per
// embedder; different embedders run in parallel. Every input starts from a cleared context.
class LlamaEmbedder final : public Embedder {
 public:
  ~LlamaEmbedder() override;
  LlamaEmbedder(const LlamaEmbedder&) = delete;
  LlamaEmbedder& operator=(const LlamaEmbedder&) = delete;

  const EmbedOptions& options() const;
  const std::filesystem::path& model_path() const;
  // The model's output width as llama.cpp reports it: the length of every pooled vector.
  std::size_t native_dims() const;
  // "text", then "image" when a projector that supports vision is loaded, then "audio" when it supports
  // audio.
  std::vector<std::string> modalities() const;

  std::expected<std::vector<std::vector<float>>, InferError> embed(
      std::span<const std::string> inputs, EmbedTask task, std::optional<std::size_t> dims) const override;
  // id "<options.model>@<d>", provider "google", version from the options, modalities(); truncated_from is
  // the native width when d is below it.
  SpaceDescription space(std::optional<std::size_t> dims) const override;

 private:
  struct Impl;
  friend std::expected<std::shared_ptr<LlamaEmbedder>, InferError> new_embedder(
      const std::filesystem::path& model_path, const std::optional<std::filesystem::path>& projector_path,
      EmbedOptions options);
  friend std::expected<std::vector<float>, InferError> embed_one(const LlamaEmbedder& embedder,
                                                                 std::string_view input, const EmbedTask& task,
                                                                 std::optional<std::size_t> dims);
  explicit LlamaEmbedder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Loads the model (and, when `multimodal` is set and a projector path is given, the projector) and makes the
// embedding context. Errors: those of load_model, new_context and load_projector (a failed projector
// releases the context and the model).
std::expected<std::shared_ptr<LlamaEmbedder>, InferError> new_embedder(
    const std::filesystem::path& model_path, const std::optional<std::filesystem::path>& projector_path,
    EmbedOptions options);

// The embedder of catalogue entry `id`, from the manager's models directory. The entry's space_version,
// when it has one, replaces options.version. Errors: NotInCatalog (id) for an unknown id; NotDownloaded (id)
// when the entry has no "model" file or any of its files (the projector too, even when not multimodal) is
// not ready; then those of new_embedder.
std::expected<std::shared_ptr<LlamaEmbedder>, InferError> load_embedder(const ModelManager& manager,
                                                                        std::string_view id,
                                                                        EmbedOptions options);

// Embeds one input: the task prefix and the input are tokenised with the model's own start and end tokens;
// an input of more than L tokens keeps its first L - 1 tokens and its last one (the model's closing token),
// L being the smaller of options().n_ctx and the embedder's context length (see LlamaEmbedder).
// Errors: Other "tokenization failed"; BadInput "input has no tokens" (the vector of an earlier input is
// never returned); BadInput "input of <n> tokens exceeds the context (<length>)" (only with n_ctx 0);
// Inference "batch add failed (<i>)", "llama_process returned <code>", "no pooled embedding"; and those of
// truncate_normalize.
std::expected<std::vector<float>, InferError> embed_one(const LlamaEmbedder& embedder, std::string_view input,
                                                        const EmbedTask& task, std::optional<std::size_t> dims);

}  // namespace tolm::infer
