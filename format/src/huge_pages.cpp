/*
 * Counts the system's free blocks of huge-page size and grants requests against half of that
 * count. `take` works from a remembered balance and calls `look_` when that balance is missing,
 * too old or too small; the usual look reads /proc/buddyinfo and has `free_huge_page_blocks` add
 * up its zones. Grants are subtracted but never handed back: the next look replaces the balance.
 */
#include "huge_pages.h"

#include <charconv>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolm::format {

namespace {

// The next word of `text` from `at` on (spaces, tabs and commas apart), moving `at` past it.
std::string_view next_word(std::string_view text, std::size_t& at) {
  const auto apart = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  while (at < text.size() && apart(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && !apart(text[at])) ++at;
  return text.substr(start, at - start);
}

}  // namespace

std::optional<std::uint64_t> free_huge_page_blocks(std::string_view buddyinfo, unsigned order) {
  std::optional<std::uint64_t> blocks;
  while (!buddyinfo.empty()) {
    const std::size_t end = buddyinfo.find('\n');
    const std::string_view line = buddyinfo.substr(0, end);
    buddyinfo = end == std::string_view::npos ? std::string_view() : buddyinfo.substr(end + 1);
    std::size_t at = 0;
    // "Node", its number, "zone", the zone's name.
    if (next_word(line, at) != "Node" || next_word(line, at).empty() || next_word(line, at) != "zone" ||
        next_word(line, at).empty()) {
      continue;
    }
    std::uint64_t zone_blocks = 0;
    for (unsigned block_order = 0;; ++block_order) {
      const std::string_view word = next_word(line, at);
      std::uint64_t count = 0;
      // A zone's counts end at the first word that is not a number, which includes the empty word
      // at the line's end.
      if (word.empty() || std::from_chars(word.data(), word.data() + word.size(), count).ec != std::errc()) break;
      // A larger block splits into blocks of `order`: with `order` 9, a count of 3 at order 10
      // adds 3 << 1 = 6. The bound of 32 keeps the shift below the width of the type.
      if (block_order >= order && block_order - order < 32) zone_blocks += count << (block_order - order);
    }
    // Set from the first zone line on, so zones with no free block give 0 and a text without zones
    // gives none.
    blocks = blocks.value_or(0) + zone_blocks;
  }
  return blocks;
}

bool HugePageAllowance::take(std::uint64_t pages, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const bool stale_look = !looked_ || now - *looked_ >= stale;
  // `looked_` holds a time whenever the right side is evaluated, since an empty one already made
  // `stale_look` true.
  if (stale_look || (left_ < pages && now - *looked_ >= relook)) {
    const std::optional<std::uint64_t> free = look_();
    // 300 free blocks leave 150 to grant; 127 blocks, or an unknown number, leave 0.
    left_ = free && *free >= least_free ? *free / 2 : 0;
    looked_ = now;
  }
  if (left_ < pages) return false;
  left_ -= pages;
  return true;
}

void HugePageAllowance::look_with(Look look) {
  std::lock_guard lock(mutex_);
  look_ = std::move(look);
  looked_.reset();
  left_ = 0;
}

std::optional<std::uint64_t> system_free_huge_page_blocks() {
#ifdef __linux__
  // The order of a 2 MiB block of the system's pages.
  static const unsigned order = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    // With pages of 4096 bytes this stops at 9, as 4096 << 9 is exactly 2 MiB.
    unsigned o = 0;
    while (page > 0 && (static_cast<std::uint64_t>(page) << (o + 1)) <= (std::uint64_t{2} << 20)) ++o;
    return o;
  }();
  const int fd = ::open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[8192];
  std::size_t size = 0;
  // One read may return part of the text, so reading goes on until the end, an error or a full
  // buffer.
  while (size < sizeof text) {
    const ssize_t got = ::read(fd, text + size, sizeof text - size);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return free_huge_page_blocks(std::string_view(text, size), order);
#else
  return std::nullopt;
#endif
}

HugePageAllowance& vector_huge_page_allowance() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static HugePageAllowance* allowance = new HugePageAllowance(system_free_huge_page_blocks);
  return *allowance;
}

}  // namespace tolm::format
