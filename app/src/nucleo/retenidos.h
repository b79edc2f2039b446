#pragma once
// Documents that another program holds a lease on (a file server for one of its clients, a sync client),
// waited for so that they open the moment that program lets go. Opening such a document is refused at once
// (`codigo::en_uso_por_otro`), which tells the holder to let go; the program then opens the file once more, on a
// thread of its own, waiting (`DocumentFile::open_waiting_for_holder`): the system lets that open through the
// moment the holder lets go (or once its lease-break time runs out), and while the file stays open the holder
// cannot take its lease back, however soon it asks, so that the next opening of the document gets in. The file
// is kept open until the document has been opened (`soltar`), its entry is closed, or no road has asked for the
// document for a while (`sin_pedir`: the reader has gone). A reader that asks for the document again may wait
// for that moment (`esperar`), for a bounded time.
//
// One wait per entry at a time. The waiting thread holds no lock while it waits, and nothing waits for it but
// an `esperar`; the program's exit never waits for it. The file is opened and closed through SQLite's file
// layer (`DocumentFile`), so that closing it never drops a lock a connection of the process holds on it.
//
// Thread-safety: every member may be called from any thread at once. The object's own locks are taken with no
// other held, and never held while a file is opened or waited for.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace nerith {

// How long the file of a document waited for is kept open while no road asks for the document: more than the
// reader's page takes between two asks.
inline constexpr std::chrono::milliseconds kRetenidoSinPedir{10'000};

class Retenidos {
 public:
  explicit Retenidos(std::chrono::milliseconds sin_pedir = kRetenidoSinPedir);
  // Lets go of every file kept (`soltar`); a wait still under way closes its file as soon as its open returns.
  ~Retenidos();
  Retenidos(const Retenidos&) = delete;
  Retenidos& operator=(const Retenidos&) = delete;

  // The document of the entry `id`, whose file at `ruta` another program holds, was asked for: starts the wait
  // for that file unless one runs (or keeps the file) for the entry; either way the program wants it now.
  void vigilar(std::string_view id, const std::filesystem::path& ruta);

  // Waits, at most `hasta`, for the wait of the entry `id` to end: true when its open returned (the file is
  // free, or the open failed: opening the document again tells which), false when no wait runs for the entry
  // or it still waits. Counts as the program asking for the document.
  bool esperar(std::string_view id, std::chrono::milliseconds hasta);

  // The document of `id` was opened, or is no longer wanted: the file kept for it is closed before this
  // returns, and a wait still under way closes its file as soon as its open returns.
  void soltar(std::string_view id);

  // Whether a wait runs, or keeps its file open, for the entry `id`.
  bool vigilando(std::string_view id) const;

 private:
  struct Espera;
  struct Registro;
  static void esperar_fichero(std::shared_ptr<Registro> registro, std::string id, std::shared_ptr<Espera> espera);

  std::shared_ptr<Registro> registro_;  // shared with the waiting threads, which may outlive the object
};

}  // namespace nerith
