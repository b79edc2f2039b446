#pragma once
// Something a test does just before SQLite's file layer opens a file, for tests only (the target
// `tolm_format_testing`): so that a test can put another file (a named pipe, say) in the place of a document,
// or beside it, in the instant between the last look at it and the layer's open of it, which no look can catch.
//
// Thread-safety: one object at a time in the process, made and dropped while no other thread opens a file
// through the layer; `act` is called on each thread that opens one, and may be called from several at once.

#include <functional>
#include <string_view>

namespace tolm::format::testing {

class BeforeLayerOpen {
 public:
  // While the object lives, `act(name)` runs before each file the layer opens (the library's documents, their
  // journals, SQLite's own files), `name` being the name it opens: the full name, links resolved.
  explicit BeforeLayerOpen(std::function<void(std::string_view name)> act);
  BeforeLayerOpen(const BeforeLayerOpen&) = delete;
  BeforeLayerOpen& operator=(const BeforeLayerOpen&) = delete;
  ~BeforeLayerOpen();

 private:
  std::function<void(std::string_view)> act_;
};

// Where /proc cannot be read (a chroot, some sandboxes), for tests only: while the object lives, the layer's open
// (`configure_sqlite_once`) finds none of the system's links to open descriptors (/proc/self/fd/N is not there),
// and so takes its other road, opening the name again once it looked at it. `act(name)` runs before each system
// open the layer's open makes by name (the look at a place, the open of it, the open again), `name` being the
// name opened; a test may put another file there in between.
//
// Thread-safety: as `BeforeLayerOpen`.
class WithoutProc {
 public:
  explicit WithoutProc(std::function<void(std::string_view name)> act = {});
  WithoutProc(const WithoutProc&) = delete;
  WithoutProc& operator=(const WithoutProc&) = delete;
  ~WithoutProc();

 private:
  std::function<void(std::string_view)> act_;
};

}  // namespace tolm::format::testing
