#include "nucleo/retenidos.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tolm/format/document_file.h"

namespace nerith {

namespace fs = std::filesystem;
namespace tf = tolm::format;
using Reloj = std::chrono::steady_clock;

struct Retenidos::Espera {
  explicit Espera(fs::path r) : ruta(std::move(r)), pedida(Reloj::now()) {}
  const fs::path ruta;
  std::mutex mutex;
  std::condition_variable cambio;
  bool acabada = false;  // the open that waits returned
  bool soltada = false;  // the file is no longer wanted
  std::optional<tf::DocumentFile> fichero;  // kept open once the open returned, until let go
  Reloj::time_point pedida;                 // when a road last asked for the document
};

struct Retenidos::Registro {
  explicit Registro(std::chrono::milliseconds sin_pedir_) : sin_pedir(sin_pedir_) {}
  const std::chrono::milliseconds sin_pedir;
  std::mutex mutex;  // taken before an `Espera`'s, never after
  std::map<std::string, std::shared_ptr<Espera>, std::less<>> esperas;

  // Takes `espera` out of the list, unless another took its place.
  void quitar(std::string_view id, const std::shared_ptr<Espera>& espera) {
    std::lock_guard cerrojo(mutex);
    const auto it = esperas.find(id);
    if (it != esperas.end() && it->second == espera) esperas.erase(it);
  }
};

namespace {

// Marks `espera` let go and takes its file out, to be closed by the caller once no lock is held.
template <class Espera>
std::optional<tf::DocumentFile> dejar(Espera& espera) {
  std::lock_guard cerrojo(espera.mutex);
  espera.soltada = true;
  std::optional<tf::DocumentFile> fichero = std::move(espera.fichero);
  espera.fichero.reset();
  espera.cambio.notify_all();
  return fichero;
}

}  // namespace

Retenidos::Retenidos(std::chrono::milliseconds sin_pedir) : registro_(std::make_shared<Registro>(sin_pedir)) {}

Retenidos::~Retenidos() {
  std::map<std::string, std::shared_ptr<Espera>, std::less<>> todas;
  {
    std::lock_guard cerrojo(registro_->mutex);
    todas.swap(registro_->esperas);
  }
  for (auto& [id, espera] : todas) dejar(*espera);
}

void Retenidos::esperar_fichero(std::shared_ptr<Registro> registro, std::string id, std::shared_ptr<Espera> espera) {
  // No lock held: the system lets this open through once the holder lets go.
  auto abierto = tf::DocumentFile::open_waiting_for_holder(espera->ruta);
  std::optional<tf::DocumentFile> fuera;
  {
    std::unique_lock cerrojo(espera->mutex);
    espera->acabada = true;
    if (abierto && !espera->soltada) espera->fichero.emplace(std::move(*abierto));
    espera->cambio.notify_all();
    // Kept open, so that the holder cannot take its lease back, until the document is opened or no longer asked for.
    while (espera->fichero && !espera->soltada) {
      const auto hasta = espera->pedida + registro->sin_pedir;
      if (Reloj::now() >= hasta) break;
      espera->cambio.wait_until(cerrojo, hasta);
    }
    espera->soltada = true;
    fuera = std::move(espera->fichero);
    espera->fichero.reset();
  }
  registro->quitar(id, espera);
  // The file closes here, no lock held.
}

void Retenidos::vigilar(std::string_view id, const fs::path& ruta) {
  std::shared_ptr<Espera> nueva;
  std::shared_ptr<Espera> anterior;
  {
    std::lock_guard cerrojo(registro_->mutex);
    if (const auto it = registro_->esperas.find(id); it != registro_->esperas.end()) {
      Espera& espera = *it->second;
      std::lock_guard suyo(espera.mutex);
      // Waiting still, or keeping the file: one wait per entry.
      if (espera.ruta == ruta && !espera.soltada && (!espera.acabada || espera.fichero)) {
        espera.pedida = Reloj::now();
        return;
      }
      anterior = it->second;  // ended, or of another file: replaced
    }
    nueva = std::make_shared<Espera>(ruta);
    registro_->esperas.insert_or_assign(std::string(id), nueva);
  }
  if (anterior) dejar(*anterior);
  try {
    std::thread(&Retenidos::esperar_fichero, registro_, std::string(id), nueva).detach();
  } catch (...) {
    registro_->quitar(id, nueva);  // no thread could start: nothing waits
  }
}

bool Retenidos::esperar(std::string_view id, std::chrono::milliseconds hasta) {
  std::shared_ptr<Espera> espera;
  {
    std::lock_guard cerrojo(registro_->mutex);
    const auto it = registro_->esperas.find(id);
    if (it == registro_->esperas.end()) return false;
    espera = it->second;
  }
  std::unique_lock cerrojo(espera->mutex);
  espera->pedida = Reloj::now();
  espera->cambio.wait_for(cerrojo, hasta, [&] { return espera->acabada || espera->soltada; });
  espera->pedida = Reloj::now();
  return espera->acabada;
}

void Retenidos::soltar(std::string_view id) {
  std::shared_ptr<Espera> espera;
  {
    std::lock_guard cerrojo(registro_->mutex);
    const auto it = registro_->esperas.find(id);
    if (it == registro_->esperas.end()) return;
    espera = std::move(it->second);
    registro_->esperas.erase(it);
  }
  dejar(*espera);  // its file closes as the answer goes, before this returns
}

bool Retenidos::vigilando(std::string_view id) const {
  std::lock_guard cerrojo(registro_->mutex);
  return registro_->esperas.contains(id);
}

}  // namespace nerith
