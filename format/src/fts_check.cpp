/*
 * Finds damaged full-text index records by walking their bytes before SQLite acts on them. The
 * byte checks decode varints and answer false only for the one mismatch they look for; true also
 * covers records that are cut short or unreadable. The connection checks feed them rows of an
 * index's data table, and shut_damaged_indexes acts on the structure check alone.
 */
#include "fts_check.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

namespace tolm::format {
namespace {

// The index's varints are SQLite's: seven bits a byte, most significant first, the ninth byte whole. Bytes
// past the end read as zero, as SQLite pads the records it reads.
class VarintReader {
 public:
  VarintReader(std::span<const std::uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  bool at_end() const { return at_ >= bytes_.size(); }

  // For example, 0x81 0x00 gives (1 << 7) | 0 = 128. Eight bytes bring 56 bits, and the ninth adds
  // its full 8 to make 64.
  std::uint64_t read() {
    std::uint64_t value = 0;
    for (int length = 1; length < 9; ++length) {
      const std::uint8_t byte = next();
      value = (value << 7) | (byte & 0x7f);
      if (byte < 0x80) return value;
    }
    return (value << 8) | next();
  }

  // What the index's 32-bit reader keeps of a varint.
  std::uint32_t read32() { return static_cast<std::uint32_t>(read() & 0x7fffffff); }

 private:
  std::uint8_t next() {
    const std::uint8_t byte = at_ < bytes_.size() ? bytes_[at_] : 0;
    // Moves on even past the end, so at_end stays true once reached and the loops that ask it
    // finish.
    ++at_;
    return byte;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

// SQLite refuses more levels or segments than this before it allocates anything.
constexpr std::uint32_t max_segments = 2000;

}  // namespace

bool structure_record_fits(std::span<const std::uint8_t> record) {
  VarintReader reader(record, 4);  // after the configuration cookie
  const std::uint32_t levels = reader.read32();
  std::uint32_t segments_left = reader.read32();
  if (levels > max_segments || segments_left > max_segments) return true;
  (void)reader.read();  // the write counter
  for (std::uint32_t level = 0; level < levels; ++level) {
    if (reader.at_end()) return true;
    const std::uint32_t merging = reader.read32();
    const std::uint32_t segments = reader.read32();
    if (segments < merging) return true;
    // Compared before subtracting, as the unsigned remainder would otherwise wrap. With a total of
    // 3 and two levels of 2 segments, the first leaves 1 and the second is refused.
    if (segments > segments_left) return false;
    segments_left -= segments;
    for (std::uint32_t segment = 0; segment < segments; ++segment) {
      if (reader.at_end()) return true;
      (void)reader.read32();  // its id
      const std::uint32_t first_page = reader.read32();
      const std::uint32_t last_page = reader.read32();
      if (last_page < first_page) return true;
    }
  }
  return true;
}

bool leaf_page_index_fits(std::span<const std::uint8_t> leaf) {
  if (leaf.size() < 4) return true;
  const std::size_t terms_end = (std::size_t{leaf[2]} << 8) | leaf[3];
  if (terms_end < 4 || terms_end > leaf.size()) return true;
  VarintReader reader(leaf, terms_end);
  // Kept in 64 bits so that the sum cannot wrap back into range. With terms_end 100, the varints
  // 4, 60 and 40 add up to 4, 64 and 104, and the last is refused.
  std::uint64_t offset = 0;
  while (!reader.at_end()) {
    offset += reader.read32();
    if (offset >= terms_end) return false;
  }
  return true;
}

bool index_structure_fits(const Connection& db, std::string_view table) {
  auto record = db.prepare(fmt::format("SELECT block FROM \"{}_data\" WHERE id = 10", table));
  if (!record) return true;
  auto row = record->step();
  return !row || !*row || structure_record_fits(record->column_blob(0));
}

// Bits 31 to 36 of an id must be zero: (1 << 37) + 1 shifted right by 31 is 64, and 64 & 63 is 0,
// so that row is read.
bool index_leaf_pages_fit(const Connection& db, std::string_view table) {
  // A cell of another type is read as the index reads it, as bytes.
  auto leaves =
      db.prepare(fmt::format("SELECT block FROM \"{}_data\" WHERE id >= (1 << 37) AND (id >> 31) & 63 = 0", table));
  if (!leaves) return true;
  for (;;) {
    auto row = leaves->step();
    if (!row || !*row) return true;
    if (!leaf_page_index_fits(leaves->column_blob(0))) return false;
  }
}

Result<void> shut_damaged_indexes(const Connection& db, const SchemaInfo& schema) {
  bool damaged = false;
  for (const auto& [name, sql] : schema.tables) {
    // One misfit is enough to stop looking, since the modules are dropped for the whole
    // connection.
    if (schema.tables.contains(name + "_data") && !index_structure_fits(db, name)) {
      damaged = true;
      break;
    }
  }
  if (!damaged) return {};
  auto modules = db.prepare("PRAGMA module_list");
  if (!modules) return std::unexpected(modules.error());
  std::vector<std::string> kept;
  auto read = modules->for_each_row([&](const Statement& row) {
    std::string_view name = row.column_text(0);
    if (name != "fts5" && name != "fts5vocab") kept.emplace_back(name);
  });
  if (!read) return std::unexpected(read.error());
  std::vector<const char*> names;
  // Pointers are taken only once kept is complete, because a growing vector may move its strings.
  for (const std::string& name : kept) names.push_back(name.c_str());
  // sqlite3_drop_modules takes the modules to keep, as a list ended by a null pointer.
  names.push_back(nullptr);
  if (int result = sqlite3_drop_modules(db.handle(), names.data()); result != SQLITE_OK) {
    return std::unexpected(sqlite_error(db.handle(), result));
  }
  return {};
}

}  // namespace tolm::format
