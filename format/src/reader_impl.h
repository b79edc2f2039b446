#pragma once
// The state behind a `Reader` and the steps of recognising a connection, shared by the library's sources
// (not installed).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite.h"
#include "table.h"
#include "tolm/format/reader.h"
#include "tolm/format/search.h"
#include "tolm/format/space.h"

namespace tolm::format {

struct Reader::Impl {
  Impl(Connection connection, Dialect dialect, std::shared_ptr<const SchemaInfo> schema) :
      connection(std::move(connection)), dialect(dialect), schema(std::move(schema)) {}

  Connection connection;
  Dialect dialect;
  // Shared by the Readers of files of one schema text and header (`SchemaLesson`): never null.
  std::shared_ptr<const SchemaInfo> schema;
  std::string version;
  std::optional<std::filesystem::path> source_path;
  std::optional<FileIdentity> file_identity;
  bool gzip_wrapped = false;
  // Shared by every Reader of the same schema text (`SchemaLesson`): never null once the Reader is built.
  std::shared_ptr<const ColumnMap> column_map;
  std::uint64_t vector_cache_bytes = 0;
  // Stored vectors kept between searches; replaced by one of the limits' budget when the Reader is opened.
  VectorCache vector_cache{0};

  // The spaces `search_spaces` answers (space.cpp), once read.
  std::optional<std::vector<Space>> search_spaces;

  // The table layer's own (table.h), which it reaches through reader_parts.h.
  TableState table_state;
  // The statement `read_blob_range` finds a blob's row with (blob.cpp): prepared on first use; null when the
  // file's blobs table cannot be read that way, so that every read takes the whole-blob path.
  std::once_flag blob_lookup_once;
  std::optional<Statement> blob_lookup;
  // The searches' statements, prepared on first use and kept for the next search (`kept_statement`): at most
  // `kept_statements_max`, by their SQL text; never dropped while the Reader lives, so a kept statement in
  // use stays valid. Declared after the connection, so they are finalized first.
  std::map<std::string, Statement, std::less<>> kept_statements;
  // "BEGIN" and "COMMIT", prepared on first use by `ReadTransaction`.
  std::optional<Statement> begin_statement;
  std::optional<Statement> commit_statement;
};

// How many statements a Reader keeps for its searches; past it, statements are prepared for one use.
inline constexpr std::size_t kept_statements_max = 16;

// A statement in use by one search: a kept one, reset (bindings cleared) when this goes, so that no read
// transaction outlives the search that stepped it; or, past the Reader's room, one of its own.
class KeptStatement {
 public:
  explicit KeptStatement(Statement& kept) : statement_(&kept) {}
  explicit KeptStatement(Statement&& own) : own_(std::move(own)), statement_(&*own_) {}
  KeptStatement(KeptStatement&& other) noexcept
      : own_(std::move(other.own_)), statement_(own_ ? &*own_ : std::exchange(other.statement_, nullptr)) {}
  KeptStatement(const KeptStatement&) = delete;
  KeptStatement& operator=(const KeptStatement&) = delete;
  KeptStatement& operator=(KeptStatement&&) = delete;
  ~KeptStatement();

  Statement& operator*() const { return *statement_; }
  Statement* operator->() const { return statement_; }

 private:
  std::optional<Statement> own_;
  Statement* statement_;
};

// One read transaction around the statements of a search: begun when the Reader's connection is in none,
// ended (committed, else rolled back) when this goes, so that none outlives the search. Otherwise every
// statement, and every one of the small statements SQLite runs inside a full-text query (one per row it
// ranks, for the row's size), ends a transaction of its own: the file's lock and header taken again, and a
// mutex shared by every connection of the process taken at each end, on which searches of several documents
// at once queue. A transaction that cannot begin costs only that; inside one, this does nothing.
class ReadTransaction {
 public:
  explicit ReadTransaction(const Reader& reader);
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  Reader::Impl* began_ = nullptr;  // the Reader whose transaction this began; null when it began none
};

// The statement of `sql` (whose text must come from the library, never from the file or a caller), prepared
// on the Reader's connection once and kept for the Reader's later searches. One search at a time uses it, as
// the Reader itself; a search never holds two of the same text. Fails as `Connection::prepare`.
Result<KeptStatement> kept_statement(const Reader& reader, std::string_view sql);

// Recognises a hardened connection: `inspect_schema` (a failure becomes `NotSqlite` with SQLite's message,
// except a failure of the system to read the file, `FormatError::os_errno`, which stays as it came),
// `detect_dialect` (`Foreign` is refused), `unsafe_objects` (`UnsafeSchema`, texts joined by ", "),
// `discover_columns`, `check_version`, and for generation 5 unless `limits.skip_extension_check`, the
// required extensions in name order against `limits.known_extensions` (exact comparison; unreadable
// extensions count as none). The first failure is returned and the connection dropped.
Result<Reader> open_connection(Connection connection, bool gzip_wrapped,
                               std::optional<std::filesystem::path> source_path, const OpenLimits& limits);

// What recognising a file taught of its schema: the schema itself, with the tables SQLite holds as virtual,
// and the column map. The same schema text always parses alike, and the documents of a library, made by one
// program, mostly share theirs byte for byte; so what one file taught serves the next file of the same text
// (see `inspect_schema`), and a file of any other text is asked. The files of one text share one `SchemaInfo`
// as long as their header integers are those of the file that taught it.
struct SchemaLesson {
  std::string text;                         // the schema table's rows as read: every column, every row
  std::shared_ptr<const SchemaInfo> schema;  // as read from the file that taught this text; never null
  std::optional<Dialect> dialect;           // the generation `columns` was read for; none until it was
  std::shared_ptr<const ColumnMap> columns;
};

// Reads the schema table and the two header integers. Fails with `Sqlite`. With `lesson`, the schema (and
// which tables SQLite holds as virtual) is taken from an earlier file of the same schema text when one taught
// it (SQLite is asked otherwise), and `*lesson` is set to the lesson of this text, for `discover_columns`.
Result<std::shared_ptr<const SchemaInfo>> inspect_schema(const Connection& connection,
                                                         std::shared_ptr<const SchemaLesson>* lesson = nullptr);

// Builds the Reader: the column map of every known table the file has, and the version text (see
// `Reader::version`). Reading the meta table here never fails the open. Fails with `Sqlite`. With the
// `lesson` of `inspect_schema`, the column map is that lesson's when it was read for `dialect`; otherwise it is
// read, and kept as the lesson of the schema's text for later files.
Result<Reader> discover_columns(Connection connection, bool gzip_wrapped,
                                std::optional<std::filesystem::path> source_path,
                                std::shared_ptr<const SchemaInfo> schema, Dialect dialect,
                                std::shared_ptr<const SchemaLesson> lesson = nullptr);

}  // namespace tolm::format
