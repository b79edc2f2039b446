#include "tolm/format/testing/layer_open.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <sqlite3.h>

#include "file_layer.h"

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

// The system's open that the layer's open made its own opens with before a `WithoutProc` came, and its act.
OpenCall system_open = nullptr;
std::atomic<const std::function<void(std::string_view)>*> proc_less_act{nullptr};

int open_without_proc(const char* name, int flags, int mode) {
  if (std::string_view(name).starts_with("/proc/self/fd/")) {
    errno = ENOENT;
    return -1;
  }
  if (const auto* act = proc_less_act.load(); act != nullptr && *act) (*act)(name);
  return system_open(name, flags, mode);
}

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

WithoutProc::WithoutProc(std::function<void(std::string_view name)> act) : act_(std::move(act)) {
  proc_less_act = &act_;
  system_open = replace_system_open(&open_without_proc);
}

WithoutProc::~WithoutProc() {
  (void)replace_system_open(system_open);
  proc_less_act = nullptr;
}

}  // namespace tolm::format::testing
