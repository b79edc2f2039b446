#pragma once
// Tiny but real GGUF models for tests, written on the fly with ggml's GGUF writer: a llama-architecture text
// generator and a BERT-architecture embedder with small random weights and a real vocabulary copied from
// the vocabulary-only files that llama.cpp carries in its models/ folder. Each file is a few megabytes;
// both load, decode and embed in well under a second, so tests of generation, embedding and judging can
// run real llama.cpp code paths without downloading anything.
//
// The outputs are deterministic for given options but meaningless: tests may rely on shapes, lengths,
// determinism and tokenisation, never on what the model "says".

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolm::infer::testing {

struct TinyModelOptions {
  // The model's training context in tokens: what a context requested with n_ctx 0 gets.
  std::uint32_t context_length = 512;
  // Seed of the random weights; equal options give byte-identical files.
  std::uint64_t seed = 1;
  // Extra string metadata, written after the model's own keys (a key given twice keeps the later value).
  std::vector<std::pair<std::string, std::string>> metadata;
  // New texts for these token ids of the vocabulary (as the vocabulary writes them: SentencePiece marks a
  // space with U+2581), e.g. to have a token longer than any usual text buffer.
  std::vector<std::pair<std::int32_t, std::string>> token_texts;
};

// The folder of llama.cpp's vocabulary-only GGUF files ("ggml-vocab-<name>.gguf").
std::filesystem::path vocab_dir();

// Writes a llama-architecture chat model to `path`: the 32,000-token SentencePiece vocabulary of
// "ggml-vocab-llama-spm.gguf" (BOS 1, EOS 2, BOS added when tokenising with special tokens), 2 layers,
// embedding width 32, 4 heads, feed-forward width 64, output tied to the token embeddings,
// "general.architecture" "llama". Throws std::runtime_error when the file cannot be written.
void write_tiny_generator(const std::filesystem::path& path, const TinyModelOptions& options = {});

// Writes a BERT-architecture embedding model to `path`: the 30,522-token WordPiece vocabulary of
// "ggml-vocab-bert-bge.gguf" ([CLS] and [SEP] added when tokenising with special tokens), 2 layers,
// embedding width 32 (the native dimension of its vectors), 4 heads, feed-forward width 64, two token
// types, mean pooling, "general.architecture" "bert". Throws std::runtime_error when it cannot be written.
void write_tiny_embedder(const std::filesystem::path& path, const TinyModelOptions& options = {});

// The fixed shapes of the two tiny models, for tests that check sizes.
inline constexpr std::int32_t kTinyGeneratorVocab = 32000;
inline constexpr std::int32_t kTinyEmbedderVocab = 30522;
inline constexpr std::int32_t kTinyEmbeddingWidth = 32;

}  // namespace tolm::infer::testing
