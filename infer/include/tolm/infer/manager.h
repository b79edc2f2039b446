#pragma once
// The model manager: the models directory and the catalogue, and every question about local models
// (which entry an id names, what this program can run, what to recommend, whether files are present
// and verified, where they lie, where to download them from), plus removing a model's files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolm/infer/catalog.h"
#include "tolm/infer/error.h"
#include "tolm/infer/http_agent.h"

namespace tolm::infer {

class Embedder;   // embed.h
class Generator;  // generate.h
class Judge;      // judge.h

// A value behind a lock of its own; every access goes through with(), which holds the lock for exactly the
// call of its function.
template <class T>
class Guarded {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    const std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// One loaded engine and the catalogue id it was loaded for.
template <class Engine>
struct Loaded {
  std::string id;
  Engine engine;
};

// The caches of loaded engines that the application keeps with the manager, each behind its own lock:
// one embedder per model id, and at most one language model and one judge. The manager knows the engines
// only by these declarations (the engines' headers include this one, never the reverse); the caches' users
// include embed.h, generate.h and judge.h for the engines' types.
using LoadedEmbedders = Guarded<std::map<std::string, std::shared_ptr<Embedder>, std::less<>>>;
using LoadedGenerator = Guarded<std::optional<Loaded<Generator>>>;
using LoadedJudge = Guarded<std::optional<Loaded<Judge>>>;

// Scheme and host that begin every address of the catalogue; a mirror replaces it.
inline constexpr std::string_view kModelHubBase = "https://huggingface.co";

// Layout under the models directory: <dir>/<id>/<file path>, and beside each verified file its
// marker <file>.ok holding the file's SHA-256 as text. A file is ready when it has exactly the
// catalogue's size and its marker holds the catalogue's digest or, where the catalogue has none, a
// digest (64 lowercase hexadecimal digits) that the download verified (download.h).
//
// Thread-safety: every operation is const and may run on several threads at once. The questions about
// models read only immutable state and the file system; the caches of loaded engines change, each under
// its own lock (no operation here takes them: their users do, always `loaded_judge` before
// `loaded_generator` when they need both).
class ModelManager {
 public:
  // Takes over the directory and the catalogue; creates the directory with its missing parents
  // (an existing one is fine). Io when it cannot be created.
  static std::expected<ModelManager, InferError> create(std::filesystem::path models_dir,
                                                        Catalog catalog);

  ModelManager(ModelManager&&) noexcept;
  ModelManager& operator=(ModelManager&&) noexcept;
  ~ModelManager();

  const std::filesystem::path& models_dir() const;
  const Catalog& catalog() const;
  const HttpAgent& agent() const;

  // The first entry whose id equals `id` exactly (the manager's own), or null.
  const CatalogEntry* entry(std::string_view id) const;
  // Copies of the entries whose engine is "llama.cpp" or "server", in catalogue order.
  std::vector<CatalogEntry> runnable_models() const;
  // The preferred published llama.cpp entry of the platform's list for `kind` that fits in half of
  // `memory_bytes` (0 = unknown: the first such entry); when none fits, the last one; none when the
  // list names no such entry.
  std::optional<CatalogEntry> recommended(ModelKind kind, Platform platform,
                                          std::uint64_t memory_bytes) const;
  // True when every file of the entry is ready (an entry without files is); false for an unknown id.
  bool is_downloaded(std::string_view id) const;
  // Whether <dir>/<id>/<file.path> has exactly file.bytes bytes and its marker, trimmed of white
  // space, equals file.sha256 (is 64 lowercase hexadecimal digits when file.sha256 is empty). Never
  // reads the file's contents; any failure means not ready.
  bool file_ready(std::string_view id, const FileEntry& file) const;
  // <dir>/<id>/<path of the entry's first file with `role`>, or none.
  std::optional<std::filesystem::path> file_path(std::string_view id, std::string_view role) const;
  // Removes <dir>/<id> and everything below it; nothing to do when it is absent. NotInCatalog for
  // an id no entry has; BadInput for an id that fails model_id_is_safe; Io when removing fails
  // (what was removed stays removed).
  std::expected<void, InferError> remove_model(std::string_view id) const;
  // The file's url, with the hub base replaced by the value of TOLM_MODELS_MIRROR (read at every
  // call, trailing "/" removed) when that is set, valid UTF-8 and not empty.
  std::string download_url(const FileEntry& file) const;

  // The caches of loaded engines, empty at creation and kept as long as the manager. Usable from any
  // thread; the values are shared handles, so an engine stays alive while a user holds it after its cache
  // let it go.
  LoadedEmbedders& loaded_embedders() const;
  LoadedGenerator& loaded_generator() const;
  LoadedJudge& loaded_judge() const;

 private:
  struct Impl;
  explicit ModelManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `path` with ".ok" appended to its whole name ("a.gguf" -> "a.gguf.ok").
std::filesystem::path ok_marker_path(const std::filesystem::path& path);

// The file's SHA-256 as 64 lowercase hexadecimal digits, read in 1 MiB blocks; Io on failure.
std::expected<std::string, InferError> sha256_file(const std::filesystem::path& path);

// The machine's total memory in bytes from /proc/meminfo, or 0 when unknown.
std::uint64_t total_memory_bytes();

// The "MemTotal:" value of a /proc/meminfo text in bytes: the first line that begins with
// "MemTotal:", its second white-space-separated piece as an unsigned decimal (optional leading "+")
// in kibibytes, times 1024. 0 when there is no such line or number, or it overflows.
std::uint64_t meminfo_total_bytes(std::string_view meminfo);

}  // namespace tolm::infer
