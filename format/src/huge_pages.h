#pragma once
// Whether storage about to be written may ask the system for huge pages (internal to the library).
//
// Storage advised for huge pages (MADV_HUGEPAGE) takes a huge page at the first write of each of its 2 MiB.
// Where the system has a free block of that size, the fault takes it at once: one fault where small pages
// take 512, and scans of the storage later miss the address translation caches far less. Where it has none
// (memory fragmented, as file pages and long-lived programs leave it on any desktop that has run a while),
// a fault in advised storage first compacts memory to make one, wherever the system's transparent huge pages
// defragment on request (their usual setting), and the program stops for it at every fault. So storage is
// advised only while the system's free blocks of huge-page size (/proc/buddyinfo) hold at least twice the
// huge pages it needs: its faults then find them free, and otherwise it takes small pages and never waits.
//
// Thread-safety: `HugePageAllowance` is used under its own lock; `free_huge_page_blocks` is pure.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tolm::format {

// The free blocks of `order` pages and larger in all zones, counted in blocks of `order` pages (a free
// block of order + 1 counts 2), from text in the form of /proc/buddyinfo: a line per zone, "Node 0, zone
// Normal" and then the free blocks of order 0, 1, 2 and on. None when the text holds no such line.
std::optional<std::uint64_t> free_huge_page_blocks(std::string_view buddyinfo, unsigned order);

// How many huge pages storage may still ask for, from the last look at the system's free blocks (half of
// them, none below `least_free` free blocks): each grant is taken from it, and it is looked at again when it
// does not cover a request (at most once every `relook`), or when older than `stale`. Half is left for other
// programs, and for the system's own needs: its faults still find free blocks when another program takes
// some meanwhile.
class HugePageAllowance {
 public:
  using Clock = std::chrono::steady_clock;
  // The free blocks of huge-page size now; none when they cannot be known (no huge page is granted then).
  using Look = std::function<std::optional<std::uint64_t>()>;

  static constexpr std::uint64_t least_free = 128;  // 256 MiB
  static constexpr Clock::duration relook = std::chrono::milliseconds(10);
  static constexpr Clock::duration stale = std::chrono::seconds(1);

  explicit HugePageAllowance(Look look) : look_(std::move(look)) {}

  // Whether storage needing `pages` huge pages may be advised for them at `now`; they are counted as taken.
  bool take(std::uint64_t pages, Clock::time_point now);

  // Looks at the free blocks through `look` from now on, forgetting the last look (for tests).
  void look_with(Look look);

 private:
  std::mutex mutex_;
  Look look_;
  std::optional<Clock::time_point> looked_;
  std::uint64_t left_ = 0;
};

// The system's free blocks of huge-page size now, from /proc/buddyinfo; none when it cannot be read.
std::optional<std::uint64_t> system_free_huge_page_blocks();

// The allowance of the process's vector storage, looking at `system_free_huge_page_blocks`.
HugePageAllowance& vector_huge_page_allowance();

}  // namespace tolm::format
