/*
 * Checks a document file and gathers what it finds as coded issues in a report. The entry points
 * open the file and pass the connection to `validate_opened`, which reads the schema, tells the
 * generation, builds a `Reader` and rejects what is not a supported document. Generation-4 files
 * get the short check of `validate_legacy`; newer ones go through `Validation`, whose steps run in
 * a fixed order because later steps use what earlier ones stored. Most trouble found on the way
 * becomes an issue. Only callers that ask for it get an error when the failure says nothing of the
 * document itself.
 */
#include "tolm/format/validate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "continuity_check.h"
#include "fts_check.h"
#include "reader_impl.h"
#include "table.h"
#include "tolm/format/anchor_check.h"
#include "tolm/format/blob.h"
#include "tolm/format/dump.h"
#include "tolm/format/reader.h"
#include "tolm/format/signature.h"
#include "tolm/format/text.h"
#include "tolm/format/vector.h"
#include "validate_cells.h"
#include "validate_impl.h"

namespace tolm::format {
namespace {

namespace cells = validate_cells;

// The trigram index is not listed, since a file may do without it; `check_fts_index` looks at it
// only when present.
constexpr std::array<std::string_view, 12> required_tables{
    "tolm_meta", "documents", "units", "sections", "fragments", "fragments_fts",
    "figures",   "spaces",    "vectors", "blobs",  "provenance", "extensions",
};
constexpr std::array<std::string_view, 5> required_meta_keys{"tolm_version", "profile", "created", "generator",
                                                             "document_id"};
constexpr std::array<std::string_view, 5> required_legacy_tables{"tolm", "documentos", "unidades", "fragmentos",
                                                                 "fragmentos_fts"};
constexpr std::string_view fts_table = "fragments_fts";
constexpr std::string_view fts_trigram_table = "fragments_fts_trigram";

// The lowest 64-bit value stands for an unreadable position, so that it never continues 1..N.
constexpr std::int64_t unreadable_ord = std::numeric_limits<std::int64_t>::min();

// The validation of one opened generation-5 file, step by step. Steps read with their own SQL on the
// hardened connection; a statement that cannot be prepared or run ends its step without an issue unless
// the step says otherwise.
class Validation {
 public:
  Validation(Reader reader, ReportBuilder report) : reader_(std::move(reader)), report_(std::move(report)) {}

  // See `Connection::failed_read_errno`.
  int failed_read_errno() const { return db().failed_read_errno(); }

  // Runs the checks once; the report is handed over.
  ValidationReport run() {
    // The order of the steps matters. The column lists come before every `has_columns` test, the
    // declared unit count before the units, the unit texts before the anchors of fragments and
    // figures, and the spaces before the vectors. The content hash comes after the steps whose
    // errors make comparing it pointless.
    std::string version = version_text();
    check_container_and_version(version);
    check_unsafe_objects();
    check_tables_and_columns();
    check_meta();
    check_documents();
    check_extensions();
    check_units();
    check_fragment_and_figure_anchors();
    check_spaces();
    check_vectors();
    check_fts_index();
    check_blob_digests();
    check_content_hash();
    // Runs after the hash comparison, so nothing it adds to the report decides whether the hash is
    // compared.
    if (has_columns("units", {"id", "ord", "anchor"}) &&
        has_columns("fragments", {"id", "unit", "anchor", "anchor_end"})) {
      check_matter_and_folio(db(), report_);
    }
    check_profile();
    // The report and the profile are moved out here, which is why an object can be run only once.
    return finish_report(std::move(report_), std::move(version), std::move(profile_));
  }

 private:
  const Connection& db() const { return reader_.impl().connection; }

  // False for a table that is missing or whose columns could not be listed, so a step guarded by
  // this ends quietly: `check_tables_and_columns` has already reported the gap.
  bool has_columns(std::string_view table, std::initializer_list<std::string_view> names) const {
    auto found = columns_.find(table);
    if (found == columns_.end() || found->second.empty()) return false;
    const auto& list = found->second;
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return std::find(list.begin(), list.end(), name) != list.end(); });
  }

  // "{major}.{minor}" of user_version, whatever the meta value "tolm_version" says: 512 gives "5.1".
  std::string version_text() const {
    const std::int64_t user_version = reader_.schema().user_version;
    return fmt::format("{}.{}", user_version / 100, user_version % 100 / 10);
  }

  void check_container_and_version(std::string_view version) {
    if (reader_.gzip_wrapped()) report_.add("E003", "TOLM 5.0 files must not be gzip-wrapped", "container");
    if (version != "5.0") {
      report_.add("W105", fmt::format("newer minor version {}", version), "header");
      // A newer minor version may bring anchor types and value types this validator does not know.
      report_.set_relaxed_codes({"E041", "E032"});
    }
  }

  void check_unsafe_objects() {
    for (const std::string& object : unsafe_objects(reader_.schema(), /*legacy=*/false)) {
      report_.add("E020", fmt::format("{} is not allowed", object), object);
    }
  }

  void check_tables_and_columns() {
    auto info = db().prepare("SELECT name FROM pragma_table_info(?1)");
    for (std::string_view table : required_tables) {
      if (!reader_.schema().tables.contains(std::string(table))) {
        report_.add("E010", fmt::format("missing table `{}`", table), table);
        // Leaves the table out of `columns_`, so its columns are not reported one by one on top of
        // the missing table.
        continue;
      }
      std::vector<std::string> present;
      // A reset after a failed listing (a table whose module this connection lacks) repeats that failure, but
      // rewinds the statement all the same.
      if (info) (void)info->reset();
      if (info && info->bind(1, std::string(table))) {
        auto read = info->for_each_row([&](const Statement& row) { present.emplace_back(row.column_text(0)); });
        // A listing that broke off is dropped whole. Each column of the table is then reported as
        // missing and the later steps skip the table, instead of working from half a list.
        if (!read) present.clear();
      }
      // Only tables with a `TableSpec` have known columns; for the full-text table, presence is
      // enough here.
      if (const TableSpec* spec = find_table_spec(table); spec != nullptr && table != fts_table) {
        for (const ColumnAlias& column : spec->columns) {
          if (std::find(present.begin(), present.end(), column.name) != present.end()) continue;
          report_.add("E011", fmt::format("missing column `{}.{}`", table, column.name),
                      fmt::format("{}.{}", table, column.name));
        }
      }
      columns_.insert_or_assign(std::string(table), std::move(present));
    }
  }

  void check_meta() {
    if (!has_columns("tolm_meta", {"key", "value"})) return;
    if (auto rows = db().prepare("SELECT key, value FROM tolm_meta")) {
      (void)rows->for_each_row([&](const Statement& row) {
        auto key = cells::id(row, 0);
        // A key whose value is not readable text is kept with an empty value, so it still counts
        // as present below. If a key occurs twice, the later row wins.
        if (key) meta_.insert_or_assign(std::move(*key), cells::text(row, 1).value_or(""));
      });
    }
    for (std::string_view key : required_meta_keys) {
      if (!meta_.contains(std::string(key))) report_.add("E012", fmt::format("missing tolm_meta key `{}`", key), key);
    }
    if (auto profile = meta_.find("profile"); profile != meta_.end()) {
      // The profile is a list of words: "semantic media" gives two entries, which `check_profile`
      // looks up. They are copied, because the split only yields views.
      for (std::string_view word : split_white_space(profile->second)) profile_.emplace_back(word);
    }
  }

  void check_documents() {
    if (!has_columns("documents", {"id", "metadata"})) return;
    // The two optional columns are replaced by NULL when either is missing, so the cells keep
    // their positions and the metadata is still checked.
    const bool full = has_columns("documents", {"rights", "unit_count"});
    auto rows = db().prepare(full ? "SELECT id, metadata, rights, unit_count FROM documents"
                                  : "SELECT id, metadata, NULL, NULL FROM documents");
    if (!rows) return;
    struct DocumentRow {
      std::string id;
      std::optional<std::string> metadata;
      std::optional<std::string> rights;
      std::optional<std::int64_t> unit_count;
    };
    std::vector<DocumentRow> documents;
    auto read = rows->for_each_row([&](const Statement& row) {
      auto id = cells::id(row, 0);
      if (id) documents.push_back({std::move(*id), cells::text(row, 1), cells::text(row, 2), cells::integer(row, 3)});
    });
    // A partial read would give a wrong row count, so nothing is reported from it.
    if (!read) return;

    // No row at all is as wrong as two. The rows that do exist are still checked one by one below.
    if (documents.size() != 1) {
      report_.add("E013", fmt::format("documents has {} rows, expected 1", documents.size()), "documents");
    }
    for (const DocumentRow& document : documents) {
      // Metadata that is NULL or not readable as text takes the same path as text that does not
      // parse, and gives E050.
      std::optional<Json> metadata = document.metadata ? parse_json_cell(*document.metadata) : std::nullopt;
      if (!metadata) {
        report_.add("E050", "metadata is not valid JSON", document.id);
      } else if (!metadata->is_object() || !json_member(*metadata, "type").is_string() ||
                 !json_member(*metadata, "title").is_string()) {
        report_.add("E051", "metadata needs a string `type` and `title`", document.id);
      }
      // Rights may be absent; only text that is there and does not parse is an issue.
      if (document.rights && !parse_json_cell(*document.rights)) {
        report_.add("E050", "rights is not valid JSON", document.id);
      }
    }
    // With several documents it would be unclear whose count to compare, so `check_units` then
    // gets none and skips that comparison.
    if (documents.size() == 1) declared_unit_count_ = documents.front().unit_count;
  }

  void check_extensions() {
    if (!has_columns("extensions", {"name", "required"})) return;
    auto extensions = read_extensions(reader_);
    if (!extensions) return;
    // This validator knows no extension.
    for (const Extension& extension : *extensions) {
      // An extension that is not required is passed over without an issue.
      if (extension.required) {
        report_.add("E060", fmt::format("unknown required extension `{}`", extension.name), extension.name);
      }
    }
  }

  void check_units() {
    if (!has_columns("units", {"id", "ord", "anchor", "text"})) return;
    auto rows = db().prepare("SELECT id, ord, anchor, text FROM units ORDER BY ord, id");
    if (!rows) return;
    struct UnitRow {
      std::string id;
      std::int64_t ord;
      std::optional<std::string> anchor;
      std::string text;
    };
    // The rows are collected before anything is judged, so that a read that breaks off cannot look
    // like a gap in the numbering or a wrong count.
    std::vector<UnitRow> units;
    auto read = rows->for_each_row([&](const Statement& row) {
      auto id = cells::id(row, 0);
      if (!id) return;
      units.push_back({std::move(*id), cells::integer(row, 1).value_or(unreadable_ord), cells::text(row, 2),
                       cells::text(row, 3).value_or("")});
    });
    if (!read) return;

    std::int64_t previous = 0;
    for (const UnitRow& unit : units) {
      // The rows are sorted, so one pass finds both gaps and repeats: 1, 2, 4 fails at 4, where 3
      // was due, and 1, 1, 2 fails at the second 1. One issue covers the whole table, hence the
      // break.
      if (unit.ord != previous + 1) {
        report_.add("E090", "units.ord is not 1..N", "units");
        break;
      }
      previous = unit.ord;
    }
    const auto count = static_cast<std::int64_t>(units.size());
    // Skipped when the document declares no readable count. A difference is only a warning.
    if (declared_unit_count_ && *declared_unit_count_ != count) {
      report_.add("W102", fmt::format("unit_count {} but {} units", *declared_unit_count_, count),
                  "documents.unit_count");
    }
    for (UnitRow& unit : units) {
      // Must come before the next line, which moves the id and the text out of the row.
      check_anchor_cell(report_, unit.anchor, unit.text, fmt::format("units/{}", unit.id));
      unit_texts_.insert_or_assign(std::move(unit.id), std::move(unit.text));
    }
  }

  // Gives a view into `unit_texts_`, valid because the map is no longer changed once `check_units`
  // has ended. An unknown unit gives no text, which is different from a unit whose text is empty.
  std::optional<std::string_view> unit_text(std::string_view unit) const {
    auto found = unit_texts_.find(unit);
    if (found == unit_texts_.end()) return std::nullopt;
    return found->second;
  }

  void check_fragment_and_figure_anchors() {
    if (has_columns("fragments", {"id", "unit", "anchor"})) {
      // The end anchor is optional in the query: a NULL takes its place, so column 3 exists in
      // both statements.
      const bool with_end = has_columns("fragments", {"anchor_end"});
      auto rows = db().prepare(with_end ? "SELECT id, unit, anchor, anchor_end FROM fragments ORDER BY n"
                                        : "SELECT id, unit, anchor, NULL FROM fragments ORDER BY n");
      if (rows) {
        (void)rows->for_each_row([&](const Statement& row) {
          auto id = cells::id(row, 0);
          if (!id) return;
          check_anchor_cell(report_, cells::text(row, 2), unit_text(cells::text(row, 1).value_or("")),
                            fmt::format("fragments/{}", *id));
          // A NULL end means the fragment has none and is no issue. The end is checked without the
          // unit's text, unlike the anchor itself.
          if (auto end = cells::text(row, 3)) {
            check_anchor_cell(report_, *end, std::nullopt, fmt::format("fragments/{}/anchor_end", *id));
          }
        });
      }
    }
    if (has_columns("figures", {"id", "unit", "anchor"})) {
      if (auto rows = db().prepare("SELECT id, unit, anchor FROM figures ORDER BY id")) {
        (void)rows->for_each_row([&](const Statement& row) {
          auto id = cells::id(row, 0);
          if (!id) return;
          check_anchor_cell(report_, cells::text(row, 2), unit_text(cells::text(row, 1).value_or("")),
                            fmt::format("figures/{}", *id));
        });
      }
    }
  }

  void check_spaces() {
    if (!has_columns("spaces", {"id", "dims", "dtype"})) return;
    auto rows = db().prepare("SELECT id, dims, dtype FROM spaces ORDER BY id");
    if (!rows) return;
    (void)rows->for_each_row([&](const Statement& row) {
      auto id = cells::id(row, 0);
      if (!id) return;
      std::string dtype = cells::text(row, 2).value_or("");
      auto parsed = parse_vector_dtype(dtype);
      // The space is stored below even so, without a value size. Its vectors then find a known
      // space and are skipped, rather than each being reported under E031.
      if (!parsed) report_.add("E032", fmt::format("unknown dtype `{}`", dtype), *id);
      // Dimensions that are not a readable integer count as 0, which only an empty blob fits.
      SpaceShape shape{cells::integer(row, 1).value_or(0),
                       parsed ? std::optional<std::size_t>(vector_dtype_size(*parsed)) : std::nullopt};
      space_shapes_.insert_or_assign(std::move(*id), shape);
    });
  }

  void check_vectors() {
    if (!has_columns("vectors", {"target", "id", "space", "data"})) return;
    // Asks for the storage class and the length, so the vector bytes themselves are not handed
    // over. Both are needed: for text, `length` counts characters, not bytes.
    auto rows = db().prepare(
        "SELECT target, id, space, typeof(data), length(data) FROM vectors ORDER BY space, target, id");
    if (!rows) return;
    (void)rows->for_each_row([&](const Statement& row) {
      auto target = cells::id(row, 0);
      if (!target) return;
      // Counted before the space is looked up, so a vector with an unknown space or a wrong length
      // still counts for the `semantic` profile.
      ++vector_count_;
      std::string id = cells::text(row, 1).value_or("");
      std::string space = cells::text(row, 2).value_or("");
      std::string where = fmt::format("vectors/{}/{}/{}", space, *target, id);
      auto shape = space_shapes_.find(space);
      if (shape == space_shapes_.end()) {
        report_.add("E031", fmt::format("unknown space `{}`", space), where);
        return;
      }
      // Vectors of a space whose value type is unknown were reported with the space.
      if (!shape->second.value_size) return;
      const std::int64_t length = cells::integer(row, 4).value_or(0);
      const auto size = static_cast<std::int64_t>(*shape->second.value_size);
      const std::int64_t dims = shape->second.dims;
      // The tests run from left to right, and the division guards the product: `dims * size` is
      // only computed once it is known not to overflow. With 4-byte values, 768 dimensions need
      // exactly 3072 bytes.
      const bool fits = row.column_text(3) == "blob" && dims >= 0 &&
                        dims <= std::numeric_limits<std::int64_t>::max() / size && length == dims * size;
      if (!fits) report_.add("E030", fmt::format("vector length {} != {} x {}", length, dims, size), where);
    });
  }

  void check_fts_index() {
    // A missing index was already reported by `check_tables_and_columns`.
    if (!reader_.schema().tables.contains(std::string(fts_table))) return;
    std::vector<std::string_view> tables{fts_table};
    if (reader_.schema().tables.contains(std::string(fts_trigram_table))) tables.push_back(fts_trigram_table);
    if (auto checked = check_fts_integrity(tables); !checked) {
      // SQLite's own text, without the prefix of the error's display text.
      report_.add("E070", fmt::format("FTS index out of sync: {}", checked.error().payload()), fts_table);
    }
  }

  // FTS5's integrity check is issued as an INSERT, which the read-only connection refuses; it runs on a
  // private copy that is hardened like every reading connection, so no trigger, view or untrusted schema
  // function of the file runs, but that accepts writes. The copy is SQLite's own temporary file, filled page
  // by page, so that checking a large file never holds the whole of it in memory.
  Result<void> check_fts_integrity(std::span<const std::string_view> tables) const {
    auto copy = Connection::open_temporary();
    if (!copy) return std::unexpected(copy.error());
    // The check below reads only the copy, so the copy has to be complete; a failure to make it is
    // reported like a failed check.
    if (auto copied = copy->copy_from(db()); !copied) return copied;
    if (auto hardened = harden_connection(*copy, default_open_limits().max_sqlite_length); !hardened) {
      return hardened;
    }
    // Has to follow the hardening, so that the copy ends up accepting the INSERT whatever the
    // hardening set.
    if (auto writable = copy->exec("PRAGMA query_only = 0"); !writable) return writable;
    for (std::string_view table : tables) {
      // The index's own structure is looked at before FTS5 walks it. A misfit is given the code
      // SQLite uses for a corrupt virtual table, so both kinds of damage reach the report as E070.
      if (!index_structure_fits(*copy, table) || !index_leaf_pages_fit(*copy, table)) {
        return std::unexpected(sqlite_error(nullptr, SQLITE_CORRUPT_VTAB));
      }
      // FTS5 takes commands through a column named after the table, hence the name twice. The rank
      // of 1 makes it compare the index with the content table as well, not just with itself.
      auto checked = copy->exec(
          fmt::format("INSERT INTO \"{0}\"(\"{0}\", rank) VALUES('integrity-check', 1)", table));
      // The first table that fails ends the check, so at most one E070 is reported.
      if (!checked) return checked;
    }
    return {};
  }

  void check_blob_digests() {
    if (!has_columns("blobs", {"key", "sha256", "data"})) return;
    // The digests as the file states them, by key, to be held against those computed from the
    // data. They are read separately because the dump gives only computed ones.
    std::map<std::string, std::string, std::less<>> stored;
    if (auto entries = list_blobs(reader_)) {
      for (BlobEntry& entry : *entries) stored.insert_or_assign(std::move(entry.key), std::move(entry.sha256));
    }
    auto computed = dump_blobs(reader_);
    if (!computed) return;
    for (const BlobDigest& digest : *computed) {
      // Byte for byte: a stored digest in upper case does not match.
      auto found = stored.find(digest.key);
      // A blob without a stored digest is reported just as one with a different digest.
      if (found == stored.end() || found->second != digest.sha256) {
        report_.add("E080", "blob sha256 mismatch", digest.key);
      }
    }
  }

  // The stored hash is only worth comparing in a file without errors: any error may come from content that
  // the hash covers.
  void check_content_hash() {
    // A file without a stored hash is not compared, and its signature is not looked at either,
    // since the signature is checked against the hash.
    auto stored = meta_.find("content_sha256");
    if (stored == meta_.end() || !report_.errors().empty()) return;
    std::string computed;
    if (auto dump = read_dump(reader_)) {
      computed = compute_content_sha256(std::move(*dump));
    } else {
      // This text stands where the hash would be, so that a dump that cannot be made ends in the
      // mismatch below instead of passing unnoticed.
      computed = fmt::format("unavailable ({})", dump.error().message());
    }
    if (computed != stored->second) {
      report_.add("E081", "content_sha256 does not match the canonical dump", "tolm_meta.content_sha256");
      return;
    }
    auto signature = meta_.find("signature");
    if (signature == meta_.end()) return;
    auto signer = meta_.find("signer");
    // Reached only when the computed hash equals the stored one, so the signature is checked
    // against the content actually read. A missing signer is passed as an empty text.
    if (!verify_signature(computed, signature->second, signer == meta_.end() ? "" : signer->second)) {
      report_.add("E082", "signature does not verify", "tolm_meta.signature");
    }
  }

  void check_profile() {
    auto has_word = [&](std::string_view word) {
      return std::find(profile_.begin(), profile_.end(), word) != profile_.end();
    };
    // The profile is a promise about the content, and a broken one is only a warning. A file
    // without the word gets no issue, with or without vectors.
    if (has_word("semantic") && vector_count_ == 0) {
      report_.add("W100", "profile `semantic` without vectors", "tolm_meta.profile");
    }
    // The column test comes first because `has_time_anchor` also answers false when it cannot read
    // the anchors.
    if (has_word("media") && has_columns("units", {"anchor"}) && !has_time_anchor()) {
      report_.add("W101", "profile `media` without time anchors", "tolm_meta.profile");
    }
  }

  bool has_time_anchor() const {
    auto rows = db().prepare("SELECT anchor FROM units");
    if (!rows) return false;
    bool found = false;
    (void)rows->for_each_row([&](const Statement& row) {
      // The visitor cannot end the walk without a failure, so after a match the remaining rows are
      // stepped through but not parsed.
      if (found) return;
      auto cell = cells::text(row, 0);
      if (!cell) return;
      auto anchor = parse_json_cell(*cell);
      const std::string* type = anchor ? json_to_string(json_member(*anchor, "type")) : nullptr;
      found = type != nullptr && *type == "time";
    });
    return found;
  }

  struct SpaceShape {
    std::int64_t dims = 0;
    std::optional<std::size_t> value_size;  // none for an unknown value type
  };

  Reader reader_;
  ReportBuilder report_;
  // The columns found in each required table, by table name. A missing table has no entry; a table
  // whose listing failed has an empty one.
  std::map<std::string, std::vector<std::string>, std::less<>> columns_;
  std::map<std::string, std::string, std::less<>> meta_;
  std::vector<std::string> profile_;
  // Set only when there is exactly one document and its count is a readable integer.
  std::optional<std::int64_t> declared_unit_count_;
  // Unit id to text, filled by `check_units`. It stays empty when the units cannot be read, and
  // anchors are then checked without text.
  std::map<std::string, std::string, std::less<>> unit_texts_;
  std::map<std::string, SpaceShape, std::less<>> space_shapes_;
  std::size_t vector_count_ = 0;
};

// Ends the validation early: adds one last issue to those gathered so far and closes the report
// with neither version nor profile, as no check has established them.
ValidationReport stop(ReportBuilder report, std::string_view code, std::string_view message, std::string_view where) {
  report.add(code, message, where);
  return finish_report(std::move(report), std::nullopt, {});
}

// A generation-4 file is only looked at for its tables and unsafe objects.
ValidationReport validate_legacy(const Reader& reader, ReportBuilder report) {
  report.add("W110", fmt::format("legacy TOLM {} file", reader.version()), "header");
  for (std::string_view table : required_legacy_tables) {
    if (!reader.schema().tables.contains(std::string(table))) {
      report.add("E010", fmt::format("missing legacy table `{}`", table), table);
    }
  }
  // The same test as for newer files, but told that the schema is of generation 4.
  for (const std::string& object : unsafe_objects(reader.schema(), /*legacy=*/true)) {
    report.add("E020", fmt::format("{} is not allowed", object), object);
  }
  return finish_report(std::move(report), reader.version(), {});
}

}  // namespace

// Turns the reason a file could not be opened into an issue code, reusing those of the later
// checks where they fit. Any kind not listed gives the general E001.
std::string_view opening_issue_code(FormatErrorKind kind) {
  switch (kind) {
    case FormatErrorKind::NotTolm: return "E002";
    case FormatErrorKind::UnsafeSchema: return "E020";
    case FormatErrorKind::UnknownRequiredExtension: return "E060";
    case FormatErrorKind::InvalidAnchor: return "E040";
    case FormatErrorKind::Vector: return "E030";
    default: return "E001";
  }
}

// Always answers with a report: a file that cannot be opened yields one issue, even when the cause
// lies with the disk and not with the document. `try_validate_path` keeps those cases apart.
ValidationReport validate_path(const std::filesystem::path& path) {
  ReportBuilder report;
  auto opened = connect_path(path, lenient_open_limits());
  if (!opened) {
    return stop(std::move(report), opening_issue_code(opened.error().kind()), opened.error().message(), path.string());
  }
  return validate_document(std::move(*opened), std::move(report));
}

Result<ValidationReport> try_validate_path(const std::filesystem::path& path, std::optional<FileIdentity>* file) {
  auto opened = connect_path(path, lenient_open_limits());
  // Filled in before the failure is handled, so the caller's value is overwritten in either case,
  // with none when the opening failed.
  if (file != nullptr) *file = opened ? opened->file : std::nullopt;
  if (!opened) {
    // Such a failure is returned as an error, because a report would blame the document for it.
    // Other opening failures do describe the file and become a report.
    if (opened.error().says_nothing_of_document()) return fail(opened.error());
    return validate_failed_opening(path, opened.error());
  }
  return validate_opened(std::move(*opened), ReportBuilder(), true);
}

ValidationReport validate_inflated(const InflatedFile& file) {
  auto opened = connect_inflated(file.source, file.image, lenient_open_limits());
  if (!opened) return validate_failed_opening(file.source, opened.error());
  return validate_document(std::move(*opened), ReportBuilder());
}

ValidationReport validate_failed_opening(const std::filesystem::path& path, const FormatError& error) {
  return stop(ReportBuilder(), opening_issue_code(error.kind()), error.message(), path.string());
}

ValidationReport validate_document(PathConnection opened, ReportBuilder report) {
  // The dereference relies on the last argument: with false, `validate_opened` has no path that
  // returns an error. Any new failure added there must keep to that.
  return *validate_opened(std::move(opened), std::move(report), false);
}

// With `refuse_unreadable`, a failed read that says nothing of the document is returned as an
// error; without it, the same failure ends up in the report. The steps narrow down in turn:
// schema, generation, columns, version, and then the checks for that generation.
Result<ValidationReport> validate_opened(PathConnection opened, ReportBuilder report, bool refuse_unreadable) {
  // One read transaction for the whole run, ended when the connection closes: every check sees one state of
  // the file, and none is skipped because another program began to write it meanwhile (its commit waits).
  (void)opened.connection.exec("BEGIN");
  auto schema = inspect_schema(opened.connection);
  if (!schema) {
    if (refuse_unreadable && schema.error().says_nothing_of_document()) return fail(schema.error());
    return stop(std::move(report), "E001", fmt::format("cannot read the SQLite schema: {}", schema.error().message()),
                "sqlite_master");
  }
  const Dialect dialect = detect_dialect(**schema);
  // Decided from the schema alone, before the tables are looked at, so an unrelated SQLite
  // database gets one clear issue instead of a list of missing tables.
  if (dialect == Dialect::Foreign) {
    return stop(std::move(report), "E002",
                fmt::format("not a TOLM database (application_id {}, user_version {})", (*schema)->application_id,
                            (*schema)->user_version),
                "header");
  }
  // The connection moves into the reader, and the open read transaction goes with it, so `opened`
  // must not be used for reading after this.
  auto reader = discover_columns(std::move(opened.connection), opened.gzip_wrapped, std::move(opened.path),
                                 std::move(*schema), dialect);
  if (!reader) return stop(std::move(report), "E001", reader.error().message(), "sqlite");
  if (auto checked = check_version(*reader); !checked) {
    return stop(std::move(report), "E002", checked.error().message(), "header");
  }
  if (dialect == Dialect::Legacy) return validate_legacy(*reader, std::move(report));
  Validation validation(std::move(*reader), std::move(report));
  ValidationReport done = validation.run();
  // A check that could not read part of the file skipped it, or reported what it did not see: a read the disk
  // failed says nothing of the document.
  if (refuse_unreadable) {
    // Asked only after the whole run, since any step may have met the failure and passed over it.
    // The finished report is then dropped in favour of the error.
    if (const int number = validation.failed_read_errno(); number != 0) return fail(FormatError::io(number));
  }
  return done;
}

}  // namespace tolm::format
