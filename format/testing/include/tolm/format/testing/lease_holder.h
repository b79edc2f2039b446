#pragma once
// Another program holding a lease on a document file, for tests only (the target `tolm_format_testing`), as a
// Samba server holds one for a client's oplock or an NFS server for a delegation: a child process of the test
// opens the file and takes the system's lease on it (fcntl F_SETLEASE). An open of the file that the lease
// forbids (any open, under a write lease) breaks it: the system tells the holder (SIGIO) and holds the open
// back until the holder lets go, or its lease-break time runs out. The child lets go a moment after it is told,
// as a server does once its client has written back. So a test can see whether an open waits for the holder,
// as it should, or gives up at once.
//
// Every wait is bounded: a child that is never told lets go after 60 seconds, one that does not end when
// dropped is killed.
//
// Make it while this process has no descriptor of the file open (a write lease is refused while anyone has the
// file open; the child begins as a copy of this process, with its descriptors).
//
// Thread-safety: an object is used by one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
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
  // and answers once it holds the lease.
  static std::expected<LeaseHolder, Refusal> start(const std::filesystem::path& path, Kind kind,
                                                   std::chrono::milliseconds hold);

  LeaseHolder(LeaseHolder&& other) noexcept;
  LeaseHolder& operator=(LeaseHolder&&) = delete;
  // Tells the holder to end and waits for its end; one whose lease was never broken is killed (its lease goes
  // with it).
  ~LeaseHolder();

  // Whether the lease was broken, and the holder let go, by now or within `wait`.
  bool broken(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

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
