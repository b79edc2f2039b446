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

}  // namespace tolm::format::testing
