#pragma once
// Fixtures for the format library's tests, shared by every test of format/ (link the target
// tolm_format_test_support). Documents are built inside the test from SQL; no binary fixture is kept.
//
// Failures of the helpers themselves are reported through GoogleTest (ADD_FAILURE) with the SQLite message,
// and the helper returns an empty result, so the calling test fails where it stands.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/bytes.h"
#include "tolm/format/reader.h"

namespace tolm::format::test_support {

// A new empty directory under the system's temporary directory, removed with everything in it when the
// object is dropped.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // path() / name (nothing is created).
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, replacing it.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The file image of a new in-memory database after `sql` ran on it. The connection is an ordinary writable
// one (foreign keys on, not hardened), so any schema can be built, triggers and views included. To plant
// schema rows SQLite itself would never write, start `sql` with "PRAGMA writable_schema = ON;".
Bytes database_from_sql(std::string_view sql);

// A generation-5 document: the writer's schema text, application_id TOLM, user_version 500, then `rows_sql`
// (inserts, or pragmas that change the header again).
Bytes current_document(std::string_view rows_sql = {});

// A generation-5 document as `current_document`, but with every NOT NULL constraint of the schema left out
// and foreign keys off while `rows_sql` runs, so that a test can store rows a writer never would.
Bytes relaxed_current_document(std::string_view rows_sql = {});

// The Reader of a document image, opened with `lenient_open_limits()`; a failure is reported and ends the
// process's current test with a fatal failure.
Reader open_image(const Bytes& image);

// The generation-4 schema the tests use: Spanish tables and columns as the column aliases name them, the
// meta table `tolm` (clave, valor) without a key constraint, the full-text table `fragmentos_fts` with its
// three triggers `fragmentos_ai`, `fragmentos_ad` and `fragmentos_au`, and no extensions table.
extern const std::string_view legacy_schema_sql;

// A generation-4 document: `legacy_schema_sql`, user_version 400, then `rows_sql`.
Bytes legacy_document(std::string_view rows_sql = {});

// A document of tolm-docgen with `units` units of text, without images or vectors, written at `path`; a failure
// is a fatal failure of the current test (call it inside ASSERT_NO_FATAL_FAILURE).
void write_generated(const std::filesystem::path& path, std::uint64_t units);

// One gzip member holding `data` (RFC 1952, with CRC-32 and length trailer).
Bytes gzip(std::span<const std::uint8_t> data);

// `image` with header bytes 18 and 19 set to 2, as in a database file in WAL mode.
Bytes with_wal_header(Bytes image);

// How `run_program` runs a program.
struct RunOptions {
  // Where it runs; empty: the test's own working directory.
  std::filesystem::path directory;
  // Entries "NAME=value" added to the test's environment.
  std::vector<std::string> environment;
  // A run that takes longer is killed.
  int timeout_seconds = 120;
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) without a shell, its standard input empty and
// its output and errors appended to `log`. Gives its exit status, or -1 when it could not start, was killed
// for taking too long or ended by a signal.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log, const RunOptions& options = {});

}  // namespace tolm::format::test_support
