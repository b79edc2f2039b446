#pragma once
// A document file on a disk that fails, for tests: a small file system of the test's own (ext4, or ext2 keeping
// times to the second, on a loop device,
// mounted in a mount namespace of the test process's own) holding a copy of a file, which can then be made to
// fail to read past its first bytes, as a dying disk or a pulled stick does: the system answers EIO. So a test
// can see what a road answers when the disk fails, not the document.
//
// Making one takes what only an administrator has (a mount namespace, a loop device) and the program mke2fs;
// when it cannot be made, the test is told why, to skip. The test process stays in its own mount namespace
// afterwards (each test runs as a process of its own).
//
// Thread-safety: make it before the test starts any thread (a process with several threads cannot take a mount
// namespace of its own); afterwards, one thread at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tolm::format::testing {

class FailingDisk {
 public:
  // How finely the file system keeps a file's times: to the nanosecond (ext4), or to the second (ext2 with
  // small inodes, as many older disks and network mounts keep them).
  enum class Times { nanoseconds, seconds };

  // A new small file system holding a copy of the file at `source`, under the same name, all of it readable.
  // Failures: why it could not be made.
  static std::expected<FailingDisk, std::string> make(const std::filesystem::path& source,
                                                      Times times = Times::nanoseconds);

  FailingDisk(FailingDisk&& other) noexcept;
  FailingDisk& operator=(FailingDisk&&) = delete;
  // Unmounts the file system (the loop device goes with it) and removes what was made for it.
  ~FailingDisk();

  // The copy.
  const std::filesystem::path& file() const;

  // From now on, every read of the copy's bytes past its first `readable_bytes` (a multiple of 4096) fails
  // with EIO, and the file system is read-only; the first bytes still read. Failures: why the disk could not
  // be made to fail so (the copy's blocks do not lie in the order this needs, say).
  std::expected<void, std::string> fail_past(std::uint64_t readable_bytes);

 private:
  struct State;
  explicit FailingDisk(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolm::format::testing
