/*
 * Forks a child that runs SQL on a database file, so that the writes come from another process.
 * `write` sends a request down one pipe and blocks until `serve`, in the child, answers on the
 * other. While `child_` is not positive, `write` returns false and the destructor does nothing.
 */
#include "tolm/format/testing/writer_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tolm/format/testing/database.h"

namespace tolm::format::testing {
namespace {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// False also at the end of the stream (a read of 0 bytes), which is how `serve` learns that the
// parent has gone.
bool read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child's loop: each request is the wait in milliseconds, the SQL's length and the SQL; each answer one
// byte, 1 when the write went through. Ends when the parent closes its end.
[[noreturn]] void serve(const std::filesystem::path& path, int requests, int answers) {
  for (;;) {
    std::int32_t wait_ms = 0;
    std::uint32_t length = 0;
    if (!read_all(requests, &wait_ms, sizeof wait_ms) || !read_all(requests, &length, sizeof length)) ::_exit(0);
    std::string sql(length, '\0');
    if (!read_all(requests, sql.data(), length)) ::_exit(0);
    // Opened anew for each request: a failed open costs only that request, answered with 0.
    auto db = Database::open(path);
    // The timeout is set first, so that `sql` itself waits up to `wait_ms` for a lock held
    // elsewhere.
    const bool written = db && db->exec("PRAGMA busy_timeout = " + std::to_string(wait_ms)) && db->exec(sql);
    const char answer = written ? 1 : 0;
    if (!write_all(answers, &answer, 1)) ::_exit(0);
  }
}

}  // namespace

WriterProcess::WriterProcess(std::filesystem::path path) {
  int requests[2];
  int answers[2];
  if (::pipe(requests) != 0) return;
  if (::pipe(answers) != 0) {
    ::close(requests[0]);
    ::close(requests[1]);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(requests[1]);
    ::close(answers[0]);
    // Never returns, so the child cannot run on into the test's own code.
    serve(path, requests[0], answers[1]);
  }
  ::close(requests[0]);
  ::close(answers[1]);
  if (child_ < 0) {
    ::close(requests[1]);
    ::close(answers[0]);
    return;
  }
  to_child_ = requests[1];
  from_child_ = answers[0];
}

WriterProcess::~WriterProcess() {
  // Both ends are closed before the wait, since `serve` leaves its loop only when a pipe fails or
  // ends.
  if (child_ <= 0) return;
  ::close(to_child_);
  ::close(from_child_);
  int status = 0;
  (void)::waitpid(child_, &status, 0);
}

bool WriterProcess::write(std::string_view sql, int wait_ms) {
  if (child_ <= 0) return false;
  // Fixed widths in the host's byte order, in the order `serve` reads them.
  const auto wait = static_cast<std::int32_t>(wait_ms);
  const auto length = static_cast<std::uint32_t>(sql.size());
  char answer = 0;
  return write_all(to_child_, &wait, sizeof wait) && write_all(to_child_, &length, sizeof length) &&
         write_all(to_child_, sql.data(), sql.size()) && read_all(from_child_, &answer, 1) && answer == 1;
}

}  // namespace tolm::format::testing
