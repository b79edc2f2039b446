/*
 * Manages a directory of model files described by a catalogue: it looks up entries, recommends a
 * model for a machine, checks which files are present, deletes models and builds download
 * addresses. A model's files lie under the models directory in a folder named after its id, each
 * with an ".ok" marker beside it that holds its SHA-256 digest. Readiness checks compare the size
 * and the marker only and do not hash the file again. The free functions compute a file's digest
 * and read the machine's memory size, where 0 means that it could not be determined.
 */
#include "tolm/infer/manager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include "engine_caches.h"
#include "tolm/utf8/utf8.h"

namespace tolm::infer {

namespace fs = std::filesystem;

namespace {

// 64 lowercase hexadecimal digits, as sha256_file writes a digest.
bool is_sha256_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

struct ModelManager::Impl {
  fs::path models_dir;
  Catalog catalog;
  HttpAgent agent;
  // Members are destroyed in reverse order, so the engine caches go first, while the agent and the
  // catalogue still exist.
  EngineCachesPtr engines = make_engine_caches();
};

ModelManager::ModelManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it. A moved-from manager has no Impl and may only be assigned to or destroyed.
ModelManager::ModelManager(ModelManager&&) noexcept = default;
ModelManager& ModelManager::operator=(ModelManager&&) noexcept = default;
ModelManager::~ModelManager() = default;

// A directory that already exists is no error. The manager is built only once the directory is
// there.
std::expected<ModelManager, InferError> ModelManager::create(fs::path models_dir, Catalog catalog) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return std::unexpected(InferError::io(ec));
  auto impl = std::make_unique<Impl>();
  impl->models_dir = std::move(models_dir);
  impl->catalog = std::move(catalog);
  return ModelManager(std::move(impl));
}

const fs::path& ModelManager::models_dir() const { return impl_->models_dir; }
const Catalog& ModelManager::catalog() const { return impl_->catalog; }
const HttpAgent& ModelManager::agent() const { return impl_->agent; }
// These const methods hand out mutable caches, since constness does not pass through the pointer
// to Impl. The infer:: qualifier is needed because the member name hides the free function of the
// same name.
LoadedEmbedders& ModelManager::loaded_embedders() const { return infer::loaded_embedders(*impl_->engines); }
LoadedGenerator& ModelManager::loaded_generator() const { return infer::loaded_generator(*impl_->engines); }
LoadedJudge& ModelManager::loaded_judge() const { return infer::loaded_judge(*impl_->engines); }

// The pointer refers into the catalogue held by Impl, so it survives a move of the manager but not
// its destruction. If ids repeat, the first entry wins.
const CatalogEntry* ModelManager::entry(std::string_view id) const {
  for (const CatalogEntry& e : impl_->catalog.models) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Returns copies in catalogue order. This accepts one engine more than recommended(), which
// considers "llama.cpp" alone.
std::vector<CatalogEntry> ModelManager::runnable_models() const {
  std::vector<CatalogEntry> out;
  for (const CatalogEntry& e : impl_->catalog.models) {
    if (e.engine == "llama.cpp" || e.engine == "server") out.push_back(e);
  }
  return out;
}

// Takes the first usable candidate in the order of the recommendation list that fits the memory
// budget. If none fits, the last usable one is returned, so nullopt means that the list is missing
// or has no published llama.cpp model.
std::optional<CatalogEntry> ModelManager::recommended(ModelKind kind, Platform platform,
                                                      std::uint64_t memory_bytes) const {
  const auto& recommendations = impl_->catalog.recommendations;
  const auto by_platform = recommendations.find(std::string(platform_name(platform)));
  if (by_platform == recommendations.end()) return std::nullopt;
  const auto ids = by_platform->second.find(std::string(model_kind_name(kind)));
  if (ids == by_platform->second.end()) return std::nullopt;

  // Half the memory in MiB: the model may use at most half of the machine.
  const std::uint64_t budget_mb = memory_bytes >> 21;
  const CatalogEntry* fallback = nullptr;
  for (const std::string& id : ids->second) {
    const CatalogEntry* candidate = entry(id);
    if (candidate == nullptr || candidate->engine != "llama.cpp" || !candidate->published) continue;
    // With a memory size of 0, the value total_memory_bytes returns on failure, no limit applies
    // and the first usable candidate is taken.
    if (memory_bytes == 0 || candidate->min_memory_mb <= budget_mb) return *candidate;
    // Overwritten on each pass, so it ends as the last usable candidate, whatever its memory
    // needs.
    fallback = candidate;
  }
  if (fallback == nullptr) return std::nullopt;
  return *fallback;
}

// One file that is not ready makes the whole model count as not downloaded; an unknown id gives
// false.
bool ModelManager::is_downloaded(std::string_view id) const {
  const CatalogEntry* e = entry(id);
  if (e == nullptr) return false;
  for (const FileEntry& f : e->files) {
    if (!file_ready(id, f)) return false;
  }
  return true;
}

bool ModelManager::file_ready(std::string_view id, const FileEntry& file) const {
  const fs::path path = impl_->models_dir / id / file.path;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);  // follows symbolic links
  // The size check comes first because it rejects a missing or partial file without opening the
  // marker.
  if (ec || size != file.bytes) return false;

  std::ifstream marker(ok_marker_path(path), std::ios::binary);
  if (!marker) return false;
  const std::string text{std::istreambuf_iterator<char>(marker), std::istreambuf_iterator<char>()};
  if (marker.bad() || !utf8::valid(text)) return false;
  // Trimming lets the marker end in a newline.
  const std::string_view digest = utf8::trim_white_space(text);
  // Without a digest in the catalogue, the marker holds the one the download verified.
  if (file.sha256.empty()) return is_sha256_text(digest);
  return digest == file.sha256;
}

// Gives the place where the file belongs, whether or not it exists yet. The first file with the
// role wins.
std::optional<fs::path> ModelManager::file_path(std::string_view id, std::string_view role) const {
  const CatalogEntry* e = entry(id);
  if (e == nullptr) return std::nullopt;
  for (const FileEntry& f : e->files) {
    if (f.role == role) return impl_->models_dir / id / f.path;
  }
  return std::nullopt;
}

// Removing a model that is not on disk succeeds, so the call can be repeated. The id is checked
// before it is joined to the path, since an absolute id would replace the models directory in the
// join and ".." would climb out of it.
std::expected<void, InferError> ModelManager::remove_model(std::string_view id) const {
  if (entry(id) == nullptr) return std::unexpected(InferError::not_in_catalog(std::string(id)));
  if (!model_id_is_safe(id)) {  // never the models directory itself or anything outside it
    return std::unexpected(InferError::bad_input(fmt::format("unsafe model id `{}`", id)));
  }
  const fs::path dir = impl_->models_dir / id;
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (ec || status.type() == fs::file_type::not_found) return {};  // absent: nothing to remove
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(InferError::io(ec));
  return {};
}

// The mirror variable is read on each call. It replaces the first occurrence of kModelHubBase, and
// an address without that base comes back unchanged.
std::string ModelManager::download_url(const FileEntry& file) const {
  const char* value = std::getenv("TOLM_MODELS_MIRROR");
  if (value == nullptr) return file.url;
  std::string_view mirror(value);
  if (mirror.empty() || !utf8::valid(mirror)) return file.url;
  while (mirror.ends_with('/')) mirror.remove_suffix(1);

  std::string url = file.url;
  const auto at = url.find(kModelHubBase);
  if (at != std::string::npos) url.replace(at, kModelHubBase.size(), mirror);
  return url;
}

fs::path ok_marker_path(const fs::path& path) {
  fs::path marker = path;
  // += appends to the file name without a separator, so "m.gguf" becomes "m.gguf.ok" and keeps its
  // own extension.
  marker += ".ok";
  return marker;
}

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// Reads the file in blocks of 1 MiB, so memory use does not grow with its size, and returns the
// digest in lowercase hexadecimal, the form is_sha256_text expects.
std::expected<std::string, InferError> sha256_file(const fs::path& path) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(InferError::io(std::make_error_code(std::errc::invalid_argument)));
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(InferError::io({errno, std::generic_category()}));
  // Closes the descriptor on every return below. The error values are built before this destructor
  // runs, so close cannot disturb the errno they carry.
  const FdCloser closer{fd};

  const std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(InferError::io(std::make_error_code(std::errc::not_enough_memory)));
  }
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(InferError::io({errno, std::generic_category()}));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xAF gives "a", then "f".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

// The first "MemTotal:" line decides, and if it is malformed the result is 0 without looking
// further. "MemTotal: 16384 kB" splits into three words, and the second gives 16384 * 1024 =
// 16777216 bytes.
std::uint64_t meminfo_total_bytes(std::string_view meminfo) {
  while (!meminfo.empty()) {
    const auto end = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, end);
    meminfo.remove_prefix(end == std::string_view::npos ? meminfo.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("MemTotal:")) continue;

    if (!utf8::valid(line)) return 0;
    const std::vector<std::string_view> words = utf8::split_white_space(line);
    if (words.size() < 2) return 0;
    std::string_view number = words[1];
    if (number.starts_with('+')) number.remove_prefix(1);
    std::uint64_t kib = 0;
    const char* first = number.data();
    const char* last = first + number.size();
    // from_chars alone would accept a leading "-" and stop at the first non-digit.
    if (first == last || *first == '-') return 0;
    const auto [ptr, ec] = std::from_chars(first, last, kib);
    if (ec != std::errc{} || ptr != last) return 0;
    // Checked before multiplying, as the product would otherwise wrap around to a small number.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return 0;
    return kib * 1024;
  }
  return 0;
}

// If the file cannot be opened, the text stays empty and the result is 0.
std::uint64_t total_memory_bytes() {
  std::ifstream in("/proc/meminfo", std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return meminfo_total_bytes(text.view());
}

}  // namespace tolm::infer
