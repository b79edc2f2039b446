#pragma once
// The model catalogue carried inside the program: what a local model is (files, sizes, digests,
// memory, platforms, calibration) and which models to recommend per platform and kind.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/infer/error.h"

namespace tolm::infer {

enum class ModelKind : std::uint8_t { embed, generate, judge };

// Built in strict ISO mode, where `linux` is not a predefined macro.
enum class Platform : std::uint8_t { macos, ios, windows, linux, android, web };

// JSON texts: "embed", "generate", "judge" and "macos", "ios", "windows", "linux", "android", "web".
std::string_view model_kind_name(ModelKind kind);
std::string_view platform_name(Platform platform);

struct Calibration {
  float temperature = 1.0F;  // softmax temperature
  bool prior_correction = false;
  friend bool operator==(const Calibration&, const Calibration&) = default;
};

struct JudgeCalibration {
  Calibration choice;  // the multiple-choice relation question
  Calibration noul;    // the yes/no support question
  friend bool operator==(const JudgeCalibration&, const JudgeCalibration&) = default;
};

struct FileEntry {
  std::string role;  // "model" (GGUF weights), "mmproj" (multimodal projector), or others
  std::string path;  // relative to the model's directory; may contain "/"
  std::string url;   // full HTTPS address on the model hub
  std::uint64_t bytes = 0;  // exact size
  std::string sha256;       // 64 lowercase hexadecimal digits; empty when the digest is not known
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct CatalogEntry {
  std::string id;      // unique; also the name of the model's directory
  std::string name;    // display name, in Spanish
  std::string family;  // entries of one family are variants of the same weights
  ModelKind kind = ModelKind::embed;
  std::vector<ModelKind> kinds;
  std::string engine;  // "llama.cpp" is the engine this program runs
  std::string format;
  std::string license;
  std::optional<std::string> license_url;
  std::string source;    // the model's repository address on the hub
  std::string revision;  // 40-digit commit identifier or "main"
  std::uint64_t bytes = 0;
  std::vector<FileEntry> files;
  std::vector<std::string> modalities;  // "text", "image", "audio", "video"
  std::vector<Platform> platforms;
  std::uint64_t min_memory_mb = 0;  // MiB; compared with half the machine's memory
  std::optional<std::string> space_version;
  std::optional<std::string> dtype;
  std::optional<JudgeCalibration> judge_calibration;
  std::optional<std::string> notes;
  bool published = true;  // false: never recommended, download refused
  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

struct Catalog {
  std::uint32_t version = 0;  // the "tolm_models" key
  std::string updated;        // "YYYY-MM-DD", not interpreted
  std::vector<CatalogEntry> models;
  // platform text -> kind text -> model ids, most preferred first. Any key text is kept.
  std::map<std::string, std::map<std::string, std::vector<std::string>>> recommendations;
};

// Whether `id` can name a model's own directory under the models directory: not empty, neither "."
// nor "..", and without "/", "\\" or NUL.
bool model_id_is_safe(std::string_view id);

// Whether `path` names a file inside a model's directory: relative, its segments separated by "/",
// each segment neither empty, "." nor "..", and no "\\" or NUL anywhere. So "a/b.gguf" is safe;
// "/a", "a//b", "a/", "../a", "a/./b" and "a\\b" are not.
bool file_path_is_safe(std::string_view path);

// The catalogue text carried in the program (UTF-8 JSON ending with a newline).
std::string_view catalog_text();

// Decodes the carried catalogue. A new Catalog on every call; reads nothing from disk.
std::expected<Catalog, InferError> parse_catalog();

// Decodes `text` strictly: keys match exactly and unknown ones are skipped with their values at
// every level; a repeated key fails with "duplicate field `k`", an absent required key with
// "missing field `k`"; optional fields may be absent or null ("published" absent means true, null
// is refused); kinds and platforms accept only their texts; unsigned numbers refuse negative and
// fractional values; only white space may follow the top-level object. An entry id that fails
// model_id_is_safe fails with "unsafe model id `id`", a file path that fails file_path_is_safe
// with "unsafe file path `path`": no entry reaches outside its model's directory. A refusal is
// InferError Json with the text "<message> at line <l> column <c>" (1-based, columns in characters).
std::expected<Catalog, InferError> parse_catalog(std::string_view text);

}  // namespace tolm::infer
