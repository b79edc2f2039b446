#include "connect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>
#include <zlib.h>

#include "document_file_impl.h"
#include "tolm/format/document_file.h"

namespace tolm::format {
namespace {

constexpr std::size_t header_probe_size = 100;
constexpr std::size_t gzip_input_buffer_size = 32768;
// An image grows by its own size, but never by less than the first step nor by more than the last.
constexpr std::size_t image_first_step = 65536;
constexpr std::size_t image_last_step = 64u << 20;
// What inflating into a file holds in memory at a time.
constexpr std::size_t image_file_buffer_size = 1u << 20;
constexpr std::string_view sqlite_magic{"SQLite format 3\0", 16};
constexpr std::uint8_t wal_marker = 2;
constexpr std::size_t write_version_offset = 18;
constexpr std::size_t read_version_offset = 19;
constexpr std::uint64_t sqlite_length_ceiling = 2147483647;
// SQLite's lock bytes in the shared-memory file beside a database in WAL mode: those of the log's writer,
// checkpointer, recovery and readers, and after them the one that every connection having the database open in
// WAL mode holds for as long as it has it open.
constexpr off_t shared_memory_first_lock = 120;
constexpr off_t shared_memory_lock_count = 9;
constexpr std::string_view gzip_too_large = "gzip input expands beyond {} bytes";
constexpr std::string_view wal_too_large = "file in WAL mode is larger than {} bytes";

bool has_gzip_magic(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

bool has_sqlite_header(std::span<const std::uint8_t> data) {
  return data.size() >= header_probe_size &&
         std::memcmp(data.data(), sqlite_magic.data(), sqlite_magic.size()) == 0;
}

bool is_wal_mode(std::span<const std::uint8_t> header) {
  return header[write_version_offset] == wal_marker || header[read_version_offset] == wal_marker;
}

std::unexpected<FormatError> too_large(std::string_view what, std::uint64_t limit) {
  return fail(FormatErrorKind::TooLarge, fmt::format(fmt::runtime(what), limit));
}

std::unexpected<FormatError> not_sqlite_data() {
  return fail(FormatErrorKind::NotSqlite, "data does not start with the SQLite header");
}

std::unexpected<FormatError> out_of_memory() { return fail(FormatError::io(ENOMEM)); }

// ---------------------------------------------------------------------------------------------------------
// Byte sources

// A stream of bytes read piece by piece: a file, a buffer, or what inflating another source gives.
class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;
  // Fills the start of `buffer` with the next bytes and returns their count: 0 only at the end, or when
  // `buffer` is empty.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// Reads until `buffer` is full or the source ends; returns the number of bytes read.
Result<std::size_t> read_up_to(ByteSource& source, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = source.read(buffer.subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(DocumentFile& file) : file_(file) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return file_.read(buffer); }

 private:
  DocumentFile& file_;
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), data_.size());
    std::copy_n(data_.begin(), n, buffer.begin());
    data_ = data_.subspan(n);
    return n;
  }
  bool empty() const { return data_.empty(); }

 private:
  std::span<const std::uint8_t> data_;
};

// Gives back bytes already taken from a source, then the rest of that source.
class ReplaySource final : public ByteSource {
 public:
  ReplaySource(std::span<const std::uint8_t> taken, ByteSource& rest) : taken_(taken), rest_(rest) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (!taken_.empty()) return taken_.read(buffer);
    return rest_.read(buffer);
  }

 private:
  SpanSource taken_;
  ByteSource& rest_;
};

std::unexpected<FormatError> invalid_gzip(std::string_view reason) {
  return fail(FormatErrorKind::Io, fmt::format("invalid gzip data: {}", reason));
}

// The same for gzip data whose member began soundly: damage of the file's bytes, such as a download cut short.
std::unexpected<FormatError> damaged_gzip(std::string_view reason) {
  return fail(FormatError(FormatErrorKind::Io, fmt::format("invalid gzip data: {}", reason)).with_damaged_bytes());
}

// The inflated stream of one or more gzip members read from `input`, their outputs one after the other;
// each member's CRC-32 and length trailer is checked. Fails with `TooLarge` as soon as the output passes
// `max_bytes`, so a stream that expands without end costs no more than what its reader keeps. Input that ends
// inside a member, and compressed data that does not inflate once a member's header has read soundly, fail as
// damaged bytes (`FormatError::damaged`); a member header that does not read is no gzip data.
class Inflater final : public ByteSource {
 public:
  Inflater(ByteSource& input, std::uint64_t max_bytes)
      : input_(input), max_bytes_(max_bytes), buffer_(gzip_input_buffer_size) {}
  ~Inflater() override {
    if (started_) inflateEnd(&stream_);
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (!started_) {
      if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) return invalid_gzip(stream_.msg ? stream_.msg : "zlib failed");
      started_ = true;
      inflateGetHeader(&stream_, &header_);
    }
    const auto room = static_cast<uInt>(std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max()));
    if (room == 0) return 0;
    for (;;) {
      if (stream_.avail_in == 0 && !input_done_) {
        auto n = input_.read(buffer_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
          input_done_ = true;
        } else {
          stream_.next_in = buffer_.data();
          stream_.avail_in = static_cast<uInt>(*n);
        }
      }
      if (stream_.avail_in == 0 && input_done_) {
        if (inside_member_) return damaged_gzip("unexpected end of stream");
        return 0;
      }
      stream_.next_out = out.data();
      stream_.avail_out = room;
      inside_member_ = true;
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = room - stream_.avail_out;
      if (rc == Z_STREAM_END) {
        // Whatever follows a member's trailer is the next member.
        inside_member_ = false;
        inflateReset(&stream_);
        inflateGetHeader(&stream_, &header_);
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        const char* reason = stream_.msg ? stream_.msg : zError(rc);
        return rc == Z_DATA_ERROR && header_.done == 1 ? damaged_gzip(reason) : invalid_gzip(reason);
      }
      if (produced > 0) {
        total_ += produced;
        if (total_ > max_bytes_) return too_large(gzip_too_large, max_bytes_);
        return produced;
      }
    }
  }

 private:
  ByteSource& input_;
  std::uint64_t max_bytes_;
  std::uint64_t total_ = 0;
  Bytes buffer_;
  z_stream stream_{};
  gz_header header_{};  // the current member's header: `done` once it has read whole
  bool started_ = false;
  bool input_done_ = false;
  bool inside_member_ = false;  // part of a member has been read and its end not yet reached
};

// ---------------------------------------------------------------------------------------------------------
// Images

struct FreeMemory {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

// A database image being read into memory. It grows in place (realloc, which the C library serves for
// large blocks by remapping pages rather than copying them) by bounded steps, never beyond the cap its
// reader gives, and is handed to SQLite as it stands.
class Image {
 public:
  std::size_t size() const { return size_; }
  std::uint8_t* data() const { return data_.get(); }
  std::span<std::uint8_t> spare() const { return {data_.get() + size_, capacity_ - size_}; }
  void commit(std::size_t n) { size_ += n; }

  // Makes room for at least `wanted` bytes in all. False when the memory cannot be had.
  bool reserve(std::size_t wanted) {
    if (wanted <= capacity_) return true;
    void* grown = std::realloc(data_.get(), wanted);
    if (grown == nullptr) return false;
    (void)data_.release();
    data_.reset(static_cast<std::uint8_t*>(grown));
    capacity_ = wanted;
    return true;
  }

  // Makes room for at least one more byte by one step, the whole staying within `limit` bytes (which the
  // image must not have reached yet). False when the memory cannot be had.
  bool grow(std::uint64_t limit) {
    const std::size_t step = std::clamp(capacity_, image_first_step, image_last_step);
    const std::uint64_t room = limit - capacity_;
    return reserve(capacity_ + static_cast<std::size_t>(std::min<std::uint64_t>(step, room)));
  }

  bool append(std::span<const std::uint8_t> bytes) {
    if (!reserve(size_ + bytes.size())) return false;
    std::ranges::copy(bytes, spare().begin());
    commit(bytes.size());
    return true;
  }

  // The memory, cut to the image's size, for SQLite to read until its connection closes.
  std::shared_ptr<void> release() && {
    if (size_ < capacity_) {
      if (void* cut = std::realloc(data_.get(), size_)) {
        (void)data_.release();
        data_.reset(static_cast<std::uint8_t*>(cut));
        capacity_ = size_;
      }
    }
    return std::shared_ptr<void>(data_.release(), FreeMemory{});
  }

 private:
  std::unique_ptr<std::uint8_t, FreeMemory> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends the rest of `source` to `image`; beyond `max_bytes` in all fails with `TooLarge` (the text
// `too_large_text`) without taking more than `max_bytes` of memory.
Result<void> read_rest(ByteSource& source, Image& image, std::uint64_t max_bytes, std::string_view too_large_text) {
  if (image.size() > max_bytes) return too_large(too_large_text, max_bytes);
  for (;;) {
    if (image.size() == max_bytes) {
      // Full to the cap: one byte more makes the whole too large.
      std::uint8_t probe = 0;
      auto n = source.read({&probe, 1});
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      return too_large(too_large_text, max_bytes);
    }
    if (image.spare().empty() && !image.grow(max_bytes)) return out_of_memory();
    auto n = source.read(image.spare());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    image.commit(*n);
  }
}

// Reads the first 100 bytes of `source`, a stream of inflated bytes, and hands them and the rest of the stream
// to `take(head, rest)` as soon as they are out and start with the SQLite header. Without the header nothing
// more is read (`NotSqlite` "data does not start with the SQLite header"), unless they start with the gzip
// magic and `gzip_layers` allows one more layer, which is then inflated in turn.
template <class Take>
auto take_image(ByteSource& source, std::uint64_t max_bytes, int gzip_layers, const Take& take)
    -> decltype(take(std::span<std::uint8_t>(), source)) {
  std::array<std::uint8_t, header_probe_size> header{};
  auto read = read_up_to(source, header);
  if (!read) return std::unexpected(read.error());
  const std::span<std::uint8_t> head(header.data(), *read);
  if (gzip_layers > 0 && has_gzip_magic(head)) {
    ReplaySource replay(head, source);
    Inflater inner(replay, max_bytes);
    return take_image(inner, max_bytes, gzip_layers - 1, take);
  }
  if (!has_sqlite_header(head)) return not_sqlite_data();
  return take(head, source);
}

// The whole of `source`, a stream of inflated bytes, as a database image (see `take_image`).
Result<Image> read_image(ByteSource& source, std::uint64_t max_bytes, int gzip_layers) {
  return take_image(source, max_bytes, gzip_layers,
                    [&](std::span<std::uint8_t> head, ByteSource& rest) -> Result<Image> {
    Image image;
    if (!image.append(head)) return out_of_memory();
    if (auto read = read_rest(rest, image, max_bytes, gzip_too_large); !read) return std::unexpected(read.error());
    return image;
  });
}

Result<void> db_config(sqlite3* db, int option, int value) {
  int applied = 0;
  int rc = sqlite3_db_config(db, option, value, &applied);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  return {};
}

Result<void> set_limit(sqlite3* db, int limit, int value) {
  if (sqlite3_limit(db, limit, value) < 0) return std::unexpected(sqlite_error(db, SQLITE_MISUSE));
  return {};
}

// Writes all of `bytes` at `offset` of the file `fd`, repeating writes the system interrupts.
Result<void> write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FormatError::io(errno));
    }
    if (n == 0) return fail(FormatError::io(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// As `read_image`, but the image goes to the file `fd` (from its start) through one bounded buffer instead of
// memory; a WAL-mode header is written in rollback-journal mode. Answers the image's size.
Result<std::uint64_t> write_image(ByteSource& source, int fd, std::uint64_t max_bytes, int gzip_layers) {
  return take_image(source, max_bytes, gzip_layers,
                    [&](std::span<std::uint8_t> head, ByteSource& rest) -> Result<std::uint64_t> {
    if (is_wal_mode(head)) {
      // SQLite reads a WAL-mode file only beside its log; as rollback-journal mode it reads the same pages.
      head[write_version_offset] = 1;
      head[read_version_offset] = 1;
    }
    if (auto written = write_at(fd, head, 0); !written) return std::unexpected(written.error());
    std::uint64_t size = head.size();
    Bytes buffer(image_file_buffer_size);
    for (;;) {
      auto n = read_up_to(rest, buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return size;
      if (*n > max_bytes - std::min(size, max_bytes)) return too_large(gzip_too_large, max_bytes);
      if (auto written = write_at(fd, std::span(buffer).first(*n), size); !written) {
        return std::unexpected(written.error());
      }
      size += *n;
    }
  });
}

// What `connect_path` takes from the file: for gzip the inflated image, for WAL mode the whole file, for a
// plain file nothing (SQLite opens it by path). The file is closed when this returns.
struct FileContents {
  bool gzip_wrapped = false;
  std::optional<Image> image;
  // The file the image was read from, once read (`DocumentFile::identity`).
  std::optional<FileIdentity> file;
};

// A document file opened for reading, with its first bytes (up to 100) already read.
struct OpenedFile {
  DocumentFile file;
  std::array<std::uint8_t, header_probe_size> header{};
  std::size_t header_size = 0;
  std::span<const std::uint8_t> head() const { return {header.data(), header_size}; }
};

// Opens `path` for reading through SQLite's own file layer, which never lets the system drop the locks other
// connections of the process hold on the file (document_file.h), and reads its first bytes; refuses what is
// not a regular file once links are followed, without blocking.
Result<OpenedFile> open_document_file(const std::filesystem::path& path) {
  auto file = DocumentFile::open(path);
  if (!file) return std::unexpected(file.error());
  OpenedFile opened{std::move(*file)};
  FileSource source(opened.file);
  auto read = read_up_to(source, opened.header);
  if (!read) return std::unexpected(read.error());
  opened.header_size = *read;
  return opened;
}

// The main file of a database in WAL mode, and the write-ahead log and shared-memory file beside it where SQLite
// looks for them (beside the file a link leads to).
struct WalFiles {
  std::filesystem::path main;
  std::filesystem::path log;
  std::filesystem::path shared_memory;
};

WalFiles wal_files(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path main = std::filesystem::canonical(path, error);
  if (error) main = path;
  std::filesystem::path log = main;
  log += "-wal";
  std::filesystem::path shared_memory = main;
  shared_memory += "-shm";
  return {std::move(main), std::move(log), std::move(shared_memory)};
}

// Whether a descriptor of this process is open on the file of `device` and `inode`, among those that
// /proc/self/fd lists. True when that cannot be told.
bool open_in_this_process(dev_t device, ino_t inode) {
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) return true;
  bool found = false;
  while (const dirent* entry = ::readdir(descriptors)) {
    struct stat status {};
    if (entry->d_name[0] != '.' && ::fstatat(::dirfd(descriptors), entry->d_name, &status, 0) == 0 &&
        status.st_dev == device && status.st_ino == inode) {
      found = true;
      break;
    }
  }
  ::closedir(descriptors);
  return found;
}

// Whether a program has the database in WAL mode whose shared-memory file is at `path` open: each connection of
// SQLite's that has it open holds one of SQLite's locks on that file (the last of them until it closes it), and
// the system keeps no lock of a process that ended. The system is asked (F_GETLK, which takes no lock) through a
// descriptor opened for the question; as closing it drops every lock this process holds on that file, the file
// is not opened while a descriptor of this process is open on it (one of this process's connections may have
// the database open in WAL mode: that counts as a program having it open). True whenever it cannot be told.
// No shared-memory file: no program has the database open, as SQLite's connections create it as they open it
// (one that keeps the log's index in its own memory holds the database file locked, which the caller has found
// it is not).
bool held_by_a_program(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno != ENOENT;
  if (!S_ISREG(status.st_mode) || open_in_this_process(status.st_dev, status.st_ino)) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  struct stat opened {};
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = shared_memory_first_lock;
  probe.l_len = shared_memory_lock_count;
  const bool held = ::fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
                    ::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

Result<std::pair<std::optional<FileIdentity>, std::optional<FileIdentity>>> stamps_of(const WalFiles& files) {
  auto main = look_at_file(files.main);
  if (!main) return std::unexpected(main.error());
  auto log = look_at_file(files.log);
  if (!log) return std::unexpected(log.error());
  return std::pair{*main, *log};
}

// Whether the file holds `image`'s bytes, no more and no fewer, read again from its start.
Result<bool> holds_the_same_bytes(const DocumentFile& file, std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(image_first_step, std::max<std::size_t>(image.size(), 1)));
  std::uint64_t offset = 0;
  for (;;) {
    auto n = file.read_at(offset, buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return offset == image.size();
    if (offset + *n > image.size() || !std::ranges::equal(std::span(buffer).first(*n), image.subspan(offset, *n))) {
      return false;
    }
    offset += *n;
  }
}

// The whole of a file in WAL mode, read as one state of its main file. Only the main file is read, never the
// log; but the copy is refused, as SQLite's busy, whenever what it would hold may not be a state the file
// ever had, or its state without committed changes still in the log:
// - while another program holds the file to write it in rollback-journal mode (SQLite's shared lock, taken
//   here as SQLite's readers take it, is refused): "database is locked";
// - while the log beside the file holds anything: changes committed there are not in the file yet, and they
//   may be copied into it at any moment, also while it is read (SQLITE_BUSY). When no program has the file open
//   any more, no program will copy them: the log was left by a write cut short (its writer killed, or closed while
//   another program read the file), which only a program that may write the file folds into it; refused as a
//   hot journal is (SQLITE_READONLY_RECOVERY);
// - when the file or its log changed while the file was read: a log that appeared, grew or was emptied,
//   anything written to the file, or a second reading of the file that does not give the same bytes
//   (SQLITE_BUSY_SNAPSHOT). Timestamps move in steps of the system's clock tick, within which another
//   program may commit, copy its log into the file and empty the log: the second reading tells such a write
//   apart from the file's own state, which a copy taken in the middle of it would not be.
// The shared lock held throughout keeps the last connection of another program from folding its log into the
// file and removing the log unseen.
Result<Image> read_wal_mode_file(const std::filesystem::path& path, OpenedFile& opened, const OpenLimits& limits) {
  if (auto locked = lock_file_shared(opened.file); !locked) return std::unexpected(locked.error());
  const WalFiles files = wal_files(path);
  auto before = stamps_of(files);
  if (!before) return std::unexpected(before.error());
  const auto& [main_before, log_before] = *before;
  if (log_before && log_before->size > 0) {
    // What stands where the log's shared memory goes, when it is no file, says why no program has the file open
    // to fold the log in: none can, while it stands there.
    if (auto place = place_beside_error(files.shared_memory.c_str(), "shared memory")) return fail(std::move(*place));
    if (!held_by_a_program(files.shared_memory)) {
      return fail(FormatError::sqlite(SQLITE_READONLY_RECOVERY,
                                      "the write-ahead log beside the file holds changes left by a program that "
                                      "no longer has it open"));
    }
    return fail(FormatError::sqlite(SQLITE_BUSY, "the write-ahead log beside the file holds changes not in it yet"));
  }
  auto size = opened.file.size();
  if (!size) return std::unexpected(size.error());
  if (*size > limits.max_inflated_bytes) return too_large(wal_too_large, limits.max_inflated_bytes);
  Image image;
  if (!image.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(*size, header_probe_size)))) {
    return out_of_memory();
  }
  // From the start again, under the lock: the first bytes were read before it was taken.
  for (;;) {
    if (image.size() == limits.max_inflated_bytes) {
      std::uint8_t probe = 0;
      auto n = opened.file.read_at(image.size(), {&probe, 1});
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      return too_large(wal_too_large, limits.max_inflated_bytes);
    }
    if (image.spare().empty() && !image.grow(limits.max_inflated_bytes)) return out_of_memory();
    auto n = opened.file.read_at(image.size(), image.spare());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    image.commit(*n);
  }
  auto same = holds_the_same_bytes(opened.file, {image.data(), image.size()});
  if (!same) return std::unexpected(same.error());
  auto after = stamps_of(files);
  if (!after) return std::unexpected(after.error());
  if (!*same || *after != *before || !has_sqlite_header({image.data(), image.size()})) {
    return fail(FormatError::sqlite(SQLITE_BUSY_SNAPSHOT, "the file changed while it was read"));
  }
  unlock_file(opened.file);
  return image;
}

// What `read_document_file` answers, of the file at `path` already opened.
Result<FileContents> read_opened_file(const std::filesystem::path& path, OpenedFile& opened, const OpenLimits& limits) {
  FileSource source(opened.file);
  const std::span<const std::uint8_t> head = opened.head();

  if (has_gzip_magic(head)) {
    // The file inflates once here; output that is itself gzip inflates once more.
    ReplaySource replay(head, source);
    Inflater inflater(replay, limits.max_inflated_bytes);
    auto image = read_image(inflater, limits.max_inflated_bytes, 1);
    if (!image) return std::unexpected(image.error());
    return FileContents{true, std::move(*image), opened.file.identity()};
  }
  if (!has_sqlite_header(head)) {
    FormatError error(FormatErrorKind::NotSqlite, fmt::format("{} does not start with the SQLite header", path.string()));
    if (head.empty()) error = std::move(error).with_file_kind(FileKind::Empty);
    return fail(std::move(error));
  }
  if (is_wal_mode(head)) {
    // A directory where the log goes would read as a log that holds changes: no program could ever fold it in.
    if (auto place = place_beside_error(wal_files(path).log.c_str(), "write-ahead log")) return fail(std::move(*place));
    auto image = read_wal_mode_file(path, opened, limits);
    if (!image) return std::unexpected(image.error());
    return FileContents{false, std::move(*image), opened.file.identity()};
  }
  return FileContents{};
}

Result<FileContents> read_document_file(const std::filesystem::path& path, const OpenLimits& limits) {
  auto opened = open_document_file(path);
  if (!opened) return std::unexpected(opened.error());
  return read_opened_file(path, *opened, limits);
}

// A hardened connection on the database image `image` (`size` bytes, kept alive by `owner`), which SQLite
// reads in place; a WAL-mode header is switched to rollback-journal mode first.
Result<Connection> connect_image(std::shared_ptr<void> owner, std::uint8_t* image, std::size_t size,
                                 std::uint64_t max_sqlite_length) {
  if (is_wal_mode({image, size})) {
    // SQLite cannot deserialise an image in WAL mode; as rollback-journal mode it reads the same pages.
    image[write_version_offset] = 1;
    image[read_version_offset] = 1;
  }
  auto connection = Connection::open_memory();
  if (!connection) return connection;
  if (auto loaded = connection->deserialize_read_only(std::move(owner), image, size); !loaded) {
    return std::unexpected(loaded.error());
  }
  if (auto hardened = harden_connection(*connection, max_sqlite_length); !hardened) {
    return std::unexpected(hardened.error());
  }
  return connection;
}

Result<Connection> connect_image(Image image, std::uint64_t max_sqlite_length) {
  const std::size_t size = image.size();
  std::shared_ptr<void> owner = std::move(image).release();
  auto* data = static_cast<std::uint8_t*>(owner.get());
  return connect_image(std::move(owner), data, size, max_sqlite_length);
}

}  // namespace

Result<void> harden_connection(Connection& connection, std::uint64_t max_sqlite_length) {
  sqlite3* db = connection.handle();
  for (auto [option, value] : {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                               std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}, std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}}) {
    if (auto set = db_config(db, option, value); !set) return set;
  }
  // Loading extensions is off in this build unless enabled; the call only makes sure of it.
  (void)db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
  auto length = static_cast<int>(std::min(max_sqlite_length, sqlite_length_ceiling));
  if (auto set = set_limit(db, SQLITE_LIMIT_LENGTH, length); !set) return set;
  if (auto set = set_limit(db, SQLITE_LIMIT_ATTACHED, 0); !set) return set;
  return connection.exec(
      "PRAGMA trusted_schema = OFF; PRAGMA mmap_size = 0; PRAGMA cell_size_check = ON; PRAGMA query_only = 1;");
}

Result<Connection> connect_bytes(Bytes data, std::uint64_t max_sqlite_length, std::uint64_t max_inflated_bytes) {
  if (has_gzip_magic(data)) {
    std::optional<Image> image;
    {
      SpanSource input(data);
      Inflater inflater(input, max_inflated_bytes);
      auto inflated = read_image(inflater, max_inflated_bytes, 0);
      if (!inflated) return std::unexpected(inflated.error());
      image = std::move(*inflated);
    }
    Bytes().swap(data);  // the compressed bytes are no longer needed
    return connect_image(std::move(*image), max_sqlite_length);
  }
  if (!has_sqlite_header(data)) return not_sqlite_data();
  // The connection keeps the buffer itself: no copy of the image is made.
  auto owner = std::make_shared<Bytes>(std::move(data));
  std::uint8_t* image = owner->data();
  const std::size_t size = owner->size();
  return connect_image(std::move(owner), image, size, max_sqlite_length);
}

namespace {

// Refuses the database file that `connection` opened by its name, before SQLite reads it, when what stands
// where SQLite keeps its journal (beside the file links lead to, under SQLite's own name for it) is no regular
// file, or a link to one (`place_beside_error`): SQLite fails to read a directory there, as a failure of the
// disk, and takes what it cannot open (a named pipe, which its layer refuses rather than wait on, or any link,
// which it does not follow) for a journal left by a write cut short. Nothing there, a regular file (a journal,
// hot or not, is SQLite's to judge) or a link to one pass.
Result<void> check_journal_place(const Connection& connection) {
  const char* journal = sqlite3_filename_journal(sqlite3_db_filename(connection.handle(), "main"));
  if (journal == nullptr || *journal == '\0') return {};
  if (auto place = place_beside_error(journal, "journal")) return fail(std::move(*place));
  return {};
}

// SQLite's read-only connection on `path` when it is a plain database (a regular file that starts with the
// SQLite header, in rollback-journal mode), its header read through the connection's own file: the file is
// opened once, not once to be looked at and again to be read (each opening of a file SQLite's layer may lock
// walks the files the process has open, which a search of a large library keeps open). None for any other
// file, or when the connection or its read fails: `read_document_file` then looks at it and says what it is.
std::optional<Connection> connect_plain_database(const std::filesystem::path& path) {
  // Looked at before it is opened, as `DocumentFile::open` does: opening a pipe would wait for its writer.
  struct stat status {};
  if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  auto connection = Connection::open_read_only(path);
  if (!connection) return std::nullopt;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return std::nullopt;
  }
  std::array<std::uint8_t, header_probe_size> header{};
  if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK) return std::nullopt;
  if (has_gzip_magic(header) || !has_sqlite_header(header) || is_wal_mode(header)) return std::nullopt;
  return std::move(*connection);
}

// The identity of the file a connection opened by path has open (see `open_file_identity`); none for one
// that holds an image in memory.
std::optional<FileIdentity> connection_file_identity(Connection& connection) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
    return std::nullopt;
  }
  return open_file_identity(file, sqlite3_db_filename(connection.handle(), "main"));
}

// The connection `connect_path` makes of the file at `path`, of what reading it gave.
Result<PathConnection> connect_contents(const std::filesystem::path& path, Result<FileContents> contents,
                                        const OpenLimits& limits) {
  if (!contents) return std::unexpected(contents.error());
  if (!contents->image) {
    auto connection = Connection::open_read_only(path);
    if (!connection) return std::unexpected(connection.error());
    if (auto place = check_journal_place(*connection); !place) return std::unexpected(place.error());
    if (auto hardened = harden_connection(*connection, limits.max_sqlite_length); !hardened) {
      return std::unexpected(hardened.error());
    }
    auto file = connection_file_identity(*connection);
    return PathConnection{std::move(*connection), false, path, file};
  }
  auto connection = connect_image(std::move(*contents->image), limits.max_sqlite_length);
  if (!connection) return std::unexpected(connection.error());
  return PathConnection{std::move(*connection), contents->gzip_wrapped, path, contents->file};
}

// `connect_plain_database` hardened.
Result<std::optional<PathConnection>> connect_plain_path(const std::filesystem::path& path, const OpenLimits& limits) {
  auto plain = connect_plain_database(path);
  if (!plain) return std::nullopt;
  if (auto place = check_journal_place(*plain); !place) return std::unexpected(place.error());
  if (auto hardened = harden_connection(*plain, limits.max_sqlite_length); !hardened) {
    return std::unexpected(hardened.error());
  }
  auto file = connection_file_identity(*plain);
  return PathConnection{std::move(*plain), false, path, file};
}

}  // namespace

Result<PathConnection> connect_path(const std::filesystem::path& path, const OpenLimits& limits) {
  auto plain = connect_plain_path(path, limits);
  if (!plain) return std::unexpected(plain.error());
  if (*plain) return std::move(**plain);
  return connect_contents(path, read_document_file(path, limits), limits);
}

Result<std::optional<PathConnection>> connect_path_unless_gzip(const std::filesystem::path& path,
                                                               const OpenLimits& limits) {
  auto plain = connect_plain_path(path, limits);
  if (!plain || *plain) return plain;
  auto opened = open_document_file(path);
  if (!opened) return std::unexpected(opened.error());
  if (has_gzip_magic(opened->head())) return std::nullopt;
  return connect_contents(path, read_opened_file(path, *opened, limits), limits);
}

Result<InflatedSource> inflate_path(const std::filesystem::path& path, int image, const OpenLimits& limits) {
  auto opened = open_document_file(path);
  if (!opened) return std::unexpected(opened.error());
  const std::span<const std::uint8_t> head = opened->head();
  if (!has_gzip_magic(head)) return InflatedSource{};
  FileSource source(opened->file);
  ReplaySource replay(head, source);
  Inflater inflater(replay, limits.max_inflated_bytes);
  // A file written before (a failed attempt) is emptied first, so that the image ends where its bytes end.
  if (::ftruncate(image, 0) != 0) return fail(FormatError::io(errno));
  auto written = write_image(inflater, image, limits.max_inflated_bytes, 1);
  if (!written) return std::unexpected(written.error());
  return InflatedSource{true, opened->file.identity()};
}

Result<PathConnection> connect_inflated(const std::filesystem::path& path, const std::filesystem::path& image,
                                        const OpenLimits& limits) {
  auto connection = Connection::open_read_only(image);
  if (!connection) return std::unexpected(connection.error());
  if (auto hardened = harden_connection(*connection, limits.max_sqlite_length); !hardened) {
    return std::unexpected(hardened.error());
  }
  // The image is the program's own file: which document file it was made of, its maker knows.
  return PathConnection{std::move(*connection), true, path, std::nullopt};
}

}  // namespace tolm::format
