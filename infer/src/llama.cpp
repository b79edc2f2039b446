/*
 * Wraps llama.cpp and its mtmd library in owning C++ types whose factories report failure through
 * std::expected. Both file loaders first run the one-time backend setup, then turn the path into a
 * C string, fill in library parameters and take ownership of the raw pointer returned. A loaded
 * model comes first: projectors and contexts are built from it and keep their own LlamaModel
 * beside the library object. Text coming back from the library passes through a lossy UTF-8
 * conversion, so callers receive valid UTF-8.
 */
#include "tolm/infer/llama.h"

#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "backend.h"
#include "tolm/utf8/utf8.h"

namespace tolm::infer {
namespace {

bool infer_log_enabled() {
  // Read afresh for every message, so that the variable can be turned on while the program runs. A value
  // that is not valid UTF-8 counts as unset, like everywhere in the program.
  const char* value = std::getenv("TOLM_INFER_LOG");
  return value != nullptr && utf8::valid(value);
}

// Errors are written whatever the environment says; the other levels need the variable. The text
// goes out without an added newline, because the library supplies its own line ends and may send a
// line in parts.
void log_callback(ggml_log_level level, const char* text, void* /*user_data*/) {
  if (level != GGML_LOG_LEVEL_ERROR && !infer_log_enabled()) return;
  if (text == nullptr) return;
  const std::string line = utf8::lossy(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Raised as the last step of the one-time setup, so it reads 0 before the first load and 1
// afterwards.
std::atomic<std::size_t> setups{0};

// Safe to call from several threads: call_once makes later callers wait until the first has
// finished. The log callbacks are installed before llama_backend_init so that messages from the
// initialisation already go through log_callback.
void init_backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(log_callback, nullptr);  // ggml's sink too
    mtmd_log_set(log_callback, nullptr);
    mtmd_helper_log_set(log_callback, nullptr);
    llama_backend_init();
    setups.fetch_add(1);
  });
}

// The path as a NUL-terminated string for llama.cpp, or the error for a path that cannot be one.
// The bytes themselves are passed on, so that a file whose name is not UTF-8 still opens.
std::expected<std::string, InferError> c_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // A C string ends at the first NUL, so a path such as "a", NUL, "b" would otherwise open the
  // file "a".
  if (bytes.find('\0') != std::string::npos) return std::unexpected(InferError::other("path has NUL"));
  return bytes;
}

// For messages only. Opening a file needs the unchanged bytes from c_path, since the lossy
// conversion may alter the name.
std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace

std::size_t backend_setups() { return setups.load(); }

std::expected<LlamaModel, InferError> load_model(const std::filesystem::path& path, bool gpu) {
  init_backend();
  auto file = c_path(path);
  if (!file) return std::unexpected(std::move(file.error()));

  llama_model_params params = llama_model_default_params();
  // A negative count asks llama.cpp to offload all layers, while 0 keeps them on the CPU.
  params.n_gpu_layers = gpu ? -1 : 0;
  llama_model* model = llama_model_load_from_file(file->c_str(), params);
  if (model == nullptr) {
    return std::unexpected(InferError::load(fmt::format("llama.cpp could not load {}", path_text(path))));
  }
  // The shared_ptr carries llama_model_free as its deleter, so the model is freed when its last
  // owner goes.
  return LlamaModel(std::shared_ptr<llama_model>(model, llama_model_free));
}

void Projector::ProjectorFree::operator()(mtmd_context* context) const noexcept { mtmd_free(context); }

// Takes ownership of the raw context, which ProjectorFree later releases. The LlamaModel is stored
// as well, because the context was created against that model.
Projector::Projector(LlamaModel model, mtmd_context* context, std::string marker)
    : model_(std::move(model)), context_(context), marker_(std::move(marker)) {}

bool Projector::supports_vision() const noexcept { return mtmd_support_vision(context_.get()); }

bool Projector::supports_audio() const noexcept { return mtmd_support_audio(context_.get()); }

std::expected<Projector, InferError> load_projector(const std::filesystem::path& path, const LlamaModel& model,
                                                    bool gpu, std::int32_t image_max_tokens,
                                                    std::optional<std::int32_t> threads) {
  init_backend();
  auto file = c_path(path);
  if (!file) return std::unexpected(std::move(file.error()));

  mtmd_context_params params = mtmd_context_params_default();
  params.use_gpu = gpu;
  params.print_timings = false;
  params.warmup = false;
  // An absent thread count, like an image limit of zero or less below, leaves the library default
  // in place.
  if (threads) params.n_threads = *threads;
  if (image_max_tokens > 0) params.image_max_tokens = image_max_tokens;
  mtmd_context* context = mtmd_init_from_file(file->c_str(), model.get(), params);
  if (context == nullptr) {
    return std::unexpected(InferError::load(fmt::format("could not load mmproj {}", path_text(path))));
  }
  std::string marker = utf8::lossy(mtmd_get_marker(context));
  return Projector(model, context, std::move(marker));
}

// Returns nullopt for a key the model lacks. A key containing NUL is refused, since the C lookup
// would see only the part before it.
std::optional<std::string> model_meta(const LlamaModel& model, std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string c_key(key);
  constexpr std::size_t kSize = 512;
  std::array<char, kSize> buffer{};
  const int32_t answer = llama_model_meta_val_str(model.get(), c_key.c_str(), buffer.data(), kSize);
  if (answer < 0) return std::nullopt;
  // The answer is the full length of the value, which can exceed the buffer. An answer of 2000 is
  // therefore clamped to 511, the bytes that fit before the terminating NUL; a character cut in
  // half there is repaired by the lossy conversion.
  const auto length = std::min(static_cast<std::size_t>(answer), kSize - 1);
  return utf8::lossy(std::string_view(buffer.data(), length));
}

void LlamaContext::ContextFree::operator()(llama_context* context) const noexcept { llama_free(context); }

void LlamaContext::BatchFree::operator()(llama_batch_ext* batch) const noexcept { llama_batch_ext_free(batch); }

// Written by hand because a defaulted move would assign the members in declaration order, the
// reverse of destruction, and could free the old model while the old context still refers to it.
LlamaContext& LlamaContext::operator=(LlamaContext&& other) noexcept {
  if (this != &other) {
    // Release the old state in the order of the destructor: batch, context, model.
    batch_ = std::move(other.batch_);
    context_ = std::move(other.context_);
    model_ = std::move(other.model_);
    n_ctx_ = other.n_ctx_;
    n_batch_ = other.n_batch_;
  }
  return *this;
}

std::expected<LlamaContext, InferError> new_context(const LlamaModel& model, const ContextParams& params) {
  llama_context_params cparams = llama_context_default_params();
  cparams.n_ctx = params.n_ctx;
  cparams.n_batch = params.n_batch;
  cparams.n_ubatch = params.n_ubatch;
  cparams.n_seq_max = params.n_seq_max;
  cparams.embeddings = params.embeddings;
  if (params.embeddings) {
    // Mean pooling yields one vector per sequence, no pooling one per token. Without embeddings
    // the library default stays.
    cparams.pooling_type = params.pooling ? LLAMA_POOLING_TYPE_MEAN : LLAMA_POOLING_TYPE_NONE;
  }
  cparams.no_perf = true;
  cparams.cb_eval = params.eval_callback;
  // Passed on as a raw pointer, so the data must stay valid for as long as the context evaluates.
  cparams.cb_eval_user_data = params.eval_callback_data;
  if (params.threads) {
    cparams.n_threads = *params.threads;
    cparams.n_threads_batch = *params.threads;
  }

  // Built in place, so that an early return releases whatever was made, in the order of the destructor.
  LlamaContext made(model);
  made.context_.reset(llama_init_from_model(model.get(), cparams));
  if (!made.context_) return std::unexpected(InferError::load("llama.cpp could not create a context"));
  made.batch_.reset(llama_batch_ext_init(made.context_.get()));
  if (!made.batch_) return std::unexpected(InferError::other("llama_batch_ext_init failed"));
  // Read back from the context instead of copied from the parameters, because llama.cpp may choose
  // another size, for instance the model's own when 0 is requested.
  made.n_ctx_ = llama_n_ctx(made.context_.get());
  made.n_batch_ = params.n_batch;
  return made;
}

}  // namespace tolm::infer
