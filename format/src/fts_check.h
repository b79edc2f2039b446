#pragma once
// Records of a full-text (FTS5) index that this SQLite mishandles when they are damaged: it trusts a count or
// an offset they hold before it checks it, and a damaged one makes it read far outside a page or clear
// gigabytes of memory. Each check below refuses only records that SQLite itself calls corrupt once it gets
// that far; a document is spared the damage by having them refused first.
//
// Thread-safety: the functions on bytes are pure; those on a connection read it, as its one user at a time.

#include <cstdint>
#include <span>
#include <string_view>

#include "sqlite.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// The structure record of an index (row 10 of its data table): its header, the number of levels and of
// segments in all, then per level its merge count and its number of segments, each followed by that many
// segments. SQLite allocates each level's segments before it compares their sum with the total: false for a
// record in which a level's segments outnumber those the total leaves.
bool structure_record_fits(std::span<const std::uint8_t> record);

// A leaf page starts with two 16-bit big-endian offsets, the second of them where the page index begins; the
// page index is a run of varints: the offset of the page's first term, then each further term's distance
// from the one before. The index's own integrity check adds those up in 32-bit arithmetic and reads where the
// sum points: false for a page whose sum reaches past its terms. A page whose header is already out of range
// is left to SQLite, which reports it.
bool leaf_page_index_fits(std::span<const std::uint8_t> leaf);

// Whether the structure record of the index `table` fits; true when the index has no data table or no
// record there.
bool index_structure_fits(const Connection& db, std::string_view table);

// Whether every leaf page of the index `table` fits: the rows of its data table whose id has a segment
// number and neither the doclist-index flag nor a height. True when the data table cannot be read.
bool index_leaf_pages_fit(const Connection& db, std::string_view table);

// Leaves `db` without the full-text modules when an index of the file (a table of `schema` with a data table
// beside it) has a structure record that does not fit, so that nothing on this connection ever reads that
// index: a statement that names it then fails ("no such module: fts5") while the rest of the file reads as
// before. Does nothing when every structure record fits.
Result<void> shut_damaged_indexes(const Connection& db, const SchemaInfo& schema);

}  // namespace tolm::format
