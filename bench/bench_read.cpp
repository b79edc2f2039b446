// Opening a document and reading its document record and all its units, as the program does for every
// document it opens, against the floor: the same rows read by a bare SQLite SELECT in the same run.
//
// The document (2,000 units of page-sized text, 20,000 fragments) is generated with plain SQL over the
// schema text into a temporary file. The counter "ratio" is read time over floor time; the goal is at most
// 1.3.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "correr.h"
#include "tolm/format/document.h"
#include "tolm/format/reader.h"
#include "tolm/format/schema.h"
#include "tolm/format/testing/database.h"
#include "tolm/format/unit.h"

namespace {

using namespace tolm::format;
using testing::Database;
using testing::Value;

constexpr int unit_count = 2000;
constexpr int fragments_per_unit = 10;

// Words of a page, deterministic so that every run reads the same file.
std::string page_text(std::mt19937& random, std::size_t length) {
  static constexpr std::string_view words[] = {"el", "libro", "que", "de", "la", "historia", "capítulo", "y",
                                               "en", "caballero", "lugar", "Mancha", "nombre", "acordarme",
                                               "hidalgo", "lanza", "astillero", "adarga", "antigua", "rocín"};
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += random() % 12 == 0 ? ".\n" : " ";
    text += words[random() % std::size(words)];
  }
  return text;
}

void check(const Result<void>& done) {
  if (!done) throw std::runtime_error(done.error().message());
}

// Writes the benchmark document to `path`: one document row, the units, their fragments and the full-text
// index, as plain inserts over the schema text.
void write_document(const std::filesystem::path& path) {
  auto db = Database::open(path);
  if (!db) throw std::runtime_error(db.error().message());
  check(db->exec(current_schema_sql()));
  check(db->exec(fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {}; BEGIN;", tolm_application_id,
                             tolm_user_version)));
  check(db->exec(fmt::format(
      "INSERT INTO tolm_meta VALUES ('tolm_version', '5.0');"
      "INSERT INTO documents (id, kind, metadata, source_sha256, source_ref, mime, bytes, unit_count, created, "
      "updated, title, authors, year, language) VALUES ('doc', 'book', "
      "'{{\"type\":\"book\",\"title\":\"Historia\",\"author\":[{{\"family\":\"Cervantes\",\"given\":\"Miguel\"}}],"
      "\"issued\":{{\"date-parts\":[[1605]]}}}}', '{}', 'blob:source', 'application/pdf', 73400320, {}, "
      "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z', 'Historia', 'Miguel de Cervantes', 1605, 'es');",
      std::string(64, 'a'), unit_count)));

  auto unit = db->prepare(
      "INSERT INTO units (id, document, ord, anchor, text, header, image, thumbnail, reader, confidence, printed) "
      "VALUES (?1, 'doc', ?2, ?3, ?4, 'Historia', ?5, ?6, 'ocr', 0.97, ?7)");
  auto fragment = db->prepare(
      "INSERT INTO fragments (id, document, unit, ord, text, context, anchor) VALUES (?1, 'doc', ?2, ?3, ?4, ?5, ?6)");
  if (!unit || !fragment) throw std::runtime_error("cannot prepare the inserts");
  std::mt19937 random(5);
  for (int u = 1; u <= unit_count; ++u) {
    std::string id = fmt::format("u{:04}", u);
    std::string text = page_text(random, 1800);
    std::vector<Value> values{id, std::int64_t{u}, fmt::format(R"({{"type":"page","physical":{}}})", u), text,
                                 fmt::format("blob:p{}.jpg", u), fmt::format("blob:t{}.jpg", u), std::to_string(u)};
    check(unit->bind_all(values));
    if (!unit->step()) throw std::runtime_error("cannot insert a unit");
    check(unit->reset());
    for (int f = 0; f < fragments_per_unit; ++f) {
      std::int64_t ord = std::int64_t{u} * fragments_per_unit + f;
      std::vector<Value> fields{fmt::format("{}-f{}", id, f), id, ord, text.substr(f * 180, 180), "Historia",
                                   fmt::format(R"({{"type":"text","unit":"{}","start":{}}})", id, f * 180)};
      check(fragment->bind_all(fields));
      if (!fragment->step()) throw std::runtime_error("cannot insert a fragment");
      check(fragment->reset());
    }
  }
  check(db->exec("COMMIT; INSERT INTO fragments_fts(fragments_fts) VALUES ('rebuild');"));
}

// The benchmark document, written once and removed at exit.
class BenchDocument {
 public:
  BenchDocument() {
    std::random_device device;
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("tolm-bench-{:016x}.tolm", std::uniform_int_distribution<std::uint64_t>()(device));
    write_document(path_);
  }
  ~BenchDocument() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& document_path() {
  static BenchDocument document;
  return document.path();
}

// What the program does for every document it opens: open it, read the document record and all units.
bool open_and_read(const std::filesystem::path& path) {
  auto reader = open_path(path);
  if (!reader) return false;
  auto document = read_document(*reader);
  auto units = read_units(*reader);
  benchmark::DoNotOptimize(document);
  benchmark::DoNotOptimize(units);
  return document && units && units->size() == unit_count;
}

// The floor: the same two SELECTs on a plain read-only connection, each cell copied into a plain row.
struct BareRow {
  std::vector<std::string> texts;
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
};

void read_bare(const Database& db, const char* sql, std::vector<BareRow>& rows) {
  auto statement = db.prepare(sql);
  if (!statement) throw std::runtime_error(statement.error().message());
  while (statement->step().value_or(false)) {
    BareRow row;
    const int columns = statement->column_count();
    for (int c = 0; c < columns; ++c) {
      switch (statement->column_type(c)) {
        case testing::ValueType::Integer: row.integers.push_back(statement->column_int64(c)); break;
        case testing::ValueType::Real: row.reals.push_back(statement->column_double(c)); break;
        case testing::ValueType::Null: break;
        default: row.texts.emplace_back(statement->column_text(c));
      }
    }
    rows.push_back(std::move(row));
  }
}

bool bare_read(const std::string& path) {
  auto db = Database::open_read_only(path);
  if (!db) return false;
  std::vector<BareRow> document;
  std::vector<BareRow> units;
  read_bare(*db,
            "SELECT id, kind, metadata, source_sha256, source_ref, mime, bytes, unit_count, duration, created, "
            "updated, title, authors, year, language, rights FROM documents ORDER BY rowid LIMIT 1",
            document);
  read_bare(*db,
            "SELECT id, document, ord, anchor, text, notes, header, footer, image, thumbnail, reader, confidence, "
            "printed, t0, t1, words FROM units ORDER BY ord, id",
            units);
  benchmark::DoNotOptimize(document);
  benchmark::DoNotOptimize(units);
  return units.size() == unit_count;
}

template <class Read>
double seconds_of(Read read, bool& ok) {
  auto start = std::chrono::steady_clock::now();
  ok = read() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time is that of the library's read. The floor is measured in the same iterations, alternating which of
// the two goes first, so that a busy machine weighs on both alike; "ratio" is read time over floor time.
void BM_OpenReadDocumentAndUnits(benchmark::State& state) {
  const std::filesystem::path& path = document_path();
  const std::string path_text = path.string();
  double read_seconds = 0;
  double floor_seconds = 0;
  bool ok = true;
  bool read_first = true;
  for (auto _ : state) {
    double read = 0;
    double floor = 0;
    if (read_first) {
      read = seconds_of([&] { return open_and_read(path); }, ok);
      floor = seconds_of([&] { return bare_read(path_text); }, ok);
    } else {
      floor = seconds_of([&] { return bare_read(path_text); }, ok);
      read = seconds_of([&] { return open_and_read(path); }, ok);
    }
    read_first = !read_first;
    if (!ok) {
      state.SkipWithError("a read failed");
      break;
    }
    state.SetIterationTime(read);
    read_seconds += read;
    floor_seconds += floor;
  }
  if (floor_seconds > 0) {
    state.counters["floor_ms"] = benchmark::Counter(floor_seconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = read_seconds / floor_seconds;
  }
}

BENCHMARK(BM_OpenReadDocumentAndUnits)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply(nerith::bench::medir<3>);

}  // namespace

int main(int argc, char** argv) { return nerith::bench::correr(argc, argv, "."); }
