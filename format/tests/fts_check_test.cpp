#include "fts_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolm::format {
namespace {

using Record = std::vector<std::uint8_t>;

// Records as a full-text index writes them, and damaged ones: only those SQLite would mishandle fail.
TEST(FullTextRecords, StructureRecords) {
  struct Case {
    const char* name;
    Record record;
    bool fits;
  };
  const Case cases[] = {
      // Cookie, one level, one segment, write counter 1; the level merges none and holds segment 1, pages 1..1.
      {"one segment on one level", {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1}, true},
      {"two levels of one segment each", {0, 0, 0, 0, 2, 2, 5, 0, 1, 1, 1, 1, 0, 1, 2, 2, 4}, true},
      {"empty index", {0, 0, 0, 0, 0, 0, 0}, true},
      {"a level claiming 150 million segments", {0, 0, 0, 0, 1, 1, 1, 0, 0xC7, 0xC3, 0xA3, 0x00}, false},
      {"the second level past the total", {0, 0, 0, 0, 2, 2, 5, 0, 1, 1, 1, 1, 0, 2, 2, 2, 4}, false},
      // Left to SQLite, which refuses them before it allocates anything for a level.
      {"more levels than SQLite allows", {0, 0, 0, 0, 0x8F, 0x51, 1, 1}, true},
      {"fewer segments than merging", {0, 0, 0, 0, 1, 1, 1, 0x7F, 0x7E}, true},
      {"truncated before a level", {0, 0, 0, 0, 3, 1, 1}, true},
      {"shorter than its header", {0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(structure_record_fits(c.record), c.fits);
  }
}

TEST(FullTextRecords, LeafPageIndexes) {
  struct Case {
    const char* name;
    Record leaf;
    bool fits;
  };
  const Case cases[] = {
      // Header: first rowid at 4, page index at 8; terms at 4 and 4 + 2; then the page index.
      {"two terms inside the page", {0, 4, 0, 8, 'a', 'b', 'c', 'd', 4, 2}, true},
      {"no page index", {0, 4, 0, 8, 'a', 'b', 'c', 'd'}, true},
      {"a term at the page index", {0, 4, 0, 8, 'a', 'b', 'c', 'd', 4, 4}, false},
      // 2^31 - 1 added to an offset inside the page wraps a 32-bit sum below the page.
      {"a distance that wraps", {0, 4, 0, 8, 'a', 'b', 'c', 'd', 4, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}, false},
      {"a varint running past the end", {0, 4, 0, 8, 'a', 'b', 'c', 'd', 4, 0x81}, false},
      {"header past the page", {0, 4, 0, 99, 'a'}, true},
      {"header inside itself", {0, 4, 0, 2, 9, 9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leaf_page_index_fits(c.leaf), c.fits);
  }
}

}  // namespace
}  // namespace tolm::format
