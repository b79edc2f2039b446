/*
 * Table tests for the functions that read a model hub's response headers and pin a download URL to
 * a commit. The header parsers share one contract: surrounding spaces and line ends are ignored,
 * and a value that is not fully well formed gives nullopt instead of a partial result. The URL
 * function has no such failure value and hands back its input unchanged when there is nothing to
 * replace.
 */
#include "hub.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolm::infer::hub {
namespace {

const std::string kSha = "5f2b51ca2fdc5baa31ec02e002f69aec41d15ddd1be2f4bd1296d4fd8d94a9d6";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// The length and the alphabet are both checked: dropping one digit and adding "g" keeps 64
// characters, so a length test alone would accept it. Capitals are accepted but come back in lower
// case, so results can be compared as plain strings.
TEST(Hub, Sha256OnlyFromA64DigitTag) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::string> sha256;
  };
  const std::vector<Case> cases = {
      {"quoted", "\"" + kSha + "\"", kSha},
      {"bare", kSha, kSha},
      {"weak", "W/\"" + kSha + "\"", kSha},
      {"spaces_and_line_end", "  \"" + kSha + "\"\r\n", kSha},
      {"capitals_lowered", "\"5F2B51CA2FDC5BAA31EC02E002F69AEC41D15DDD1BE2F4BD1296D4FD8D94A9D6\"", kSha},
      {"git_blob_hash", "\"" + kCommit + "\"", std::nullopt},
      {"one_digit_short", "\"" + kSha.substr(1) + "\"", std::nullopt},
      {"one_digit_long", "\"" + kSha + "0\"", std::nullopt},
      {"not_hex", "\"" + kSha.substr(1) + "g\"", std::nullopt},
      {"with_suffix", "\"" + kSha + "-gzip\"", std::nullopt},
      {"empty", "", std::nullopt},
      {"only_quotes", "\"\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256_from_etag(c.value), c.sha256);
  }
}

// The whole value has to match, not just its first 40 digits: neither a path tail after a valid
// commit nor a 64-digit hash may pass, since the result can become a URL segment.
TEST(Hub, CommitOnlyFrom40Digits) {
  EXPECT_EQ(commit_from_header(kCommit), kCommit);
  EXPECT_EQ(commit_from_header(" 0123456789ABCDEF0123456789abcdef01234567\r\n"), kCommit);
  EXPECT_EQ(commit_from_header("main"), std::nullopt);
  EXPECT_EQ(commit_from_header(kCommit + "/../x"), std::nullopt);
  EXPECT_EQ(commit_from_header(kSha), std::nullopt);
}

TEST(Hub, ContentRangeStartOnlyFromAWellFormedRange) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> start;
  };
  // Positions are inclusive, so with a total of 100 the last valid end is 99. The unit is matched
  // without regard to case, and "*" as the total is accepted. The fourth row sits at the top of
  // the 64-bit range: its total is the largest uint64 and its start is one less.
  const std::vector<Case> cases = {
      {"bytes 10-99/100", 10},
      {" bytes 0-0/1\r\n", 0},
      {"Bytes 10-99/*", 10},
      {"bytes 18446744073709551614-18446744073709551614/18446744073709551615", 18446744073709551614u},
      {"bytes */100", std::nullopt},   // unsatisfied: no part at all
      {"bytes 10-9/100", std::nullopt},  // ends before it starts
      {"bytes 10-100/100", std::nullopt},  // past the total
      {"bytes 10-99", std::nullopt},
      {"bytes -10-99/100", std::nullopt},
      {"bytes +10-99/100", std::nullopt},
      {"bytes 10-99/100x", std::nullopt},
      {"items 10-99/100", std::nullopt},
      {"bytes 99999999999999999999-1/2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(content_range_start(c.value), c.start);
  }
}

TEST(Hub, UrlAtCommitReplacesTheRevisionSegment) {
  struct Case {
    std::string url;
    std::string pinned;
  };
  // Only the segment after "resolve" changes, so host, port and subfolders survive. A URL already
  // at the commit maps to itself.
  const std::vector<Case> cases = {
      {"https://huggingface.co/o/r/resolve/main/a.gguf", "https://huggingface.co/o/r/resolve/" + kCommit + "/a.gguf"},
      {"http://127.0.0.1:9/o/r/resolve/v1.0/sub/b.gguf", "http://127.0.0.1:9/o/r/resolve/" + kCommit + "/sub/b.gguf"},
      {"https://h/o/r/resolve/" + kCommit + "/a", "https://h/o/r/resolve/" + kCommit + "/a"},
      {"https://h/o/r/resolve/main", "https://h/o/r/resolve/main"},  // no file after the revision
      {"https://h/o/r/resolve//a", "https://h/o/r/resolve//a"},      // no revision
      {"https://h/o/r/blob/main/a", "https://h/o/r/blob/main/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_at_commit(c.url, kCommit), c.pinned);
  }
}

}  // namespace
}  // namespace tolm::infer::hub
