// Writing a 2,000-unit document (the generator's default shape: three paragraphs per unit, a facsimile and a
// thumbnail per unit, a figure every five units, three 64-dimensional spaces), against the floor: SQLite
// alone inserting the same rows with plain prepared statements in one transaction, rebuilding the full-text
// index, vacuuming (every finished file is vacuumed) and serialising the database.
//   floor/docgen_2000    the bare SQLite work on rows prepared beforehand
//   write/docgen_2000    the generator through the writer, finished into file bytes (text, images and
//                        vector encoding included)
//   convert/docgen_2000  opening those bytes, copying them into a new writer and finishing it
//   seal/docgen_2000     finishing the generated writer sealed with a content hash (a re-open and a dump
//                        on top of a plain finish; building the writer is not timed)

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "floor_ratio.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/convert.h"
#include "tolm/format/finish.h"
#include "tolm/format/reader.h"
#include "tolm/format/schema.h"
#include "tolm/format/testing/database.h"

namespace {

using tolm::format::Bytes;
using tolm::format::testing::Database;
using tolm::format::testing::Value;

tolm::docgen::Options options() {
  tolm::docgen::Options o;
  o.units = 2000;
  return o;
}

const Bytes& document_bytes() {
  static const Bytes bytes = *tolm::docgen::generate_document(options());
  return bytes;
}

// Every row of every table of the generated document, as the floor inserts them.
struct TableRows {
  std::string insert_sql;
  std::vector<std::vector<Value>> rows;
};

const std::vector<TableRows>& document_rows() {
  static const std::vector<TableRows> tables = [] {
    std::vector<TableRows> out;
    auto db = Database::open_image(document_bytes());
    if (!db) std::abort();
    for (const tolm::format::testing::TableShape& spec : tolm::format::testing::document_tables()) {
      TableRows table;
      std::string columns;
      std::string placeholders;
      for (std::size_t i = 0; i < spec.columns.size(); ++i) {
        columns += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", spec.columns[i]);
        placeholders += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
      }
      table.insert_sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", spec.name, columns, placeholders);
      auto select = db->prepare(fmt::format("SELECT {} FROM {}", columns, spec.name));
      if (!select) std::abort();
      while (select->step().value_or(false)) {
        std::vector<Value> row;
        for (int i = 0; i < select->column_count(); ++i) row.push_back(select->column_value(i));
        table.rows.push_back(std::move(row));
      }
      out.push_back(std::move(table));
    }
    return out;
  }();
  return tables;
}

void floor_write(benchmark::State& state) {
  const auto& tables = document_rows();
  for (auto _ : state) {
    auto db = Database::open_memory();
    if (!db || !db->exec(tolm::format::current_schema_sql()) || !db->exec("BEGIN")) std::abort();
    for (const TableRows& table : tables) {
      auto insert = db->prepare(table.insert_sql);
      if (!insert) std::abort();
      for (const auto& row : table.rows) {
        if (!insert->bind_all(row) || !insert->step() || !insert->reset()) std::abort();
      }
    }
    if (!db->exec("COMMIT") || !db->exec("INSERT INTO fragments_fts(fragments_fts) VALUES('rebuild')") ||
        !db->exec("VACUUM")) {
      std::abort();
    }
    auto image = db->serialize();
    benchmark::DoNotOptimize(image);
  }
}

void write_document(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = tolm::docgen::generate_document(options());
    if (!bytes) state.SkipWithError(bytes.error().message().c_str());
    benchmark::DoNotOptimize(bytes);
  }
}

void convert_document(benchmark::State& state) {
  const Bytes& source = document_bytes();
  for (auto _ : state) {
    auto reader = tolm::format::open_bytes(source, tolm::format::lenient_open_limits());
    if (!reader) std::abort();
    auto writer = tolm::format::convert_to_current(*reader);
    if (!writer) std::abort();
    auto bytes = tolm::format::finish(*writer);
    if (!bytes) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
}

void seal_document(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto writer = tolm::docgen::build_document(options());
    if (!writer) std::abort();
    writer->seal() = tolm::format::Seal::content_hash();
    state.ResumeTiming();
    auto bytes = tolm::format::finish(*writer);
    if (!bytes) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(floor_write)->Name("floor/docgen_2000")->Unit(benchmark::kMillisecond);
BENCHMARK(write_document)->Name("write/docgen_2000")->Unit(benchmark::kMillisecond);
BENCHMARK(convert_document)->Name("convert/docgen_2000")->Unit(benchmark::kMillisecond);
BENCHMARK(seal_document)->Name("seal/docgen_2000")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return nerith::bench::run_with_floor_ratios(argc, argv, "."); }
