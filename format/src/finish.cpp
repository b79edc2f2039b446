#include "tolm/format/finish.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "file_descriptor.h"
#include "tolm/format/dump.h"
#include "tolm/format/schema.h"
#include "tolm/format/signature.h"
#include "writer_impl.h"

namespace tolm::format {
namespace {

Result<std::int64_t> count(const Connection& connection, std::string_view sql) {
  auto value = connection.query_value(sql);
  if (!value) return std::unexpected(value.error());
  const auto* number = std::get_if<std::int64_t>(&*value);
  return number == nullptr ? 0 : *number;
}

std::optional<std::string> document_id(const Connection& connection) {
  auto value = connection.query_value("SELECT id FROM documents LIMIT 1");
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*value);
  if (text == nullptr) return std::nullopt;
  return *text;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FormatError::io(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> write_and_flush(int fd, std::span<const std::uint8_t> bytes, std::optional<mode_t> mode) {
  if (mode && ::fchmod(fd, *mode) != 0) return std::unexpected(FormatError::io(errno));
  if (auto written = write_all(fd, bytes); !written) return written;
  if (::fsync(fd) != 0) return std::unexpected(FormatError::io(errno));
  return {};
}

// Creates `path` anew, without following a symbolic link, writes `bytes` and flushes them to stable
// storage; on failure the file made here is removed. A leftover file of an earlier save is removed first
// rather than truncated, so that no other name linked to it changes. `mode`, when given, replaces the mode
// that the umask gave the new file.
Result<void> write_flushed(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           std::optional<mode_t> mode) {
  ::unlink(path.c_str());
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(FormatError::io(errno));
  Result<void> done = write_and_flush(file.get(), bytes, mode);
  if (int error = file.close(); done && error != 0) done = std::unexpected(FormatError::io(error));
  if (!done) ::unlink(path.c_str());
  return done;
}

// Flushes the directory, so that a rename in it survives a crash; the error number of a failure, else 0.
int flush_directory(const std::filesystem::path& directory) {
  FileDescriptor dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  // Some file systems cannot flush a directory; the rename itself is then all they offer.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

// The content hash of the finished content: the database as it stands, re-opened from its bytes (or from its
// file, for a writer made on one) and dumped.
Result<std::string> content_hash(const Writer::Impl& impl) {
  Result<Reader> reader = std::unexpected(FormatError{FormatErrorKind::Sqlite, ""});
  if (impl.file) {
    reader = open_path(*impl.file, lenient_open_limits());
  } else {
    auto image = serialize_database(impl.connection);
    if (!image) return std::unexpected(image.error());
    reader = open_bytes(std::move(*image), lenient_open_limits());
  }
  if (!reader) return std::unexpected(reader.error());
  auto dump = read_dump(*reader);
  if (!dump) return std::unexpected(dump.error());
  return compute_content_sha256(std::move(*dump));
}

Result<void> seal_content(Writer& writer, const Seal& seal) {
  MetaMap& meta = writer.meta();
  for (std::string_view key : content_seal_meta_keys) meta.erase(std::string(key));
  if (const SigningKey* key = seal.key()) meta["signer"] = signer_text(key->public_key());
  if (auto written = finalize_meta(writer); !written) return written;
  auto hash = content_hash(writer.impl());
  if (!hash) return std::unexpected(hash.error());
  if (const SigningKey* key = seal.key()) meta["signature"] = sign_content(*key, *hash);
  meta["content_sha256"] = std::move(*hash);
  return finalize_meta(writer);
}

}  // namespace

Result<void> finalize_meta(Writer& writer) {
  const Connection& connection = writer.impl().connection;
  MetaMap& meta = writer.meta();
  const std::optional<std::string> id = document_id(connection);
  meta.try_emplace("tolm_version", tolm_version_text);
  if (!meta.contains("profile")) {
    auto vectors = count(connection, "SELECT count(*) FROM vectors");
    if (!vectors) return std::unexpected(vectors.error());
    auto media = count(connection,
                       "SELECT count(*) FROM units WHERE json_valid(anchor) AND json_extract(anchor, '$.type') = 'time'");
    if (!media) return std::unexpected(media.error());
    std::string profile = "core";
    if (*vectors > 0) profile += " semantic";
    if (*media > 0) profile += " media";
    meta.emplace("profile", std::move(profile));
  }
  if (!meta.contains("created")) meta.emplace("created", utc_timestamp());
  meta.try_emplace("generator", tolm_generator_text);
  if (id) meta.try_emplace("document_id", *id);

  if (auto cleared = run_once(connection, "DELETE FROM tolm_meta"); !cleared) return cleared;
  for (const auto& [key, value] : meta) {
    const SqlValue values[] = {key, value};
    if (auto inserted = run_cached(writer.impl(), "INSERT INTO tolm_meta (key, value) VALUES (?1, ?2)", values);
        !inserted) {
      return inserted;
    }
  }
  return {};
}

namespace {

// Every step of finishing but the serialisation: the database then holds the finished document.
Result<void> finish_database(Writer& writer) {
  const Connection& connection = writer.impl().connection;
  // VACUUM cannot run inside a transaction, and the image must hold every row.
  if (auto committed = commit_open_batch(connection); !committed) return std::unexpected(committed.error());
  if (auto meta = finalize_meta(writer); !meta) return std::unexpected(meta.error());
  if (auto rebuilt = connection.exec("INSERT INTO fragments_fts(fragments_fts) VALUES('rebuild')"); !rebuilt) {
    return std::unexpected(rebuilt.error());
  }
  auto trigram_tables = count(connection, "SELECT count(*) FROM sqlite_master WHERE name = 'fragments_fts_trigram'");
  if (!trigram_tables) return std::unexpected(trigram_tables.error());
  if (writer.trigram()) {
    if (*trigram_tables == 0) {
      if (auto created = connection.exec(trigram_table_sql); !created) return std::unexpected(created.error());
    }
    if (auto rebuilt = rebuild_trigram(connection); !rebuilt) return std::unexpected(rebuilt.error());
  } else if (*trigram_tables > 0) {
    if (auto dropped = connection.exec("DROP TABLE fragments_fts_trigram"); !dropped) {
      return std::unexpected(dropped.error());
    }
  }

  if (std::optional<Seal> seal = std::exchange(writer.seal(), std::nullopt)) {
    if (auto sealed = seal_content(writer, *seal); !sealed) return std::unexpected(sealed.error());
    writer.seal() = std::move(seal);
  }
  return connection.exec("VACUUM");
}

}  // namespace

Result<Bytes> finish(Writer& writer) {
  if (auto finished = finish_database(writer); !finished) return std::unexpected(finished.error());
  return serialize_database(writer.impl().connection);
}

Result<void> finish_in_file(Writer& writer) {
  if (!writer.impl().file) return fail(FormatErrorKind::Sqlite, "the writer's database is not a file");
  return finish_database(writer);
}

std::filesystem::path temporary_save_path(const std::filesystem::path& target) {
  const std::string& text = target.native();
  const std::size_t slash = text.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(text).substr(start);
  if (name.empty() || name == "..") return target;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return text + ".tolm.tmp";
  return text.substr(0, start + dot) + ".tolm.tmp";
}

Result<SaveOutcome> save_to_path(Writer& writer, const std::filesystem::path& target) {
  auto bytes = finish(writer);
  if (!bytes) return std::unexpected(bytes.error());
  // The system calls would stop at a NUL byte and act on another name.
  if (target.native().find('\0') != std::string::npos) {
    return fail(FormatErrorKind::Io, "file name contained an unexpected NUL byte");
  }
  const std::filesystem::path temporary = temporary_save_path(target);
  // The new file keeps the permissions of the one it replaces (a private document stays private).
  std::optional<mode_t> mode;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  if (auto written = write_flushed(temporary, *bytes, mode); !written) return std::unexpected(written.error());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(FormatError::io(errno));
  // The new file is in place: from here on the save has succeeded, whatever the flush says.
  SaveOutcome outcome;
  if (const int error = flush_directory(target.parent_path()); error != 0) {
    outcome.warning = "the file is saved, but its folder could not be flushed to stable storage: " + os_error_text(error);
  }
  return outcome;
}

Result<void> rebuild_trigram(const Connection& connection) {
  return connection.exec("INSERT INTO fragments_fts_trigram(fragments_fts_trigram) VALUES('rebuild')");
}

Result<Bytes> serialize_database(const Connection& connection) {
  sqlite3_int64 size = 0;
  // An in-memory database lends its own image; only when it cannot does SQLite make a copy.
  const unsigned char* lent = sqlite3_serialize(connection.handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
  Bytes bytes;
  if (lent != nullptr) {
    bytes.assign(lent, lent + size);
  } else {
    auto copy = connection.serialize();
    if (!copy) return std::unexpected(copy.error());
    bytes = std::move(*copy);
  }
  if (bytes.size() > 19) {
    bytes[18] = 1;
    bytes[19] = 1;
  }
  return bytes;
}

}  // namespace tolm::format
