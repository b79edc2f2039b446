#include "huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "tolm/format/search.h"

namespace tolm::format {
namespace {

using namespace std::chrono_literals;

TEST(FreeHugePageBlocks, Table) {
  // As the system writes it: the free blocks of order 0 to 10 of each zone.
  constexpr std::string_view three_zones =
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
      "Node 0, zone    DMA32      3      4      4      4      6      6      3      1      1      2    752 \n"
      "Node 0, zone   Normal   1163    714  42274  21990   4784    864     67      4      2      1     27 \n";
  const struct {
    const char* name;
    std::string_view text;
    unsigned order;
    std::optional<std::uint64_t> blocks;
  } cases[] = {
      // Order 9: each zone's ninth count, and twice its tenth.
      {"three zones", three_zones, 9, (1 + 2 * 3) + (2 + 2 * 752) + (1 + 2 * 27)},
      {"order 10", three_zones, 10, 3 + 752 + 27},
      {"order 0 counts every free page", "Node 0, zone Normal 5 1 2\n", 0, 5 + 2 + 8},
      {"beyond the counts given", "Node 0, zone Normal 5 1 2\n", 9, 0},
      {"a fragmented zone", "Node 0, zone Normal 90000 40000 2000 100 3 0 0 0 0 0 0\n", 9, 0},
      {"no newline at the end", "Node 1, zone Normal 0 0 0 0 0 0 0 0 0 7 1", 9, 9},
      {"counts stop at the first word that is not one", "Node 0, zone Normal 0 0 0 0 0 0 0 0 0 4 x 5\n", 9, 4},
      {"other lines are skipped", "garbage\nNode 0, zone Normal 0 0 0 0 0 0 0 0 0 2\n\n", 9, 2},
      {"no zone", "", 9, std::nullopt},
      {"no zone line", "Node 0 Normal 1 2 3\n", 9, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(free_huge_page_blocks(c.text, c.order), c.blocks);
  }
}

// A look whose answer the test sets, counting how often it is asked.
struct FakeLook {
  std::optional<std::uint64_t> free;
  int looks = 0;

  HugePageAllowance::Look look() {
    return [this] {
      ++looks;
      return free;
    };
  }
};

TEST(HugePageAllowance, GrantsHalfOfTheFreeBlocksAndLooksAgainWhenSpent) {
  FakeLook fake{.free = 1000};
  HugePageAllowance allowance(fake.look());
  const auto start = HugePageAllowance::Clock::time_point{} + 1h;

  EXPECT_TRUE(allowance.take(300, start));
  EXPECT_TRUE(allowance.take(200, start));
  EXPECT_EQ(fake.looks, 1);
  // Spent, and looked at too recently to look again.
  fake.free = 400;
  EXPECT_FALSE(allowance.take(1, start + HugePageAllowance::relook / 2));
  EXPECT_EQ(fake.looks, 1);
  // Looked at again: half of 400.
  EXPECT_FALSE(allowance.take(201, start + HugePageAllowance::relook));
  EXPECT_EQ(fake.looks, 2);
  EXPECT_TRUE(allowance.take(100, start + HugePageAllowance::relook));
  // A look grown old is not trusted, however much it left: memory may have been taken since.
  fake.free = 0;
  EXPECT_FALSE(allowance.take(1, start + HugePageAllowance::relook + HugePageAllowance::stale));
  EXPECT_EQ(fake.looks, 3);
}

TEST(HugePageAllowance, GrantsNoneWhenFewOrNoneAreKnownFree) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> free;
    bool granted;
  } cases[] = {
      {"not known", std::nullopt, false},
      {"none free", 0, false},
      {"fewer than the least", HugePageAllowance::least_free - 1, false},
      {"the least", HugePageAllowance::least_free, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLook fake{.free = c.free};
    HugePageAllowance allowance(fake.look());
    EXPECT_EQ(allowance.take(1, HugePageAllowance::Clock::time_point{} + 1h), c.granted);
  }
}

#ifdef __linux__
// The advice of the mapping that holds `address` (/proc/self/smaps): "hg" when advised for huge pages, "nh"
// when advised against them, "" when neither.
std::string huge_page_advice(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
      continue;
    }
    if (!inside || !line.starts_with("VmFlags:")) continue;
    std::string advice;
    for (const char* flag : {" hg", " nh"}) {
      if (line.find(flag) != std::string::npos) advice += flag + 1;
    }
    return advice;
  }
  return "no mapping";
}

// Has the vector storage's allowance look through `look` while it lives, then at the system again.
class AllowanceLook {
 public:
  explicit AllowanceLook(HugePageAllowance::Look look) { vector_huge_page_allowance().look_with(std::move(look)); }
  ~AllowanceLook() { vector_huge_page_allowance().look_with(system_free_huge_page_blocks); }
  AllowanceLook(const AllowanceLook&) = delete;
  AllowanceLook& operator=(const AllowanceLook&) = delete;
};

// Beyond what the storage keeps of runs let go of, so that each run below is mapped for it, not taken again.
constexpr std::size_t beyond_kept = std::size_t{300} << 20;

// Vector storage asks for huge pages only while the system has them free, and a run advised before is advised
// against them when it is readied again while the system has none: its faults never wait for memory to be
// compacted.
TEST(VectorBytes, AsksForHugePagesOnlyWhileTheSystemHasThemFree) {
  FakeLook fake{.free = 0};
  {
    const AllowanceLook none_free(fake.look());
    VectorBytes bytes;
    bytes.reserve(beyond_kept);
    EXPECT_EQ(huge_page_advice(bytes.data()), "");
  }
  VectorBytes bytes;
  {
    fake.free = 1 << 20;
    const AllowanceLook all_free(fake.look());
    bytes.reserve(beyond_kept);
    EXPECT_EQ(huge_page_advice(bytes.data()), "hg");
  }
  // Grown in place, or moved, when none are free any more.
  fake.free = 0;
  const AllowanceLook none_free(fake.look());
  bytes.reserve(2 * beyond_kept);
  EXPECT_EQ(huge_page_advice(bytes.data()), "nh");
}

// A run whose pages were advised apart, as a kept run readied for the part needed then, spans several mappings:
// it still grows, keeping its bytes.
TEST(VectorBytes, GrowsWhenItsPagesWereAdvisedApart) {
  constexpr std::size_t huge = std::size_t{2} << 20;
  FakeLook fake{.free = 0};
  const AllowanceLook none_free(fake.look());
  VectorBytes bytes;
  bytes.reserve(beyond_kept);
  bytes.resize(4 * huge);
  const std::size_t marked[] = {0, huge, 2 * huge + 1, 4 * huge - 1};
  for (std::size_t at : marked) bytes.data()[at] = static_cast<std::uint8_t>(at % 251 + 1);
  ASSERT_EQ(::madvise(bytes.data() + huge, huge, MADV_NOHUGEPAGE), 0);
  ASSERT_EQ(::madvise(bytes.data() + 2 * huge, huge, MADV_HUGEPAGE), 0);
  bytes.reserve(2 * beyond_kept);
  EXPECT_GE(bytes.capacity(), 2 * beyond_kept);
  for (std::size_t at : marked) EXPECT_EQ(bytes.data()[at], static_cast<std::uint8_t>(at % 251 + 1)) << at;
}
#endif

}  // namespace
}  // namespace tolm::format
