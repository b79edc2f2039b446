#include "tolm/format/testing/layer_open.h"

#include <atomic>
#include <utility>

#include <sqlite3.h>

#include "sqlite.h"

namespace tolm::format::testing {
namespace {

using OpenCall = int (*)(const char*, int, int);

// The open the layer made before the object came (the library's own), and the object's act.
OpenCall next_open = nullptr;
std::atomic<const std::function<void(std::string_view)>*> current_act{nullptr};

int open_after_act(const char* name, int flags, int mode) {
  if (const auto* act = current_act.load()) (*act)(name);
  return next_open(name, flags, mode);
}

sqlite3_vfs* layer() { return sqlite3_vfs_find(nullptr); }

}  // namespace

BeforeLayerOpen::BeforeLayerOpen(std::function<void(std::string_view name)> act) : act_(std::move(act)) {
  // The library's own open is put in place first, so that this one runs before it, never in its stead.
  configure_sqlite_once();
  sqlite3_vfs* vfs = layer();
  next_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
  current_act = &act_;
  (void)vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_after_act));
}

BeforeLayerOpen::~BeforeLayerOpen() {
  sqlite3_vfs* vfs = layer();
  (void)vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(next_open));
  current_act = nullptr;
}

}  // namespace tolm::format::testing
