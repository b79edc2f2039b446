#include "tolm/infer/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hub.h"

namespace tolm::infer {

namespace fs = std::filesystem;

namespace hub {

namespace {

bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::string> sha256_from_etag(std::string_view value) {
  value = trimmed(value);
  if (value.starts_with("W/")) value.remove_prefix(2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() != 64 || !all_hex(value)) return std::nullopt;
  return lowered(value);
}

std::optional<std::string> commit_from_header(std::string_view value) {
  value = trimmed(value);
  if (value.size() != 40 || !all_hex(value)) return std::nullopt;
  return lowered(value);
}

std::optional<std::uint64_t> content_range_start(std::string_view value) {
  value = trimmed(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || lowered(value.substr(0, kUnit.size())) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const char* at = value.data();
  const char* const end = value.data() + value.size();
  // "F-L/T": every part digits only, F <= L, and L < T when the total is known.
  const auto number = [&](std::uint64_t& out) {
    const auto [next, ec] = std::from_chars(at, end, out);
    if (ec != std::errc{} || next == at) return false;
    at = next;
    return true;
  };
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (!number(first) || at == end || *at++ != '-' || !number(last) || last < first) return std::nullopt;
  if (at == end || *at++ != '/') return std::nullopt;
  if (end - at == 1 && *at == '*') return first;
  std::uint64_t total = 0;
  if (!number(total) || at != end || last >= total) return std::nullopt;
  return first;
}

std::string url_at_commit(std::string_view url, std::string_view commit) {
  constexpr std::string_view kResolve = "/resolve/";
  const auto at = url.find(kResolve);
  if (at == std::string_view::npos) return std::string(url);
  const auto start = at + kResolve.size();
  const auto end = url.find('/', start);
  if (end == std::string_view::npos || end == start) return std::string(url);
  std::string out(url.substr(0, start));
  out += commit;
  out += url.substr(end);
  return out;
}

}  // namespace hub

namespace {

// What verification says when the hub named no digest.
constexpr std::string_view kHubDigest = "a SHA-256 named by the hub";

InferError io_errno() { return InferError::io({errno, std::generic_category()}); }

// One lock per model directory, so two downloads of one model in this process never write the same
// files at once.
std::shared_ptr<std::timed_mutex> model_lock(const fs::path& model_dir) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::timed_mutex>> registry;
  const std::lock_guard lock(registry_mutex);
  std::weak_ptr<std::timed_mutex>& slot = registry[model_dir.lexically_normal().string()];
  if (auto held = slot.lock()) return held;
  auto made = std::make_shared<std::timed_mutex>();
  slot = made;
  return made;
}

// A running SHA-256 and how many bytes it has taken.
class Hasher {
 public:
  Hasher() { reset(); }

  void reset() {
    ctx_.reset(EVP_MD_CTX_new());
    if (ctx_) EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    bytes_ = 0;
  }
  void update(const void* data, std::size_t size) {
    if (ctx_) EVP_DigestUpdate(ctx_.get(), data, size);
    bytes_ += size;
  }
  std::uint64_t bytes() const { return bytes_; }
  bool usable() const { return ctx_ != nullptr; }

  // The digest as lowercase hexadecimal; the hasher must be reset before further use.
  std::string finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex.push_back(kHex[digest[i] >> 4]);
      hex.push_back(kHex[digest[i] & 0x0F]);
    }
    ctx_.reset();
    return hex;
  }

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> ctx_;
  std::uint64_t bytes_ = 0;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now; Io when the system reports a failure (a late write error, for one).
  std::expected<void, InferError> close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(io_errno());
    return {};
  }

 private:
  int fd_ = -1;
};

// Holds the lock of a model's lock file for another process's sake: open(2) then flock(2), tried until
// `deadline`. Answers the held descriptor; an invalid one (-1) when the file system has no locks, so the
// download goes on kept apart only from those of this process; Download "<id> is already being
// downloaded" when another holder keeps it past the deadline; Io when the file cannot be made.
std::expected<Fd, InferError> lock_across_processes(const fs::path& model_dir, std::string_view id,
                                                    std::chrono::steady_clock::time_point deadline) {
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return std::unexpected(InferError::io(ec));
  const fs::path path = model_dir / ".lock";
  for (;;) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return std::unexpected(io_errno());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // The file locked must still be the one of that name (a removal of the model may have taken it).
      struct stat held{};
      struct stat named{};
      if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        return fd;
      }
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return Fd();  // no locks here
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(InferError::download(fmt::format("{} is already being downloaded", id)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::expected<void, InferError> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno());
    }
    if (n == 0) return std::unexpected(InferError::io(std::make_error_code(std::errc::io_error)));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Feeds the first `size` bytes of the open file to `hasher`, from its start.
std::expected<void, InferError> hash_prefix(int fd, std::uint64_t size, Hasher& hasher) {
  std::vector<char> buffer(kDownloadReadBytes);
  std::uint64_t at = 0;
  while (at < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno());
    }
    if (n == 0) return std::unexpected(InferError::io(std::make_error_code(std::errc::io_error)));
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The size of the file at `path` (links followed), or none when it cannot be examined.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::string curl_text(CURLcode code, const char* error_buffer) {
  if (error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

// A failed attempt, and whether another attempt may mend it.
struct Failure {
  InferError error;
  bool retry;
};

struct HubAnswer {
  std::optional<std::string> sha256;
  std::optional<std::string> commit;
};

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new answer begins
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers.emplace(std::move(name), std::string(line.substr(colon + 1)));
  }
  return size * count;
}

// Asks the hub, without following a redirect, which digest and commit the file's address names.
std::expected<HubAnswer, Failure> ask_hub(const ModelManager& manager, const std::string& url,
                                          std::string_view path, std::chrono::seconds stall_timeout) {
  const CurlEasy handle = manager.agent().request(url, stall_timeout);
  if (!handle) {
    return std::unexpected(Failure{InferError::download(fmt::format("{}: out of memory", path)), true});
  }
  CURL* h = handle.get();
  std::map<std::string, std::string> headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    return std::unexpected(
        Failure{InferError::download(fmt::format("{}: {}", path, curl_text(code, error_buffer))), true});
  }
  HubAnswer answer;
  for (const char* name : {"x-linked-etag", "etag"}) {
    const auto it = headers.find(name);
    if (it == headers.end()) continue;
    answer.sha256 = hub::sha256_from_etag(it->second);
    break;  // a large file's linked tag, when present, is the one that names its content
  }
  if (const auto it = headers.find("x-repo-commit"); it != headers.end()) {
    answer.commit = hub::commit_from_header(it->second);
  }
  return answer;
}

// One GET of a file's body into its partial file.
struct Transfer {
  CURL* handle = nullptr;
  const fs::path* part = nullptr;
  std::uint64_t offset = 0;  // bytes of the partial file asked to be kept
  std::uint64_t size = 0;    // the catalogue's size
  std::string_view path;     // the file's catalogue path, for error texts
  const std::map<std::string, std::string>* headers = nullptr;  // of the answer, names lower-cased
  Hasher* hasher = nullptr;
  std::function<void(std::uint64_t)> report;
  std::uint64_t min_rate = 0;               // bytes a second; 0: no rate rule
  std::chrono::seconds rate_window{60};

  Fd fd;
  bool opened = false;
  std::uint64_t written = 0;
  std::uint64_t last_reported = 0;
  std::optional<std::uint64_t> overflow;  // the bytes received when the body outgrew the size
  std::optional<InferError> error;
  // The rate rule: bytes received since the current window began, and the bytes of a window that
  // brought too few (the transfer was ended).
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  std::uint64_t window_bytes = 0;
  std::optional<std::uint64_t> too_slow;

  // Opens the partial file as the answer says: appended after a 206 whose range starts at the offset
  // asked for, else rewritten from its first byte. A 206 that starts anywhere else (or names no range)
  // holds bytes that belong neither at the offset nor at the start: the partial file is emptied and
  // the attempt fails, so that the next one asks for the whole file. The hasher is brought to the
  // bytes kept.
  std::expected<void, InferError> open() {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    std::optional<std::uint64_t> start = 0;
    if (status == 206) {
      const auto range = headers->find("content-range");
      start = range == headers->end() ? std::nullopt : hub::content_range_start(range->second);
    }
    const bool append = offset > 0 && start == offset;
    if (!append && start != 0) {
      fd.reset(::open(part->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
      const InferError wrong = fd.get() < 0 ? io_errno()
                                            : InferError::download(fmt::format(
                                                  "{}: the answer does not resume at byte {}", path, offset));
      fd.reset(-1);
      hasher->reset();
      return std::unexpected(wrong);
    }
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    fd.reset(::open(part->c_str(), flags, 0666));
    if (fd.get() < 0) return std::unexpected(io_errno());
    opened = true;
    if (!append) {
      hasher->reset();
      written = 0;
      return {};
    }
    written = offset;
    if (hasher->bytes() != offset || !hasher->usable()) {
      hasher->reset();
      if (auto hashed = hash_prefix(fd.get(), offset, *hasher); !hashed) {
        hasher->reset();
        return hashed;
      }
    }
    return {};
  }

  std::size_t receive(const char* data, std::size_t n) {
    if (!opened) {
      if (auto ok = open(); !ok) {
        error = std::move(ok.error());
        return 0;
      }
    }
    if (n > size - written) {
      overflow = written + n;
      return 0;
    }
    if (auto ok = write_all(fd.get(), data, n); !ok) {
      error = std::move(ok.error());
      hasher->reset();  // the file may hold part of the chunk: the hasher no longer matches it
      return 0;
    }
    hasher->update(data, n);
    written += n;
    window_bytes += n;
    if (written - last_reported >= kDownloadReportStep && written < size) {
      report(written);
      last_reported = written;
    }
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    return static_cast<Transfer*>(user)->receive(data, size * count);
  }

  // Whether the transfer may go on: each whole window must have brought min_rate * window bytes.
  bool fast_enough() {
    if (min_rate == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - window_start < rate_window) return true;
    if (window_bytes < min_rate * static_cast<std::uint64_t>(rate_window.count())) {
      too_slow = window_bytes;
      return false;
    }
    window_start = now;
    window_bytes = 0;
    return true;
  }

  // libcurl calls this often while a transfer runs, and about once a second while nothing arrives.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->fast_enough() ? 0 : 1;
  }
};

std::expected<void, Failure> fetch(const ModelManager& manager, const std::string& url,
                                   const fs::path& part, std::uint64_t offset, std::uint64_t size,
                                   std::string_view path, const DownloadOptions& options, Hasher& hasher,
                                   std::function<void(std::uint64_t)> report) {
  const auto failed = [&](std::string text) {
    return std::unexpected(Failure{InferError::download(fmt::format("{}: {}", path, text)), true});
  };
  const CurlEasy handle = manager.agent().request(url, options.stall_timeout);
  if (!handle) return failed("out of memory");
  std::map<std::string, std::string> headers;
  Transfer t;
  t.handle = handle.get();
  t.part = &part;
  t.offset = offset;
  t.size = size;
  t.path = path;
  t.headers = &headers;
  t.hasher = &hasher;
  t.report = std::move(report);
  t.min_rate = options.min_rate;
  t.rate_window = std::max(options.rate_window, std::chrono::seconds(1));

  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string range = fmt::format("{}-", offset);
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadReadBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  const CURLcode code = curl_easy_perform(h);

  if (t.error) return std::unexpected(Failure{std::move(*t.error), true});
  if (t.overflow) return failed(fmt::format("got {} of {} bytes", *t.overflow, size));
  if (t.too_slow) {
    return failed(fmt::format("too slow: {} bytes in {} s, less than {} bytes a second", *t.too_slow,
                              t.rate_window.count(), t.min_rate));
  }
  if (code != CURLE_OK) return failed(curl_text(code, error_buffer));
  if (!t.opened) {  // an empty body: the file is still opened as the status says
    if (auto ok = t.open(); !ok) return std::unexpected(Failure{std::move(ok.error()), true});
  }
  if (t.written != size) return failed(fmt::format("got {} of {} bytes", t.written, size));
  if (auto closed = t.fd.close(); !closed) {
    hasher.reset();
    return std::unexpected(Failure{std::move(closed.error()), true});
  }
  return {};
}

std::expected<void, InferError> write_marker(const fs::path& marker, const std::string& digest) {
  Fd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(io_errno());
  if (auto ok = write_all(fd.get(), digest.data(), digest.size()); !ok) return ok;
  return fd.close();
}

class ModelDownload {
 public:
  ModelDownload(const ModelManager& manager, const CatalogEntry& entry, const DownloadOptions& options)
      : manager_(manager), entry_(entry), options_(options), dir_(manager.models_dir() / entry.id) {
    for (const FileEntry& f : entry.files) total_ += f.bytes;
  }

  std::expected<void, InferError> run() {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) return std::unexpected(InferError::io(ec));
    for (const FileEntry& file : entry_.files) {
      if (auto ok = one_file(file); !ok) return ok;
      done_ += file.bytes;
    }
    return {};
  }

 private:
  void report(const FileEntry& file, std::uint64_t file_bytes) const {
    if (!options_.on_progress) return;
    options_.on_progress(DownloadProgress{entry_.id, file.path, file_bytes, file.bytes,
                                          done_ + file_bytes, total_});
  }

  std::string address(const FileEntry& file) const {
    std::string url = manager_.download_url(file);
    return commit_ ? hub::url_at_commit(url, *commit_) : url;
  }

  std::expected<void, InferError> one_file(const FileEntry& file) {
    if (manager_.file_ready(entry_.id, file)) {
      report(file, file.bytes);
      return {};
    }
    const fs::path dest = dir_ / file.path;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(InferError::io(ec));
    fs::path part = dest;
    part += ".part";
    // A complete file without a valid marker is checked again rather than downloaded again.
    if (size_of(dest) == file.bytes) {
      fs::rename(dest, part, ec);
      if (ec) return std::unexpected(InferError::io(ec));
    }

    expected_ = file.sha256;
    Hasher hasher;
    for (int k = 0; k < kDownloadAttempts; ++k) {
      auto attempt = one_attempt(file, part, hasher);
      if (attempt) break;
      if (!attempt.error().retry || k + 1 == kDownloadAttempts) return std::unexpected(attempt.error().error);
      if (options_.sleep) options_.sleep(std::chrono::seconds(2 * (k + 1)));
    }

    // Verification: the digest was computed as the bytes arrived, unless the file came otherwise.
    std::string digest;
    if (hasher.usable() && hasher.bytes() == file.bytes) {
      digest = hasher.finish();
    } else {
      auto hashed = sha256_file(part);
      if (!hashed) return std::unexpected(hashed.error());
      digest = std::move(*hashed);
    }
    if (digest != expected_) {
      fs::remove(part, ec);
      fs::remove(ok_marker_path(dest), ec);
      return std::unexpected(InferError::checksum(file.path, expected_, digest));
    }
    fs::rename(part, dest, ec);
    if (ec) return std::unexpected(InferError::io(ec));
    if (auto marked = write_marker(ok_marker_path(dest), digest); !marked) return marked;
    report(file, file.bytes);
    return {};
  }

  // Leaves a partial file of the catalogue's size, ready for verification, or fails.
  std::expected<void, Failure> one_attempt(const FileEntry& file, const fs::path& part, Hasher& hasher) {
    if (expected_.empty()) {
      auto answer = ask_hub(manager_, address(file), file.path, options_.stall_timeout);
      if (!answer) return std::unexpected(std::move(answer.error()));
      if (!answer->sha256) {
        return std::unexpected(Failure{InferError::checksum(file.path, std::string(kHubDigest), "none"), false});
      }
      expected_ = std::move(*answer->sha256);
      if (!commit_ && answer->commit) commit_ = std::move(answer->commit);
    }

    const std::uint64_t s = size_of(part).value_or(0);
    if (s == file.bytes) return {};
    if (s > file.bytes) {  // more than the file can hold: start again
      std::error_code ec;
      fs::remove(part, ec);
      if (ec) return std::unexpected(Failure{InferError::io(ec), true});
    }
    const std::uint64_t offset = size_of(part).value_or(0);
    return fetch(manager_, address(file), part, offset, file.bytes, file.path, options_, hasher,
                 [this, &file](std::uint64_t bytes) { report(file, bytes); });
  }

  const ModelManager& manager_;
  const CatalogEntry& entry_;
  const DownloadOptions& options_;
  const fs::path dir_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::string expected_;                // the digest the current file must have
  std::optional<std::string> commit_;   // the revision every file is fetched from, once known
};

}  // namespace

std::expected<void, InferError> download_model(const ModelManager& manager, std::string_view id,
                                               const DownloadOptions& options) {
  const CatalogEntry* entry = manager.entry(id);
  if (entry == nullptr) return std::unexpected(InferError::not_in_catalog(std::string(id)));
  if (!entry->published) {
    return std::unexpected(InferError::unsupported(fmt::format(
        "{} is not published yet: build it locally (see the entry notes) and register it with "
        "import_local",
        id)));
  }
  if (!model_id_is_safe(entry->id)) {
    return std::unexpected(InferError::bad_input(fmt::format("unsafe model id `{}`", entry->id)));
  }
  for (const FileEntry& file : entry->files) {
    if (!file_path_is_safe(file.path)) {
      return std::unexpected(InferError::bad_input(fmt::format("unsafe file path `{}`", file.path)));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + options.busy_wait;
  const auto lock = model_lock(manager.models_dir() / entry->id);
  // A download that lasts (a large model, a slow network) must not leave a second request hanging.
  std::unique_lock guard(*lock, std::defer_lock);
  if (!guard.try_lock_until(deadline)) {
    return std::unexpected(InferError::download(fmt::format("{} is already being downloaded", entry->id)));
  }
  // Another copy of the program may be downloading the model into the same directory.
  auto held = lock_across_processes(manager.models_dir() / entry->id, entry->id, deadline);
  if (!held) return std::unexpected(std::move(held.error()));
  return ModelDownload(manager, *entry, options).run();
}

}  // namespace tolm::infer
