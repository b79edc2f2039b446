#pragma once
// Another program writing a document file, for tests only (the target `tolm_format_testing`): Python's sqlite3
// module in a child process, holding the file as a user's own tools, a sync client or the document's maker
// would (testing/scripts/writer.py tells each way). Every wait is bounded: a child that does not say it is in
// place, or does not end when told, within 60 seconds is killed and the test is told why.
//
// Thread-safety: an object is used by one thread at a time.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolm::format::testing {

class OtherProgram {
 public:
  // Starts the writer in `mode` ("exclusive", "reserved", "mid-commit", "killed", "wal-loop",
  // "wal-truncate-loop", "wal-killed", "wal-steps") on the file at `path`, and answers once it says it holds the
  // file so. Failures: why it could not start, or what it said instead.
  static std::expected<OtherProgram, std::string> start(std::string_view mode, const std::filesystem::path& path);

  OtherProgram(OtherProgram&& other) noexcept;
  OtherProgram& operator=(OtherProgram&&) = delete;
  ~OtherProgram();

  // Has a writer in the "wal-steps" mode do the steps `steps` says ("commit v2 checkpoint") and waits until it
  // says they are done. Failures: what it said instead (nothing, when it ended), or that it could not be told.
  std::expected<void, std::string> tell(std::string_view steps);

  // Tells it to let the file go (its input ends) and waits for its end: its exit status, -1 when it ended by
  // a signal (the "killed" mode always does) or had to be killed.
  int finish();

 private:
  OtherProgram(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  pid_t pid_ = -1;
  int input_ = -1;   // the child's standard input, written by the test
  int output_ = -1;  // the child's standard output, read by the test
};

}  // namespace tolm::format::testing
