#include "tolm/format/connect.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <sqlite3.h>
#include <zlib.h>

#include "file_descriptor.h"

namespace tolm::format {
namespace {

constexpr std::size_t header_probe_size = 100;
constexpr std::size_t gzip_input_buffer_size = 32768;
constexpr std::size_t inflate_output_step = 65536;
constexpr std::string_view sqlite_magic{"SQLite format 3\0", 16};
constexpr std::uint8_t wal_marker = 2;
constexpr std::size_t write_version_offset = 18;
constexpr std::size_t read_version_offset = 19;
constexpr std::uint64_t sqlite_length_ceiling = 2147483647;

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

// ---------------------------------------------------------------------------------------------------------
// Files

// Reads until `buffer` is full or the file ends; returns the number of bytes read.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FormatError::io(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Result<void> rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(FormatError::io(errno));
  return {};
}

// Reads the whole file from its start, failing with `TooLarge` beyond `max_bytes`.
Result<Bytes> read_whole_file(int fd, std::uint64_t max_bytes) {
  if (auto rewound = rewind(fd); !rewound) return std::unexpected(rewound.error());
  Bytes data;
  for (;;) {
    std::size_t old = data.size();
    data.resize(old + inflate_output_step);
    auto n = read_up_to(fd, std::span(data).subspan(old));
    if (!n) return std::unexpected(n.error());
    data.resize(old + *n);
    if (data.size() > max_bytes) return too_large("file in WAL mode is larger than {} bytes", max_bytes);
    if (*n == 0) return data;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Gzip

// Fills the buffer with the next input bytes; 0 at the end of the input.
using ByteSource = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

struct InflateEnd {
  void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

std::unexpected<FormatError> invalid_gzip(std::string_view reason) {
  return fail(FormatErrorKind::Io, fmt::format("invalid gzip data: {}", reason));
}

// Inflates a stream of one or more gzip members, concatenating their outputs and checking each member's
// CRC-32 and length trailer. Stops producing output at `max_bytes` + 1 bytes, so memory stays bounded.
Result<Bytes> inflate_gzip(const ByteSource& read, std::uint64_t max_bytes) {
  const std::uint64_t cap = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return invalid_gzip(stream.msg ? stream.msg : "zlib failed");
  std::unique_ptr<z_stream, InflateEnd> guard(&stream);

  Bytes input(gzip_input_buffer_size);
  Bytes output;
  bool input_done = false;
  bool inside_member = false;  // part of a member has been read and its end not yet reached
  while (output.size() < cap) {
    if (stream.avail_in == 0 && !input_done) {
      auto n = read(input);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        input_done = true;
      } else {
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(*n);
      }
    }
    if (stream.avail_in == 0 && input_done) {
      if (inside_member) return invalid_gzip("unexpected end of stream");
      break;
    }
    std::size_t old = output.size();
    auto room = static_cast<std::size_t>(std::min<std::uint64_t>(cap - old, inflate_output_step));
    output.resize(old + room);
    stream.next_out = output.data() + old;
    stream.avail_out = static_cast<uInt>(room);
    inside_member = true;
    int rc = inflate(&stream, Z_NO_FLUSH);
    output.resize(old + (room - stream.avail_out));
    if (rc == Z_STREAM_END) {
      // Whatever follows a member's trailer is the next member.
      inside_member = false;
      inflateReset(&stream);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return invalid_gzip(stream.msg ? stream.msg : zError(rc));
    }
  }
  if (output.size() > max_bytes) return too_large("gzip input expands beyond {} bytes", max_bytes);
  return output;
}

Result<Bytes> inflate_bytes(std::span<const std::uint8_t> data, std::uint64_t max_bytes) {
  std::size_t offset = 0;
  return inflate_gzip(
      [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        std::size_t n = std::min(buffer.size(), data.size() - offset);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer.begin());
        offset += n;
        return n;
      },
      max_bytes);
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

enum class FileKind : std::uint8_t { Plain, Gzip, Wal };

// What `connect_path` takes from the file: for gzip the inflated image, for WAL mode the whole file, for a
// plain file nothing (SQLite opens it by path). The file is closed when this returns.
struct FileContents {
  FileKind kind = FileKind::Plain;
  Bytes image;
};

Result<FileContents> read_document_file(const std::filesystem::path& path, const OpenLimits& limits) {
  if (path.native().find('\0') != std::string::npos) {
    return fail(FormatErrorKind::Io, "file name contained an unexpected NUL byte");
  }
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(FormatError::io(errno));
  Bytes header(header_probe_size, 0);
  auto read = read_up_to(file.get(), header);
  if (!read) return std::unexpected(read.error());
  header.resize(*read);

  if (has_gzip_magic(header)) {
    if (auto rewound = rewind(file.get()); !rewound) return std::unexpected(rewound.error());
    auto inflated = inflate_gzip([&](std::span<std::uint8_t> buffer) { return read_up_to(file.get(), buffer); },
                                 limits.max_inflated_bytes);
    if (!inflated) return std::unexpected(inflated.error());
    return FileContents{FileKind::Gzip, std::move(*inflated)};
  }
  if (!has_sqlite_header(header)) {
    return fail(FormatErrorKind::NotSqlite, fmt::format("{} does not start with the SQLite header", path.string()));
  }
  if (is_wal_mode(header)) {
    // Only the main file is read: a write-ahead log beside it, possibly another program's, is ignored.
    auto whole = read_whole_file(file.get(), limits.max_inflated_bytes);
    if (!whole) return std::unexpected(whole.error());
    return FileContents{FileKind::Wal, std::move(*whole)};
  }
  return FileContents{};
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
    auto inflated = inflate_bytes(data, max_inflated_bytes);
    if (!inflated) return std::unexpected(inflated.error());
    data = std::move(*inflated);
  }
  if (!has_sqlite_header(data)) return fail(FormatErrorKind::NotSqlite, "data does not start with the SQLite header");
  if (is_wal_mode(data)) {
    // SQLite cannot deserialise an image in WAL mode; as rollback-journal mode it reads the same pages.
    data[write_version_offset] = 1;
    data[read_version_offset] = 1;
  }
  auto connection = Connection::open_memory();
  if (!connection) return connection;
  if (auto loaded = connection->deserialize(data, /*read_only=*/true); !loaded) return std::unexpected(loaded.error());
  if (auto hardened = harden_connection(*connection, max_sqlite_length); !hardened) {
    return std::unexpected(hardened.error());
  }
  return connection;
}

Result<PathConnection> connect_path(const std::filesystem::path& path, const OpenLimits& limits) {
  auto contents = read_document_file(path, limits);
  if (!contents) return std::unexpected(contents.error());
  if (contents->kind == FileKind::Plain) {
    auto connection = Connection::open_read_only(path);
    if (!connection) return std::unexpected(connection.error());
    if (auto hardened = harden_connection(*connection, limits.max_sqlite_length); !hardened) {
      return std::unexpected(hardened.error());
    }
    return PathConnection{std::move(*connection), false, path};
  }
  auto connection = connect_bytes(std::move(contents->image), limits.max_sqlite_length, limits.max_inflated_bytes);
  if (!connection) return std::unexpected(connection.error());
  return PathConnection{std::move(*connection), contents->kind == FileKind::Gzip, path};
}

}  // namespace tolm::format
