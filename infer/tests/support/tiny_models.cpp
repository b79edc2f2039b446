/*
 * Builds small GGUF model files from a tokenizer copied out of a vocabulary-only file plus freshly
 * generated tensors. Both public write functions create a `Writer`, set the architecture's
 * hyperparameters, apply the caller's options, add the tensors and write the file last. Metadata
 * gathers in a gguf context, while tensor data stays in a ggml context that must live until the
 * write. Random weights come from one seeded sequence, so the order of the calls that draw them
 * decides the values in the file.
 */
#include "tiny_models.h"

#include <ggml.h>
#include <gguf.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tolm::infer::testing {
namespace {

constexpr std::uint32_t kLayers = 2;
// Must divide kEmbd: the head width is 32 / 4 = 8, which the generator also writes as its rope
// dimension count.
constexpr std::uint32_t kHeads = 4;
constexpr std::uint32_t kFeedForward = 64;
constexpr std::int64_t kEmbd = kTinyEmbeddingWidth;

struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
struct GgmlFree {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;
using GgmlPtr = std::unique_ptr<ggml_context, GgmlFree>;

// A GGUF file under construction: metadata plus F32 tensors held in one ggml context.
class Writer {
 public:
  // The tokenizer is copied here, before a caller can add keys, so removing the vocabulary's other
  // keys cannot remove the model's own.
  Writer(const std::string& vocab_file, std::uint64_t seed) : gguf_(gguf_init_empty()), state_(seed) {
    copy_tokenizer(vocab_file);
    // Room for every tensor the tiny models have (about 4 MB of weights) and their headers.
    ggml_init_params params{16u << 20, nullptr, false};
    // With no_alloc false and no buffer given, ggml allocates the 16 MiB itself and puts tensor
    // data in it, which is why `tensor` can fill t->data directly.
    ggml_.reset(ggml_init(params));
    if (!ggml_) throw std::runtime_error("ggml_init failed");
  }

  gguf_context* gguf() { return gguf_.get(); }

  // The architecture's name and the hyperparameters both tiny models share, under the architecture's prefix.
  void shape(const std::string& arch, const char* name, std::uint32_t context_length) {
    gguf_context* g = gguf_.get();
    gguf_set_val_str(g, "general.architecture", arch.c_str());
    gguf_set_val_str(g, "general.name", name);
    gguf_set_val_u32(g, (arch + ".context_length").c_str(), context_length);
    gguf_set_val_u32(g, (arch + ".embedding_length").c_str(), kEmbd);
    gguf_set_val_u32(g, (arch + ".block_count").c_str(), kLayers);
    gguf_set_val_u32(g, (arch + ".feed_forward_length").c_str(), kFeedForward);
    gguf_set_val_u32(g, (arch + ".attention.head_count").c_str(), kHeads);
  }

  // Adds a tensor of shape {ne0, ne1} (ne1 1 for a vector) filled with `fill`, or with small random values
  // when `random` is set.
  void tensor(const std::string& name, std::int64_t ne0, std::int64_t ne1, bool random, float fill = 0.0f) {
    ggml_tensor* t = ne1 == 1 ? ggml_new_tensor_1d(ggml_.get(), GGML_TYPE_F32, ne0)
                              : ggml_new_tensor_2d(ggml_.get(), GGML_TYPE_F32, ne0, ne1);
    if (t == nullptr) throw std::runtime_error("no room for tensor " + name);
    ggml_set_name(t, name.c_str());
    auto* data = static_cast<float*>(t->data);
    const std::int64_t n = ggml_nelements(t);
    // Scaled like a usual initialisation, so that activations stay in a sane range.
    const float scale = 1.0f / static_cast<float>(ne0);
    // Only random tensors draw from the sequence, one value per element in storage order; with ne0
    // = 32 they lie within 1/32 of zero.
    for (std::int64_t i = 0; i < n; ++i) data[i] = random ? scale * uniform() : fill;
    // gguf refers to the tensor's data instead of copying it, so `ggml_` has to outlive the write.
    gguf_add_tensor(gguf_.get(), t);
  }

  void weight(const std::string& name, std::int64_t ne0, std::int64_t ne1) { tensor(name, ne0, ne1, true); }
  void ones(const std::string& name, std::int64_t n) { tensor(name, n, 1, false, 1.0f); }
  void zeros(const std::string& name, std::int64_t n) { tensor(name, n, 1, false, 0.0f); }

  // Call it after the model's own keys are set: a later value replaces an earlier one, so the
  // other order would let the model's value win.
  void extra(const TinyModelOptions& options) {
    for (const auto& [key, value] : options.metadata) gguf_set_val_str(gguf_.get(), key.c_str(), value.c_str());
    if (!options.token_texts.empty()) retext_tokens(options.token_texts);
  }

  void write(const std::filesystem::path& path) {
    // The false asks for tensor data as well as metadata.
    if (!gguf_write_to_file(gguf_.get(), path.c_str(), false)) {
      throw std::runtime_error("could not write " + path.string());
    }
  }

 private:
  // Copies the tokenizer's keys of a vocabulary-only file; its other keys describe the full-size model.
  void copy_tokenizer(const std::string& vocab_file) {
    // no_alloc true and no ggml context: only the metadata is wanted.
    gguf_init_params params{true, nullptr};
    GgufPtr vocab(gguf_init_from_file(vocab_file.c_str(), params));
    if (!vocab) throw std::runtime_error("cannot read vocabulary " + vocab_file);
    gguf_set_kv(gguf_.get(), vocab.get());
    // Walks the source's keys, not the destination's, because each removal shifts the
    // destination's indices. A "general.architecture" from the vocabulary is dropped here and set
    // anew by `shape`.
    for (std::int64_t i = 0; i < gguf_get_n_kv(vocab.get()); ++i) {
      const std::string_view key = gguf_get_key(vocab.get(), i);
      if (!key.starts_with("tokenizer.")) gguf_remove_key(gguf_.get(), std::string(key).c_str());
    }
  }

  void retext_tokens(const std::vector<std::pair<std::int32_t, std::string>>& token_texts) {
    constexpr const char* kTokens = "tokenizer.ggml.tokens";
    const std::int64_t key = gguf_find_key(gguf_.get(), kTokens);
    if (key < 0) throw std::runtime_error("the vocabulary has no token texts");
    // Owned copies are needed because setting the array at the end replaces the strings that
    // gguf_get_arr_str points to.
    std::vector<std::string> texts(gguf_get_arr_n(gguf_.get(), key));
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = gguf_get_arr_str(gguf_.get(), key, i);
    // at() throws std::out_of_range for an id past the vocabulary, and a negative id turns into a
    // huge index that throws too. For a repeated id the later text wins.
    for (const auto& [id, text] : token_texts) texts.at(static_cast<std::size_t>(id)) = text;
    // Gathered only after the replacements, since assigning a text may move its characters.
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    gguf_set_arr_str(gguf_.get(), kTokens, pointers.data(), pointers.size());
  }

  // A value in [-1, 1) from SplitMix64: the same on every machine, unlike the standard distributions.
  float uniform() {
    // `state_` advances by a fixed step and `z` is a scrambled copy of it, so a value depends only
    // on the seed and the number of earlier draws.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly: 2^52 scales to 0.5, which the stretch to [-1, 1) turns
    // into 0.
    return static_cast<float>(static_cast<double>(z >> 11) * 0x1.0p-53 * 2.0 - 1.0);
  }

  GgufPtr gguf_;
  GgmlPtr ggml_;
  std::uint64_t state_;
};

std::string vocab_file(const char* name) { return (vocab_dir() / name).string(); }

// For example, layer(1, "attn_q.weight") gives "blk.1.attn_q.weight".
std::string layer(std::uint32_t i, const char* name) {
  return "blk." + std::to_string(i) + "." + name;
}

}  // namespace

std::filesystem::path vocab_dir() { return NERITH_LLAMA_VOCAB_DIR; }

void write_tiny_generator(const std::filesystem::path& path, const TinyModelOptions& options) {
  Writer w(vocab_file("ggml-vocab-llama-spm.gguf"), options.seed);
  gguf_context* g = w.gguf();
  w.shape("llama", "tiny-llama", options.context_length);
  // As many key/value heads as query heads, so the key and value matrices below are full kEmbd by
  // kEmbd squares.
  gguf_set_val_u32(g, "llama.attention.head_count_kv", kHeads);
  gguf_set_val_u32(g, "llama.rope.dimension_count", kEmbd / kHeads);
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  // Has to equal the row count of token_embd.weight below.
  gguf_set_val_u32(g, "llama.vocab_size", kTinyGeneratorVocab);
  w.extra(options);

  w.weight("token_embd.weight", kEmbd, kTinyGeneratorVocab);
  w.ones("output_norm.weight", kEmbd);
  for (std::uint32_t i = 0; i < kLayers; ++i) {
    w.ones(layer(i, "attn_norm.weight"), kEmbd);
    w.weight(layer(i, "attn_q.weight"), kEmbd, kEmbd);
    w.weight(layer(i, "attn_k.weight"), kEmbd, kEmbd);
    w.weight(layer(i, "attn_v.weight"), kEmbd, kEmbd);
    w.weight(layer(i, "attn_output.weight"), kEmbd, kEmbd);
    w.ones(layer(i, "ffn_norm.weight"), kEmbd);
    w.weight(layer(i, "ffn_gate.weight"), kEmbd, kFeedForward);
    w.weight(layer(i, "ffn_up.weight"), kEmbd, kFeedForward);
    // Leads from the feed-forward width back to the embedding width, so its shape is the reverse
    // of the gate and up matrices.
    w.weight(layer(i, "ffn_down.weight"), kFeedForward, kEmbd);
  }
  w.write(path);
}

void write_tiny_embedder(const std::filesystem::path& path, const TinyModelOptions& options) {
  Writer w(vocab_file("ggml-vocab-bert-bge.gguf"), options.seed);
  gguf_context* g = w.gguf();
  w.shape("bert", "tiny-bert", options.context_length);
  gguf_set_val_f32(g, "bert.attention.layer_norm_epsilon", 1e-12f);
  // Lets a token attend to later tokens as well as earlier ones.
  gguf_set_val_bool(g, "bert.attention.causal", false);
  gguf_set_val_u32(g, "bert.pooling_type", 1);  // mean
  // BERT refuses to load without it (the vocabulary file happens to carry it; do not depend on that).
  gguf_set_val_u32(g, "tokenizer.ggml.token_type_count", 2);
  w.extra(options);

  w.weight("token_embd.weight", kEmbd, kTinyEmbedderVocab);
  // Its two rows match the token_type_count of 2 set above.
  w.weight("token_types.weight", kEmbd, 2);
  // One row per position, so the file grows with the context length: 512 positions take 512 x 32
  // floats, 64 KiB.
  w.weight("position_embd.weight", kEmbd, options.context_length);
  w.ones("token_embd_norm.weight", kEmbd);
  w.zeros("token_embd_norm.bias", kEmbd);
  for (std::uint32_t i = 0; i < kLayers; ++i) {
    for (const char* name : {"attn_q", "attn_k", "attn_v", "attn_output"}) {
      w.weight(layer(i, name) + ".weight", kEmbd, kEmbd);
      // Zero biases draw nothing from the random sequence, so they do not shift the weights that
      // follow.
      w.zeros(layer(i, name) + ".bias", kEmbd);
    }
    w.ones(layer(i, "attn_output_norm.weight"), kEmbd);
    w.zeros(layer(i, "attn_output_norm.bias"), kEmbd);
    w.weight(layer(i, "ffn_up.weight"), kEmbd, kFeedForward);
    w.zeros(layer(i, "ffn_up.bias"), kFeedForward);
    w.weight(layer(i, "ffn_down.weight"), kFeedForward, kEmbd);
    w.zeros(layer(i, "ffn_down.bias"), kEmbd);
    w.ones(layer(i, "layer_output_norm.weight"), kEmbd);
    w.zeros(layer(i, "layer_output_norm.bias"), kEmbd);
  }
  w.write(path);
}

}  // namespace tolm::infer::testing
