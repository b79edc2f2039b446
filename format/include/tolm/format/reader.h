#pragma once
// Recognising a document: what an opened SQLite connection holds (a generation-5 TOLM file, a generation-4
// file, or something to refuse), and the `Reader`, the read-only handle every reading, search, dump and
// validation operation of the library works on.
//
// Opening is two steps inside the library: a hardened read-only connection is made to the file or buffer,
// then recognised. `open_path` and `open_bytes` do both. The connection stays private to the library; what a
// caller needs of the file is the public reading, search, dump and validation API.
//
// Refusals, in the order they are checked (display texts as `FormatError::message()` prints them):
//   "not an SQLite database: {SQLite's message}"                          the schema cannot be read
//   "not a supported TOLM file: SQLite database without the TOLM schema"  a foreign database
//   "not a supported TOLM file: legacy TOLM 1-3 (Quarvelon v1) is not supported; import it with Quarvelon
//    first"                                                               tables `metadata` and `chunks`
//   "unsafe schema: trigger t, view v, virtual table x"                   see `unsafe_objects`
//   "not a supported TOLM file: legacy version 3.9 is not 4.x"           see `check_version`
//   "not a supported TOLM file: user_version 600 is not 5.x"
//   "not a supported TOLM file: application_id 0 is not TOLM (1414483021)"
//   "unknown required extension: {name}"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tolm/format/document_file.h"
#include "tolm/format/error.h"
#include "tolm/format/json.h"

namespace tolm::format {

// What the file's schema table and header hold.
struct SchemaInfo {
  // (trigger name, table name), in the order the schema table returns them.
  std::vector<std::pair<std::string, std::string>> triggers;
  // View names, in the same order.
  std::vector<std::string> views;
  // Every object of type table (virtual tables and their shadow tables included): name to the text of its
  // CREATE statement ("" when the schema table holds none), ordered by name bytes.
  std::map<std::string, std::string> tables;
  // Names of the tables SQLite itself holds as virtual (its table list), or that have no root page. Whether
  // a table is virtual is never taken from the words of its statement alone, which comments can disguise.
  std::set<std::string> virtual_tables;
  // The header integers `application_id` and `user_version`.
  std::int64_t application_id = 0;
  std::int64_t user_version = 0;
};

// The generation of a file: `Current` (5), `Legacy` (4) or `Foreign` (no TOLM schema).
enum class Dialect : std::uint8_t { Current, Legacy, Foreign };

// A table the file has: its name in the file, the names of its columns, and those of them its schema declares
// NOT NULL (a NULL there is a row SQLite never writes: the file's bytes were changed behind it).
struct TableColumns {
  std::string name;
  std::set<std::string, std::less<>> columns;
  std::set<std::string, std::less<>> not_null;
};

// English table name (`units`, `fragments`...) to the table in the file; a table the file lacks has no entry.
using ColumnMap = std::map<std::string, TableColumns, std::less<>>;

// The meta table as key to value text, ordered by key bytes.
using MetaMap = std::map<std::string, std::string>;

// One row of the `extensions` table (generation 5 only).
struct Extension {
  std::string name;
  std::string version;
  // A reader that does not know the extension must refuse the file.
  bool required = false;

  friend bool operator==(const Extension&, const Extension&) = default;
};

// {"name": ..., "version": ..., "required": true|false}, members in that order.
Json to_json(const Extension& extension);

// An opened, recognised document. Owns its hardened read-only connection, closed when the Reader is dropped.
// Move-only.
//
// Thread-safety: a Reader is used by one thread at a time; reading operations take it by const reference.
// Its only state that changes after opening (the set of blob keys, filled once; later caches) is guarded
// internally, so concurrent const use of those parts is safe.
class Reader {
 public:
  // Library-internal state; defined in the library's sources, which make every Reader.
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // `Current` or `Legacy`, never `Foreign`.
  Dialect dialect() const;
  // The format version text: the meta value "tolm_version" when present; otherwise "{v/100}.{v%100/10}" of
  // `user_version` for generation 5 ("5.0" for 500), and "4.0" (user_version 400) or "4.1" for generation 4.
  const std::string& version() const;
  const SchemaInfo& schema() const;
  // The path the document was opened from; absent for a byte buffer.
  const std::optional<std::filesystem::path>& source_path() const;
  // True when the file was gzip-wrapped.
  bool gzip_wrapped() const;
  // The file opened by `open_path` or `open_path_unless_gzip`, as it was once opened (a file read into memory:
  // once read): its identity, taken from the file SQLite holds, so that it names the very file read even when
  // another was renamed over its name meanwhile. None when its name no longer led to it then, and for a
  // buffer or an inflated image (`inflate_document` tells which file that was made of).
  const std::optional<FileIdentity>& file_identity() const;
  // Byte budget of cached stored vectors, from `OpenLimits::vector_cache_bytes`.
  std::uint64_t vector_cache_bytes() const;
  // Which tables and columns the file has.
  const ColumnMap& column_map() const;
  // Bytes of memory the Reader holds now: the document's image when it is held in memory (a file in WAL
  // mode, a buffer, a gzip-wrapped file opened with `open_path`), SQLite's caches of its connection and the
  // stored vectors it keeps. Used by one thread at a time, like the Reader.
  std::uint64_t memory_bytes() const;
  // Lets go of the pages SQLite's cache of its connection holds (they are read again when next needed), which
  // `memory_bytes` then no longer counts. Used by one thread at a time, like the Reader.
  void release_cached_pages() const;
  // How many pages of the file the Reader's connection has read since it was opened: those SQLite's cache of
  // it did not hold when they were needed. Used by one thread at a time, like the Reader.
  std::uint64_t pages_read() const;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------------------
// Opening

// Opens the document file at `path` for reading with `default_open_limits()`: a hardened read-only connection
// to it (gzip-wrapped files inflated in memory, files in WAL mode read whole into memory, both within the
// limits' inflation cap), then recognition as above.
Result<Reader> open_path(const std::filesystem::path& path);

// The same with `limits` (a library search opens each file with no budget for keeping vectors, say).
Result<Reader> open_path(const std::filesystem::path& path, const OpenLimits& limits);

// `open_path`, except that a gzip-wrapped file is left unopened (none is answered), for a caller that reads
// such files from an image of its own (`inflate_document`, `open_inflated`); any other file is opened, or
// refused, as `open_path` does. A plain file is opened once, not looked at first.
Result<std::optional<Reader>> open_path_unless_gzip(const std::filesystem::path& path, const OpenLimits& limits);

// Opens a document held in memory (copied) the same way, with the limits' length limit and inflation cap and
// without a source path. `gzip_wrapped` is true when `data` starts with 0x1F 0x8B.
Result<Reader> open_bytes(std::span<const std::uint8_t> data, const OpenLimits& limits);

// A gzip-wrapped document read from disk instead of memory: the caller makes a file of its own (private,
// open for writing), `inflate_document` inflates the document into it once, and every later `open_inflated`
// (or `validate_inflated`, validate.h) of the pair reads that file through SQLite's page cache, so that opening
// the document costs memory bounded independently of its inflated size. The image file must stay unchanged
// while a Reader made from it is open.
struct InflatedFile {
  std::filesystem::path source;  // the gzip-wrapped document file
  std::filesystem::path image;   // the file holding its inflated image
};

// Inflates the document file at `source` into the file open for writing as `image_descriptor` (emptied first),
// with the checks, limits and failure texts of opening it with `open_path` (`max_inflated_bytes`, the SQLite
// header, one nested gzip layer); a file in WAL mode inside is written in rollback-journal mode. Holds one
// buffer of 1 MiB. Answers not `gzip_wrapped`, writing nothing, when `source` is not gzip-wrapped (open it
// with `open_path`). A failed write is `Io` with the system's text ("No space left on device (os error 28)").
// (`InflatedSource`: document_file.h.)
Result<InflatedSource> inflate_document(const std::filesystem::path& source, int image_descriptor,
                                        const OpenLimits& limits);

// Opens the pair made by `inflate_document`, reading the image from disk: the Reader's `source_path` is
// `file.source` and `gzip_wrapped` is true; recognition and refusals as `open_path`.
Result<Reader> open_inflated(const InflatedFile& file, const OpenLimits& limits);

// ---------------------------------------------------------------------------------------------------------
// The steps of recognition

// First rule that applies: no tables: `Current` when `application_id` is TOLM's, else `Foreign`; a table
// `tolm_meta`: `Current`; TOLM's `application_id`: `Current`; tables `tolm` and `documentos`: `Legacy`;
// otherwise `Foreign`.
Dialect detect_dialect(const SchemaInfo& schema);

// What makes a schema unsafe, empty when it is acceptable: "trigger {name}" for each trigger (except, in
// generation 4, `fragmentos_ai`, `fragmentos_ad` and `fragmentos_au` on `fragmentos`), then "view {name}"
// for each view, then "virtual table {name}" for each virtual table, in name order, other than the
// generation's full-text tables declared with the module fts5 (`fragmentos_fts`; `fragments_fts` and
// `fragments_fts_trigram`). The module is read as SQLite reads it, past comments and quotes.
std::vector<std::string> unsafe_objects(const SchemaInfo& schema, bool legacy);

// Generation 4: the version text must begin with "4." (else `NotTolm` "legacy version {} is not 4.x").
// Otherwise with TOLM's `application_id`, `user_version` must lie in 500..599 (else "user_version {} is not
// 5.x"); any other `application_id` fails "application_id {} is not TOLM (1414483021)". A generation-5
// file's "tolm_version" text is not checked here.
Result<void> check_version(const Reader& reader);

// The meta table (`tolm_meta`, or `tolm` in generation 4, whose keys "generador" and "creado" read as
// "generator" and "created"). Rows whose key is not text or whose value is NULL are skipped; a number value
// is taken as its JSON text; of repeated keys the last row wins. Fails with `Sqlite`.
Result<MetaMap> read_meta(const Reader& reader);

// Every row of the `extensions` table by name (SQLite's binary order); empty for generation 4 or without
// the table. `required` is the lenient boolean (json.h). A row with a NULL or non-text `name` or `version`
// fails the read with `InvalidData` "bad extension row: {decoder message}". Fails with `Sqlite`.
Result<std::vector<Extension>> read_extensions(const Reader& reader);

}  // namespace tolm::format
