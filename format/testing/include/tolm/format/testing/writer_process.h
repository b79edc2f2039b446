#pragma once
// Another program writing a TOLM file, for tests: a child process of the test that runs SQL on the file, each
// time it is asked to, through a connection of its own (`Database::open`), and tells whether the write went
// through. So a test can see whether a read of this process keeps another program's writes out, and what a
// read meets when the file changes under it.
//
// Make it before this process holds any lock on the file: the child begins as a copy of this process, and
// SQLite's record of the locks its own process holds on a file would count those as the child's own, which
// would keep the child from ever writing it.
//
// Thread-safety: one thread at a time.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tolm::format::testing {

class WriterProcess {
 public:
  // Starts the child for the file at `path` (not opened until the first write). A child that cannot start
  // makes every `write` answer false.
  explicit WriterProcess(std::filesystem::path path);
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;
  // Ends the child and waits for it.
  ~WriterProcess();

  // Runs `sql` on the file in the child, which waits up to `wait_ms` milliseconds for another's lock on the
  // file to go (SQLite's busy timeout; 0: refused at once): true when every statement ran and was committed.
  bool write(std::string_view sql, int wait_ms = 0);

 private:
  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace tolm::format::testing
