/*
 * Opens TOLM documents stored as SQLite databases and gives a Reader for each, or an error saying
 * why not. The opening functions get a connection from a path, bytes or an inflated image and pass
 * it to open_connection, which reads the schema, picks the dialect, refuses unexpected objects,
 * maps the columns and checks version and extensions. What one schema text taught is kept in a
 * process-wide list under a mutex, so later files with the same text skip part of that work. The
 * rest serves an open Reader: accessors, kept statements and read transactions.
 */
#include "tolm/format/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "connect.h"
#include "fts_check.h"
#include "reader_impl.h"
#include "reader_parts.h"
#include "sql_scan.h"
#include "table.h"
#include "table_rows.h"
#include "tolm/format/schema.h"
#include "tolm/format/text.h"

namespace tolm::format {
namespace {

// The largest page cache bound SQLite takes, in KiB.
constexpr std::uint64_t page_cache_kib_max = std::numeric_limits<int>::max();

constexpr std::array<std::string_view, 3> legacy_fts_triggers{"fragmentos_ai", "fragmentos_ad", "fragmentos_au"};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The text a meta value is kept as: a string itself, a number or boolean its JSON text; nothing for null.
std::optional<std::string> meta_value_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (const std::string* text = json_to_string(value)) return *text;
  return json_compact(value);
}

// For the current dialect the hundreds are the major version and the tens the minor one; the last
// digit is dropped, so 510 and 512 both give "5.1". In a legacy file 400 gives "4.0" and every
// other number "4.1".
std::string version_from_user_version(const SchemaInfo& schema, Dialect dialect) {
  if (dialect == Dialect::Legacy) return schema.user_version == 400 ? "4.0" : "4.1";
  return fmt::format("{}.{}", schema.user_version / 100, schema.user_version % 100 / 10);
}

// The map's keys are the current table names even for a legacy file, whose own table name is kept
// in the entry. A table that the dialect does not have, or that the file lacks, gets no entry, so
// callers must expect a missing key.
Result<ColumnMap> read_column_map(const Connection& connection, const SchemaInfo& schema, Dialect dialect) {
  ColumnMap column_map;
  auto columns = connection.prepare("SELECT name, \"notnull\" FROM pragma_table_info(?1)");
  if (!columns) return std::unexpected(columns.error());
  for (const TableSpec& spec : table_specs) {
    std::string_view file_name = dialect == Dialect::Legacy ? spec.legacy_name : spec.name;
    if (file_name.empty() || !schema.tables.contains(std::string(file_name))) continue;
    TableColumns table{std::string(file_name), {}, {}};
    if (auto bound = columns->bind(1, table.name); !bound) return std::unexpected(bound.error());
    auto read = columns->for_each_row([&](const Statement& row) {
      table.columns.emplace(row.column_text(0));
      if (row.column_int64(1) != 0) table.not_null.emplace(row.column_text(0));
    });
    if (!read) return std::unexpected(read.error());
    // One statement serves every table, and SQLite refuses to bind to a statement that has been
    // stepped and not reset.
    if (auto reset = columns->reset(); !reset) return std::unexpected(reset.error());
    column_map.emplace(std::string(spec.name), std::move(table));
  }
  return column_map;
}

// The lessons of the schema texts recognised last, shared by every thread. A handful: a library's documents
// share one or a few; a text too long to be worth keeping is not kept.
class SchemaLessons {
 public:
  // The rotation keeps the list ordered by use, with the least recently used lesson in front,
  // where `keep` evicts. The shared pointer returned keeps the lesson alive even if another thread
  // evicts it afterwards.
  std::shared_ptr<const SchemaLesson> find(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(lessons_, text, [](const auto& lesson) { return std::string_view(lesson->text); });
    if (found == lessons_.end()) return nullptr;
    std::rotate(found, found + 1, lessons_.end());  // the most recently used last
    return lessons_.back();
  }

  // Removing a lesson with the same text first keeps texts unique, and means that replacing one in
  // a full list evicts no other. The size test reads only the caller's lesson, so it needs no
  // lock.
  void keep(std::shared_ptr<const SchemaLesson> lesson) {
    if (lesson->text.size() > text_max) return;
    std::lock_guard lock(mutex_);
    std::erase_if(lessons_, [&](const auto& kept) { return kept->text == lesson->text; });
    if (lessons_.size() >= kept_max) lessons_.erase(lessons_.begin());
    lessons_.push_back(std::move(lesson));
  }

 private:
  static constexpr std::size_t kept_max = 8;
  static constexpr std::size_t text_max = std::size_t{1} << 20;

  std::mutex mutex_;
  std::vector<std::shared_ptr<const SchemaLesson>> lessons_;
};

SchemaLessons& schema_lessons() {
  static SchemaLessons* lessons = new SchemaLessons;  // never destroyed: files may be opened during exit
  return *lessons;
}

// Appends `text` to `key` so that no two sequences of texts append alike: its length, then its bytes.
void append_part(std::string& key, std::string_view text) {
  // digits10 is one less than the digits of the largest value (19 against 20 for 64 bits), so the
  // extra place makes room for every length and to_chars cannot run out.
  char digits[std::numeric_limits<std::size_t>::digits10 + 1];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), text.size());
  key.append(digits, written.ptr);
  key += ':';
  key += text;
}

// The part `append_part` wrote at the front of `rest`, which it leaves after that part.
std::string_view take_part(std::string_view& rest) {
  // Relies on `rest` starting with a part that `append_part` wrote; nothing here checks it. From
  // "5:table3:abc" the size is 5 and the start 2, giving "table" and leaving "3:abc". The part is
  // a view into the caller's text and lasts only as long as that does.
  std::size_t size = 0;
  const auto read = std::from_chars(rest.data(), rest.data() + rest.size(), size);
  const std::size_t start = static_cast<std::size_t>(read.ptr - rest.data()) + 1;  // after the ':'
  const std::string_view part = rest.substr(start, size);
  rest.remove_prefix(start + size);
  return part;
}

// The schema the schema table's rows hold, from their text as `inspect_schema` writes it (its header integers
// and SQLite's own list of virtual tables left to the caller).
SchemaInfo schema_of_text(std::string_view text) {
  SchemaInfo schema;
  while (!text.empty()) {
    const std::string_view type = take_part(text);
    std::string name(take_part(text));
    const std::string_view table = take_part(text);
    const std::string_view sql = take_part(text);
    const bool root_page = text[1] == 'p';  // after whether there is a statement
    text.remove_prefix(2);
    // Rows of other types, such as indexes, are not recorded, but their parts have been taken off
    // above all the same, so that the next row starts in the right place.
    if (type == "view") {
      schema.views.push_back(std::move(name));
    } else if (type == "trigger") {
      schema.triggers.emplace_back(std::move(name), table);
    } else if (type == "table") {
      // A virtual table has no root page; a file that claims one for it is caught by SQLite's own list.
      if (!root_page) schema.virtual_tables.insert(name);
      // The name is moved only here, after the set of virtual tables has taken its copy.
      schema.tables.insert_or_assign(std::move(name), std::string(sql));
    }
  }
  return schema;
}

Result<void> check_required_extensions(const Reader& reader, const OpenLimits& limits) {
  auto extensions = read_extensions(reader);
  if (!extensions) return {};  // unreadable extensions count as none
  // Extensions are matched by name alone; the version plays no part. The first required one that
  // is not known ends the check and is named in the error.
  for (const Extension& extension : *extensions) {
    if (!extension.required) continue;
    const auto& known = limits.known_extensions;
    if (std::find(known.begin(), known.end(), extension.name) == known.end()) {
      return fail(FormatErrorKind::UnknownRequiredExtension, extension.name);
    }
  }
  return {};
}

}  // namespace

Json to_json(const Extension& extension) {
  return Json::object({{"name", extension.name}, {"version", extension.version}, {"required", extension.required}});
}

// ---------------------------------------------------------------------------------------------------------
// Reader

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defined here and not in the class because destroying the unique_ptr needs the complete
// Impl, which reader_impl.h supplies.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Dialect Reader::dialect() const { return impl_->dialect; }
const std::string& Reader::version() const { return impl_->version; }
const SchemaInfo& Reader::schema() const { return *impl_->schema; }
const std::optional<std::filesystem::path>& Reader::source_path() const { return impl_->source_path; }
bool Reader::gzip_wrapped() const { return impl_->gzip_wrapped; }
const std::optional<FileIdentity>& Reader::file_identity() const { return impl_->file_identity; }
std::uint64_t Reader::vector_cache_bytes() const { return impl_->vector_cache_bytes; }
const ColumnMap& Reader::column_map() const { return *impl_->column_map; }

Connection& reader_connection(const Reader& reader) { return reader.impl().connection; }

TableState& reader_table_state(const Reader& reader) { return reader.impl().table_state; }
std::uint64_t Reader::memory_bytes() const {
  return impl_->connection.memory_bytes() + impl_->vector_cache.cached_bytes();
}
void Reader::release_cached_pages() const { impl_->connection.release_cached_pages(); }
std::uint64_t Reader::pages_read() const { return impl_->connection.pages_read(); }

// ---------------------------------------------------------------------------------------------------------
// Kept statements

KeptStatement::~KeptStatement() {
  // A statement of its own goes away with this object. A shared one stays with the Reader, so it
  // is reset and its bindings cleared: an unfinished SELECT would hold the read transaction open,
  // and old bindings would reach the next user of the same SQL.
  if (statement_ == nullptr || own_) return;
  (void)statement_->reset();
  sqlite3_clear_bindings(statement_->handle());
}

// Asking twice for the same SQL gives the same underlying statement, so two uses of it must not
// overlap: stepping or releasing one would disturb the other.
Result<KeptStatement> kept_statement(const Reader& reader, std::string_view sql) {
  auto& kept = reader.impl().kept_statements;
  if (auto found = kept.find(sql); found != kept.end()) return KeptStatement(found->second);
  auto statement = reader.impl().connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Once the store is full nothing is evicted. The new statement belongs to the returned object
  // and is prepared again at the next call.
  if (kept.size() >= kept_statements_max) return KeptStatement(std::move(*statement));
  return KeptStatement(kept.emplace(std::string(sql), std::move(*statement)).first->second);
}

// ---------------------------------------------------------------------------------------------------------
// Read transactions

namespace {

// Runs the statement `slot` holds, preparing `sql` into it first when empty; false when it fails.
bool run_kept(const Connection& connection, std::optional<Statement>& slot, std::string_view sql) {
  if (!slot) {
    auto statement = connection.prepare(sql);
    if (!statement) return false;
    slot.emplace(std::move(*statement));
  }
  // The reset runs after a failed step too, so that the kept statement can be run again; success
  // needs both.
  const bool ran = slot->step().has_value();
  return slot->reset().has_value() && ran;
}

}  // namespace

// Autocommit being off means a transaction is already open. This object then leaves it alone and
// the outer owner ends it, so read transactions can be nested. A plain BEGIN is deferred: the
// file's lock comes with the first read inside it, not here.
ReadTransaction::ReadTransaction(const Reader& reader) {
  Reader::Impl& impl = reader.impl();
  sqlite3* db = impl.connection.handle();
  if (db == nullptr || sqlite3_get_autocommit(db) == 0) return;
  if (run_kept(impl.connection, impl.begin_statement, "BEGIN") && sqlite3_get_autocommit(db) == 0) began_ = &impl;
}

ReadTransaction::~ReadTransaction() {
  if (began_ == nullptr) return;
  sqlite3* db = began_->connection.handle();
  // A failure inside may already have rolled the transaction back.
  if (sqlite3_get_autocommit(db) != 0) return;
  // A COMMIT that fails can leave the transaction open, so a rollback follows to end it. A
  // destructor has no way to report the rollback's result.
  if (run_kept(began_->connection, began_->commit_statement, "COMMIT")) return;
  (void)began_->connection.exec("ROLLBACK");
}

// ---------------------------------------------------------------------------------------------------------
// Recognition

Result<std::shared_ptr<const SchemaInfo>> inspect_schema(const Connection& connection,
                                                         std::shared_ptr<const SchemaLesson>* lesson) {
  std::int64_t application_id = 0;
  std::int64_t user_version = 0;
  // The header's numbers first: reading them needs no schema, so inside the caller's transaction they take
  // the file's lock, and SQLite's own reading of the schema below happens under it instead of under a lock of
  // its own.
  for (auto [pragma, target] : {std::pair{"PRAGMA application_id", &application_id},
                                std::pair{"PRAGMA user_version", &user_version}}) {
    auto value = connection.query_value(pragma);
    if (!value) return std::unexpected(value.error());
    if (const auto* number = std::get_if<std::int64_t>(&*value)) *target = *number;
  }
  // The schema table's rows as one text, which is also what a lesson is found by: per row its type, name,
  // table name and statement text (each as `append_part` writes it), whether there is a statement, and
  // whether there is a root page (not which: that differs between files of one schema).
  std::string text;
  // COALESCE lets a missing statement be written as an empty text, and the separate flag keeps it
  // distinct from a statement that is really empty.
  auto rows = connection.prepare(
      "SELECT type, name, tbl_name, COALESCE(sql, ''), rootpage, sql IS NULL FROM sqlite_master");
  if (!rows) return std::unexpected(rows.error());
  auto read = rows->for_each_row([&](const Statement& row) {
    // A table t made by `CREATE TABLE t(a)` adds "5:table1:t1:t17:CREATE TABLE t(a)", then "s" and
    // "p". `schema_of_text` reads the parts in this same order, so the two must change together.
    for (int column = 0; column < 4; ++column) append_part(text, row.column_text(column));
    text += row.column_int64(5) != 0 ? 'n' : 's';
    text += row.column_int64(4) == 0 ? '0' : 'p';
  });
  if (!read) return std::unexpected(read.error());

  // A caller that passes no lesson pointer neither uses a lesson nor gets one back, and takes the
  // full route below.
  std::shared_ptr<const SchemaLesson> learned = lesson != nullptr ? schema_lessons().find(text) : nullptr;
  std::shared_ptr<const SchemaInfo> schema;
  // The text leaves out the two header integers, so they are compared separately. If all agree,
  // the SchemaInfo itself is shared. If only the text agrees, a new SchemaInfo is built with this
  // file's integers, but the lesson still spares the query for virtual tables.
  if (learned && learned->schema->application_id == application_id && learned->schema->user_version == user_version) {
    schema = learned->schema;
    // This runs for a recognised schema as well, because a lesson describes the schema text and
    // not the state of this file's indexes.
    if (auto shut = shut_damaged_indexes(connection, *schema); !shut) return std::unexpected(shut.error());
  } else {
    auto fresh = std::make_shared<SchemaInfo>(schema_of_text(text));
    fresh->application_id = application_id;
    fresh->user_version = user_version;
    // Before SQLite's table list below, which opens every virtual table of the file.
    if (auto shut = shut_damaged_indexes(connection, *fresh); !shut) return std::unexpected(shut.error());
    if (learned) {
      fresh->virtual_tables.insert(learned->schema->virtual_tables.begin(), learned->schema->virtual_tables.end());
    } else {
      // SQLite's table list names the tables it has parsed as virtual, whatever their statement's text says.
      auto virtuals =
          connection.prepare("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'virtual'");
      if (!virtuals) return std::unexpected(virtuals.error());
      read = virtuals->for_each_row([&](const Statement& row) { fresh->virtual_tables.emplace(row.column_text(0)); });
      if (!read) return std::unexpected(read.error());
    }
    schema = std::move(fresh);
    // The new lesson holds only text and schema. `discover_columns` adds the dialect and columns
    // and stores it, so a file that open_connection refuses before then leaves no lesson behind.
    // The text may be moved from here on, as the lookup and the parsing are done with it.
    if (!learned && lesson != nullptr) {
      auto taught = std::make_shared<SchemaLesson>();
      taught->text = std::move(text);
      taught->schema = schema;
      learned = std::move(taught);
    }
  }
  if (lesson != nullptr) *lesson = std::move(learned);
  return schema;
}

// The order of the tests matters: a file with tolm_meta or the application id is Current even if
// it also has the legacy tables. tolm_meta without the id still counts as Current here, and
// `check_version` then refuses it with a message naming the id it found.
Dialect detect_dialect(const SchemaInfo& schema) {
  const bool tolm_id = schema.application_id == tolm_application_id;
  if (schema.tables.empty()) return tolm_id ? Dialect::Current : Dialect::Foreign;
  if (schema.tables.contains("tolm_meta") || tolm_id) return Dialect::Current;
  if (schema.tables.contains("tolm") && schema.tables.contains("documentos")) return Dialect::Legacy;
  return Dialect::Foreign;
}

// An empty result means nothing was objected to. Every view is reported, and every trigger except
// the three known legacy ones, which must also sit on fragmentos in a legacy file. The names go
// into the error text of open_connection.
std::vector<std::string> unsafe_objects(const SchemaInfo& schema, bool legacy) {
  std::vector<std::string> found;
  for (const auto& [name, table] : schema.triggers) {
    if (legacy && table == "fragmentos" && contains(legacy_fts_triggers, name)) continue;
    found.push_back(fmt::format("trigger {}", name));
  }
  for (const auto& name : schema.views) found.push_back(fmt::format("view {}", name));
  const auto fts_names = fts_table_names(legacy ? Dialect::Legacy : Dialect::Current);
  for (const auto& [name, sql] : schema.tables) {
    // Either sign marks a table as virtual: its entry in the set, or its statement's text. It is
    // then accepted only if its name is one of the dialect's FTS tables and its module is fts5,
    // whatever the case of the letters.
    if (!schema.virtual_tables.contains(name) && !declares_virtual_table(sql)) continue;
    bool accepted = contains(fts_names, name) && ascii_iequal(virtual_table_module(sql), "fts5");
    if (!accepted) found.push_back(fmt::format("virtual table {}", name));
  }
  return found;
}

Result<Reader> discover_columns(Connection connection, bool gzip_wrapped,
                                std::optional<std::filesystem::path> source_path,
                                std::shared_ptr<const SchemaInfo> schema, Dialect dialect,
                                std::shared_ptr<const SchemaLesson> lesson) {
  std::shared_ptr<const ColumnMap> column_map;
  // The dialect is compared because lessons are found by text alone: two files with one text but
  // different application ids can differ in dialect, and the map depends on it.
  if (lesson && lesson->dialect == dialect) {
    column_map = lesson->columns;
  } else {
    auto read = read_column_map(connection, *schema, dialect);
    if (!read) return std::unexpected(read.error());
    column_map = std::make_shared<const ColumnMap>(std::move(*read));
    if (lesson) {
      // Lessons are shared between threads as const, so the additions go into a copy, which `keep`
      // puts in place of any older lesson with the same text.
      auto learned = std::make_shared<SchemaLesson>(*lesson);
      learned->dialect = dialect;
      learned->columns = column_map;
      schema_lessons().keep(std::move(learned));
    }
  }

  auto impl = std::make_unique<Reader::Impl>(std::move(connection), dialect, std::move(schema));
  impl->gzip_wrapped = gzip_wrapped;
  impl->source_path = std::move(source_path);
  impl->column_map = std::move(column_map);
  Reader reader(std::move(impl));

  // `read_meta` needs a Reader, so the version is filled in only after one exists. The version the
  // document states wins; if meta cannot be read or has no such key, the header's number is used
  // instead, and opening goes on.
  auto meta = read_meta(reader);
  if (meta && meta->contains("tolm_version")) {
    reader.impl().version = meta->at("tolm_version");
  } else {
    reader.impl().version = version_from_user_version(reader.schema(), dialect);
  }
  return reader;
}

// The dialects are judged by different evidence: a legacy file by its version text, which may come
// from its meta table, and a current one by the header integers alone, whatever version its meta
// table states.
Result<void> check_version(const Reader& reader) {
  const SchemaInfo& schema = reader.schema();
  if (reader.dialect() == Dialect::Legacy) {
    if (!reader.version().starts_with("4.")) {
      return fail(FormatErrorKind::NotTolm, fmt::format("legacy version {} is not 4.x", reader.version()));
    }
    return {};
  }
  if (schema.application_id == tolm_application_id) {
    if (schema.user_version < tolm_user_version_min || schema.user_version > tolm_user_version_max) {
      return fail(FormatErrorKind::NotTolm, fmt::format("user_version {} is not 5.x", schema.user_version));
    }
    return {};
  }
  return fail(FormatErrorKind::NotTolm,
              fmt::format("application_id {} is not TOLM ({})", schema.application_id, tolm_application_id));
}

// Rows whose key is not a string are skipped. When a key occurs twice the later value wins, but a
// later null leaves the earlier value in place.
Result<MetaMap> read_meta(const Reader& reader) {
  auto rows = select_rows(reader, meta_table, {"key", "value"});
  if (!rows) return std::unexpected(rows.error());
  MetaMap meta;
  for (const Json& row : *rows) {
    const std::string* key = json_to_string(json_member(row, "key"));
    if (key == nullptr) continue;
    if (auto value = meta_value_text(json_member(row, "value"))) meta.insert_or_assign(*key, std::move(*value));
  }
  return meta;
}

Result<std::vector<Extension>> read_extensions(const Reader& reader) {
  // A document without the table has no extensions, which is an empty list and not an error.
  if (table_columns(reader, extensions_table.name) == nullptr) return std::vector<Extension>{};
  // Decoded as they are read, so that a row no SQLite writer leaves fails as the file's damage.
  constexpr std::string_view columns[] = {"name", "version", "required"};
  std::vector<Extension> extensions;
  auto read = visit_rows(reader, extensions_table, columns, std::nullopt, "name", [&](Json& row) -> Result<void> {
    auto name = decode_string(json_member(row, "name"));
    if (!name) return fail(bad_row_error("extension", name.error()));
    auto version = decode_string(json_member(row, "version"));
    if (!version) return fail(bad_row_error("extension", version.error()));
    extensions.push_back({std::move(*name), std::move(*version), json_lenient_bool(json_member(row, "required"))});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return extensions;
}

Result<Reader> open_connection(Connection connection, bool gzip_wrapped,
                               std::optional<std::filesystem::path> source_path, const OpenLimits& limits) {
  // Recognition runs a score of small queries: one read transaction around them takes the file's lock once
  // instead of once per query. A failure drops the connection, and the transaction with it.
  const bool in_transaction = connection.exec("BEGIN").has_value();
  std::shared_ptr<const SchemaLesson> lesson;
  auto schema = inspect_schema(connection, &lesson);
  // An error carrying a system errno passes through unchanged; any other failure to read the
  // schema is reported as the file not being SQLite.
  if (!schema) {
    // A failure of the system to read the file says nothing of what the file is.
    if (schema.error().os_errno() > 0) return fail(std::move(schema.error()));
    return fail(schema.error().as(FormatErrorKind::NotSqlite));
  }

  Dialect dialect = detect_dialect(**schema);
  if (dialect == Dialect::Foreign) {
    if ((*schema)->tables.contains("metadata") && (*schema)->tables.contains("chunks")) {
      return fail(FormatErrorKind::NotTolm,
                  "legacy TOLM 1-3 (Quarvelon v1) is not supported; import it with Quarvelon first");
    }
    return fail(FormatErrorKind::NotTolm, "SQLite database without the TOLM schema");
  }

  // This stands before `discover_columns`, which selects from the meta table, so a file with an
  // unexpected view, trigger or virtual table is turned away before that read.
  if (auto unsafe = unsafe_objects(**schema, dialect == Dialect::Legacy); !unsafe.empty()) {
    return fail(FormatErrorKind::UnsafeSchema, fmt::format("{}", fmt::join(unsafe, ", ")));
  }

  auto reader = discover_columns(std::move(connection), gzip_wrapped, std::move(source_path), std::move(*schema),
                                 dialect, std::move(lesson));
  if (!reader) return reader;
  if (auto checked = check_version(*reader); !checked) return std::unexpected(checked.error());
  if (dialect == Dialect::Current && !limits.skip_extension_check) {
    if (auto checked = check_required_extensions(*reader, limits); !checked) return std::unexpected(checked.error());
  }
  reader->impl().vector_cache_bytes = limits.vector_cache_bytes;
  reader->impl().vector_cache = VectorCache(limits.vector_cache_bytes, limits.shared_vector_budget);
  // Zero leaves SQLite's own cache size. Otherwise 8388608 bytes give `cache_size = -8192`, and
  // the lower bound turns a limit under 1024 bytes, which would divide to 0, into 1 KiB.
  if (limits.page_cache_bytes > 0) {
    // A negative size counts KiB.
    const std::uint64_t kib = std::clamp<std::uint64_t>(limits.page_cache_bytes / 1024, 1, page_cache_kib_max);
    if (auto set = reader->impl().connection.exec(fmt::format("PRAGMA cache_size = -{}", kib)); !set) {
      return std::unexpected(set.error());
    }
  }
  // The connection now lives in the Reader, so the COMMIT must go through it. If it fails the
  // whole opening fails, and no Reader is handed out with the transaction still open.
  if (in_transaction) {
    if (auto ended = reader->impl().connection.exec("COMMIT"); !ended) return std::unexpected(ended.error());
  }
  return reader;
}

// 1F 8B are the first two bytes of every gzip stream; the size is tested first so that shorter
// input is never indexed. The bytes are copied, so the caller's span need not outlive the call.
// Such a Reader has no source path.
Result<Reader> open_bytes(std::span<const std::uint8_t> data, const OpenLimits& limits) {
  bool gzip_wrapped = data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  auto connection = connect_bytes(Bytes(data.begin(), data.end()), limits.max_sqlite_length, limits.max_inflated_bytes);
  if (!connection) return std::unexpected(connection.error());
  return open_connection(std::move(*connection), gzip_wrapped, std::nullopt, limits);
}

Result<Reader> open_path(const std::filesystem::path& path) { return open_path(path, default_open_limits()); }

Result<Reader> open_path(const std::filesystem::path& path, const OpenLimits& limits) {
  auto connected = connect_path(path, limits);
  if (!connected) return std::unexpected(connected.error());
  auto reader = open_connection(std::move(connected->connection), connected->gzip_wrapped,
                                std::move(connected->path), limits);
  // The identity is added only to a Reader that opened. Only the connection and path were moved
  // out of `connected`, so its file member is still intact.
  if (reader) reader->impl().file_identity = connected->file;
  return reader;
}

Result<std::optional<Reader>> open_path_unless_gzip(const std::filesystem::path& path, const OpenLimits& limits) {
  auto connected = connect_path_unless_gzip(path, limits);
  if (!connected) return std::unexpected(connected.error());
  // Null here is an answer and not a failure: the connecting step declined the file without an
  // error, and the caller can take another way to open it.
  if (!*connected) return std::nullopt;
  auto reader = open_connection(std::move((*connected)->connection), (*connected)->gzip_wrapped,
                                std::move((*connected)->path), limits);
  if (!reader) return std::unexpected(reader.error());
  reader->impl().file_identity = (*connected)->file;
  return std::move(*reader);
}

Result<InflatedSource> inflate_document(const std::filesystem::path& source, int image_descriptor,
                                        const OpenLimits& limits) {
  return inflate_path(source, image_descriptor, limits);
}

// The image is already inflated, so its bytes no longer show that the source was gzip; the flag is
// therefore passed as true. No file identity is set on this route.
Result<Reader> open_inflated(const InflatedFile& file, const OpenLimits& limits) {
  auto connected = connect_inflated(file.source, file.image, limits);
  if (!connected) return std::unexpected(connected.error());
  return open_connection(std::move(connected->connection), true, std::move(connected->path), limits);
}

}  // namespace tolm::format
