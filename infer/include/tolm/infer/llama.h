#pragma once
// The library's one door to llama.cpp and its multimodal library: the process-wide set-up (log routing,
// back-end initialisation), loading GGUF models and multimodal projectors, reading model metadata, and
// making contexts with their batch objects.
//
// Logging: llama.cpp's, ggml's and the multimodal library's messages go to standard error exactly as
// received; error-level messages always, every other level only while the environment variable
// TOLM_INFER_LOG is set (any value, the empty one included). The set-up runs once per process, at the first
// load_model or load_projector, and is never undone.
//
// Nothing here starts a thread: each operation runs on the caller's thread, while llama.cpp computes on its
// own workers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tolm/infer/error.h"

struct llama_model;
struct llama_context;
struct llama_batch_ext;
struct mtmd_context;
struct ggml_tensor;

namespace tolm::infer {

// A loaded llama.cpp model, shared by reference: copies hold the same model, which is freed once, when the
// last copy goes. A model is never reloaded or changed after loading.
// Thread-safety: copies may be made and dropped on any thread (the count is atomic); the model is
// read-only and may be used from several threads.
class LlamaModel {
 public:
  llama_model* get() const noexcept { return model_.get(); }
  // How many holders (engines, embedders, contexts, projectors, copies) keep the model alive.
  long use_count() const noexcept { return model_.use_count(); }

 private:
  friend std::expected<LlamaModel, InferError> load_model(const std::filesystem::path& path, bool gpu);
  explicit LlamaModel(std::shared_ptr<llama_model> model) : model_(std::move(model)) {}

  std::shared_ptr<llama_model> model_;
};

// The settings of a new context.
struct ContextParams {
  // Sets both of llama.cpp's thread counts (single-token and batch evaluation); absent keeps its defaults.
  std::optional<std::int32_t> threads;
  // Context length in tokens; 0 takes the model's training length. llama.cpp may round it (see n_ctx()).
  std::uint32_t n_ctx = 0;
  std::uint32_t n_batch = 512;   // logical batch size in tokens: the chunk size of every evaluation
  std::uint32_t n_ubatch = 512;  // physical batch size in tokens
  std::uint32_t n_seq_max = 1;   // maximum number of sequences
  bool embeddings = false;       // the context computes embeddings
  bool pooling = false;          // with `embeddings` only: mean pooling when set, none when not
  // llama.cpp's scheduler callback, for diagnostics and tests: called for each node of every graph the
  // context evaluates with `ask` set (answering true asks to see the node again once computed, with `ask`
  // clear). Null: none.
  bool (*eval_callback)(ggml_tensor* tensor, bool ask, void* data) = nullptr;
  void* eval_callback_data = nullptr;
};

// A llama.cpp context with the extended batch object made for it. Keeps its model alive.
// Released batch first, then context, then the model reference.
// Thread-safety: none; one thread at a time (its owner locks it).
class LlamaContext {
 public:
  LlamaContext(LlamaContext&&) noexcept = default;
  LlamaContext& operator=(LlamaContext&& other) noexcept;
  LlamaContext(const LlamaContext&) = delete;
  LlamaContext& operator=(const LlamaContext&) = delete;
  ~LlamaContext() = default;

  llama_context* get() const noexcept { return context_.get(); }
  llama_batch_ext* batch() const noexcept { return batch_.get(); }
  const LlamaModel& model() const noexcept { return model_; }
  // The context length as the created context reports it (llama.cpp rounds the request up to a multiple
  // of 256, and 0 means the model's training length): every fit test uses this value.
  std::uint32_t n_ctx() const noexcept { return n_ctx_; }
  // The requested logical batch size.
  std::uint32_t n_batch() const noexcept { return n_batch_; }

 private:
  friend std::expected<LlamaContext, InferError> new_context(const LlamaModel& model,
                                                             const ContextParams& params);
  struct ContextFree {
    void operator()(llama_context* context) const noexcept;
  };
  struct BatchFree {
    void operator()(llama_batch_ext* batch) const noexcept;
  };
  explicit LlamaContext(LlamaModel model) : model_(std::move(model)) {}

  // Declared in reverse order of release: members are destroyed last to first.
  LlamaModel model_;
  std::unique_ptr<llama_context, ContextFree> context_;
  std::unique_ptr<llama_batch_ext, BatchFree> batch_;
  std::uint32_t n_ctx_ = 0;
  std::uint32_t n_batch_ = 0;
};

// A loaded multimodal projector, with the marker that stands for a medium inside a prompt. Keeps the model
// it belongs to alive.
// Thread-safety: none; one thread at a time (its owner locks it).
class Projector {
 public:
  mtmd_context* get() const noexcept { return context_.get(); }
  // The media marker of the multimodal library, e.g. "<__media__>".
  const std::string& marker() const noexcept { return marker_; }
  bool supports_vision() const noexcept;
  bool supports_audio() const noexcept;

 private:
  friend std::expected<Projector, InferError> load_projector(const std::filesystem::path& path,
                                                             const LlamaModel& model, bool gpu,
                                                             std::int32_t image_max_tokens,
                                                             std::optional<std::int32_t> threads);
  struct ProjectorFree {
    void operator()(mtmd_context* context) const noexcept;
  };
  Projector(LlamaModel model, mtmd_context* context, std::string marker);

  LlamaModel model_;
  std::unique_ptr<mtmd_context, ProjectorFree> context_;
  std::string marker_;
};

// Loads a GGUF model; `gpu` offloads all layers to a GPU back end when there is one, none otherwise.
// Errors: Other "path has NUL" for a path holding a NUL character (nothing is opened);
// Load "llama.cpp could not load <path>" when llama.cpp refuses the file (missing, not a model, broken).
std::expected<LlamaModel, InferError> load_model(const std::filesystem::path& path, bool gpu);

// Loads a multimodal projector file for `model`. `image_max_tokens` caps the tokens of one image when above
// 0 (else the file's own limit holds); `threads` sets the projector's thread count when present.
// Errors: Other "path has NUL"; Load "could not load mmproj <path>" when the library refuses the file.
std::expected<Projector, InferError> load_projector(const std::filesystem::path& path, const LlamaModel& model,
                                                    bool gpu, std::int32_t image_max_tokens,
                                                    std::optional<std::int32_t> threads);

// The model's metadata value under `key` as text (invalid UTF-8 replaced by U+FFFD), cut to its first 511
// bytes; nothing when the key is absent or holds a NUL character.
std::optional<std::string> model_meta(const LlamaModel& model, std::string_view key);

// Creates a context for `model` with its batch object.
// Errors: Load "llama.cpp could not create a context"; Other "llama_batch_ext_init failed". On failure no
// context is left and the model reference taken for it is released.
std::expected<LlamaContext, InferError> new_context(const LlamaModel& model, const ContextParams& params);

}  // namespace tolm::infer
