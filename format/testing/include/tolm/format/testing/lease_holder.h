#pragma once
// Another program holding a lease on a document file, for tests only (the target `tolm_format_testing`), as a
// Samba server holds one for a client's oplock or an NFS server for a delegation: a child process of the test
// opens the file and takes the system's lease on it (fcntl F_SETLEASE). An open of the file that the lease
// forbids (any open, under a write lease) breaks it: the system tells the holder (SIGIO) and holds the open
// back until the holder lets go, or its lease-break time runs out. The child lets go a moment after it is told,
// as a server does once its client has written back, or when the test asks it to (`let_go`). So a test can see
// whether an open waits for the holder, as it should, or gives up at once. A holder may also take its lease
// back a moment after it let go, as a server does for its client's next oplock, and so on at every break: then
// only an open that is under way, or a file open, when it lets go keeps it from taking the lease back.
//
// Every wait is bounded: a child that is never told lets go after 60 seconds, one that does not end when
// dropped is killed.
//
// Make it while this process has no descriptor of the file open (a write lease is refused while any other has
// the file open). A lease refused so is asked for again for up to 10 seconds, while this process lets go of a
// descriptor it closes. The child keeps none of this process's descriptors, as another program has none.
//
// Thread-safety: an object is used by one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tolm::format::testing {

class LeaseHolder {
 public:
  // The kind of lease: a read lease forbids opens for writing, a write lease every open.
  enum class Kind { read, write };

  // Why no lease was taken: `unsupported` when the system takes none here (leases switched off, a file
  // system without them), so that a test may skip; else what failed.
  struct Refusal {
    bool unsupported = false;
    std::string why;
  };

  // Starts the holder of a lease of `kind` on the file at `path`, which lets go `hold` after the lease is broken,
  // and answers once it holds the lease. With `retake`, it takes the lease back that long after it let go
  // (asking again every 10 ms while the system refuses it, the file being open elsewhere), and lets go again
  // `hold` after each break, until it is dropped.
  static std::expected<LeaseHolder, Refusal> start(const std::filesystem::path& path, Kind kind,
                                                   std::chrono::milliseconds hold,
                                                   std::optional<std::chrono::milliseconds> retake = std::nullopt);

  LeaseHolder(LeaseHolder&& other) noexcept;
  LeaseHolder& operator=(LeaseHolder&&) = delete;
  // Tells the holder to end and waits for its end; one whose lease was never broken is killed (its lease goes
  // with it).
  ~LeaseHolder();

  // Whether the holder let go of its lease (broken, or asked by `let_go`), by now or within `wait`.
  bool broken(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // Asks the holder to let go now, as it does `hold` after a break (and, with `retake`, to take the lease
  // back as it does then).
  void let_go();

  // The system's lease-break time (/proc/sys/fs/lease-break-time): how long after an open has told a holder to
  // let go the system takes the lease away itself, at the next open; 45 seconds (its default) when it cannot be
  // read. A test of a holder that keeps its lease holds only for so long.
  static std::chrono::seconds break_time();

 private:
  LeaseHolder(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  pid_t pid_ = -1;
  int input_ = -1;   // written by the test; its end tells the child to end
  int output_ = -1;  // what the child says
  bool broken_ = false;
};

}  // namespace tolm::format::testing
