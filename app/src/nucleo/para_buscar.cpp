#include "nucleo/para_buscar.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "nucleo/estado.h"

namespace nerith {

namespace fmt_ = tolm::format;

bool IdentidadLector::operator==(const IdentidadLector& otra) const {
  return dispositivo == otra.dispositivo && nodo == otra.nodo && tamano == otra.tamano &&
         modificado.tv_sec == otra.modificado.tv_sec && modificado.tv_nsec == otra.modificado.tv_nsec &&
         ruta == otra.ruta;
}

LectorParaBuscar::LectorParaBuscar(fmt_::Document documento, std::shared_ptr<ImagenInflada> imagen,
                                   fmt_::Reader lector, IdentidadLector identidad)
    : documento_(std::move(documento)),
      identidad_(std::move(identidad)),
      imagen_(std::move(imagen)),
      lector_(std::move(lector)) {}

std::uint64_t LectorParaBuscar::memoria() const {
  return con_lector([](const fmt_::Reader& lector) { return lector.memory_bytes(); });
}

std::size_t lectores_para_buscar_max() {
  rlimit limite{};
  if (::getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY) return kLectoresParaBuscarMax;
  return std::min<std::size_t>(kLectoresParaBuscarMax, static_cast<std::size_t>(limite.rlim_cur / 4));
}

std::uint64_t vectores_para_buscar_max() {
  constexpr std::uint64_t minimo = std::uint64_t{256} << 20;
  constexpr std::uint64_t maximo = std::uint64_t{4} << 30;
  const long paginas = ::sysconf(_SC_PHYS_PAGES);
  const long tamano = ::sysconf(_SC_PAGE_SIZE);
  if (paginas <= 0 || tamano <= 0) return minimo;
  const std::uint64_t memoria = static_cast<std::uint64_t>(paginas) * static_cast<std::uint64_t>(tamano);
  return std::clamp(memoria / 8, minimo, maximo);
}

namespace {

using Lista = std::vector<std::pair<std::string, std::shared_ptr<LectorParaBuscar>>>;

// The file of the entry `id` as it is now; none when the entry has no file or it cannot be looked at (the
// opening then says why).
std::optional<IdentidadLector> identidad_de(Estado& estado, std::string_view id) {
  const auto ruta = estado.biblioteca.con([&](const Biblioteca& b) -> std::optional<std::filesystem::path> {
    for (const auto& entrada : b.entradas)
      if (entrada.id == id) return ruta_documento(b, entrada);
    return std::nullopt;
  });
  struct stat estado_fichero {};
  if (!ruta || ::stat(ruta->c_str(), &estado_fichero) != 0 || !S_ISREG(estado_fichero.st_mode)) return std::nullopt;
  return IdentidadLector{estado_fichero.st_dev, estado_fichero.st_ino, static_cast<std::int64_t>(estado_fichero.st_size),
                          estado_fichero.st_mtim, *ruta};
}

// Whether the file starts with gzip's magic bytes; false when it cannot be read (the opening then says why).
bool empieza_como_gzip(const std::filesystem::path& ruta) {
  std::ifstream fichero(ruta, std::ios::binary);
  char magia[2] = {};
  return fichero.read(magia, 2) && magia[0] == '\x1f' && magia[1] == '\x8b';
}

std::shared_ptr<fmt_::VectorBudget> presupuesto_vectores(Estado& estado) {
  return estado.lectores_para_buscar.con([](LectoresParaBuscar& l) {
    if (!l.vectores) l.vectores = std::make_shared<fmt_::VectorBudget>(vectores_para_buscar_max());
    return l.vectores;
  });
}

}  // namespace

std::expected<std::pair<std::shared_ptr<LectorParaBuscar>, bool>, std::string> lector_para_buscar(Estado& estado,
                                                                                                std::string_view id) {
  // Looked at before opening: a file replaced after this look is opened as it is now and kept under the old
  // look, which the next search finds changed.
  const std::optional<IdentidadLector> identidad = identidad_de(estado, id);
  if (identidad) {
    auto guardado = estado.lectores_para_buscar.con([&](const LectoresParaBuscar& l) -> std::shared_ptr<LectorParaBuscar> {
      for (const auto& [clave, lector] : l.lista)
        if (clave == id && lector->identidad() == *identidad) return lector;
      return nullptr;
    });
    if (guardado) return std::pair{std::move(guardado), true};
  }

  // A gzip-wrapped file is opened into memory: that is not kept, nor are its vectors, which would only be
  // copied and dropped.
  const bool guardar = identidad && !empieza_como_gzip(identidad->ruta);
  fmt_::OpenLimits limites = fmt_::default_open_limits();
  if (guardar) {
    limites.shared_vector_budget = presupuesto_vectores(estado);
  } else {
    limites.vector_cache_bytes = 0;
  }
  auto abierto = abrir_para_buscar(estado, id, limites);
  if (!abierto) return std::unexpected(std::move(abierto.error()));
  auto lector = std::make_shared<LectorParaBuscar>(std::move(abierto->documento), std::move(abierto->imagen),
                                                   std::move(abierto->lector),
                                                   identidad.value_or(IdentidadLector{}));
  if (!guardar) return std::pair{std::move(lector), false};

  const std::size_t maximo = lectores_para_buscar_max();
  // The document replaced is closed after the lock is released.
  std::shared_ptr<LectorParaBuscar> fuera;
  const bool guardado = estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
    auto viejo = std::find_if(l.lista.begin(), l.lista.end(), [&](const auto& par) { return par.first == id; });
    if (viejo != l.lista.end()) {
      fuera = std::move(viejo->second);
      l.lista.erase(viejo);
    }
    if (l.lista.size() >= maximo) return false;
    l.lista.emplace_back(std::string(id), lector);
    return true;
  });
  return std::pair{std::move(lector), guardado};
}

void podar_lectores_para_buscar(Estado& estado, std::span<const std::string> ids) {
  // The documents let go of close after the lock is released; their memory is read without it.
  Lista fuera;
  Lista quedan = estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
    Lista siguen;
    for (auto& par : l.lista) {
      if (std::find(ids.begin(), ids.end(), par.first) != ids.end()) {
        siguen.push_back(par);
      } else {
        fuera.push_back(std::move(par));
      }
    }
    l.lista = siguen;
    return siguen;
  });

  const std::uint64_t memoria_max = kMemoriaParaBuscar + vectores_para_buscar_max();
  std::uint64_t memoria = 0;
  std::size_t caben = 0;
  for (const auto& [id, lector] : quedan) {
    const std::uint64_t suya = lector->memoria();
    if (memoria + suya > memoria_max) break;
    memoria += suya;
    ++caben;
  }
  if (caben == quedan.size()) return;
  estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
    for (std::size_t i = caben; i < quedan.size(); ++i) {
      auto it = std::find(l.lista.begin(), l.lista.end(), quedan[i]);
      if (it == l.lista.end()) continue;
      fuera.push_back(std::move(*it));
      l.lista.erase(it);
    }
  });
}

}  // namespace nerith
