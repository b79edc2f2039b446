#include "nucleo/para_buscar.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <optional>
#include <unordered_set>

#include "nucleo/estado.h"

namespace nerith {

namespace fmt_ = tolm::format;

LectorParaBuscar::LectorParaBuscar(fmt_::Document documento, std::shared_ptr<ImagenInflada> imagen,
                                   fmt_::Reader lector, IdentidadLector identidad)
    : documento_(std::move(documento)),
      identidad_(std::move(identidad)),
      asentada_(identidad_.asentada),
      imagen_(std::move(imagen)),
      lector_(std::move(lector)) {
  std::error_code error;
  if (imagen_) disco_ = std::filesystem::file_size(imagen_->fichero().image, error);
  if (error) disco_ = 0;
}

std::uint64_t LectorParaBuscar::memoria() const {
  std::lock_guard cerrojo(cerrojo_);
  if (!memoria_) memoria_ = lector_.memory_bytes();
  return *memoria_;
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

std::shared_ptr<fmt_::VectorBudget> presupuesto_vectores(Estado& estado) {
  return estado.lectores_para_buscar.con([](LectoresParaBuscar& l) {
    if (!l.vectores) l.vectores = std::make_shared<fmt_::VectorBudget>(vectores_para_buscar_max());
    return l.vectores;
  });
}

}  // namespace

namespace {

// Lets go of the document kept for `id`, into `fuera` (closed by the caller once the lock is released).
void soltar_guardado(LectoresParaBuscar& l, std::string_view id, std::shared_ptr<LectorParaBuscar>& fuera) {
  const auto viejo = l.por_id.find(std::string(id));
  if (viejo == l.por_id.end()) return;
  fuera = std::move(viejo->second);
  l.por_id.erase(viejo);
  std::erase_if(l.lista, [&](const auto& par) { return par.first == id; });
}

// The entry `id` opened for library searches, with room for cached vectors, and kept (when `guardar`, and the
// count bound leaves room) in place of any document kept for it before. A document kept for it before, whose
// file changed, goes when the file cannot be opened either.
ResultadoParaBuscar abrir_y_guardar(Estado& estado, std::string_view id, bool guardar) {
  fmt_::OpenLimits limites = fmt_::default_open_limits();
  limites.page_cache_bytes = kPaginasParaBuscar;
  if (guardar) {
    limites.shared_vector_budget = presupuesto_vectores(estado);
  } else {
    limites.vector_cache_bytes = 0;  // read for one search: vectors kept would only be copied and dropped
  }
  auto abierto = abrir_para_buscar(estado, id, limites);
  // The document replaced is closed after the lock is released.
  std::shared_ptr<LectorParaBuscar> fuera;
  if (!abierto) {
    estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) { soltar_guardado(l, id, fuera); });
    return std::unexpected(std::move(abierto.error()));
  }
  auto lector = std::make_shared<LectorParaBuscar>(std::move(abierto->documento), std::move(abierto->imagen),
                                                   std::move(abierto->lector), std::move(abierto->identidad));
  if (!guardar) return std::pair{std::move(lector), false};

  const std::size_t maximo = lectores_para_buscar_max();
  const bool guardado = estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
    soltar_guardado(l, id, fuera);
    if (l.lista.size() >= maximo) return false;
    // Among the first kept: its pages stay from this search on.
    lector->retener_paginas(l.lista.size() < l.con_paginas);
    l.lista.emplace_back(std::string(id), lector);
    l.por_id.emplace(std::string(id), lector);
    return true;
  });
  return std::pair{std::move(lector), guardado};
}

}  // namespace

ResultadoParaBuscar lector_para_buscar(Estado& estado, std::string_view id) {
  const auto ruta = estado.biblioteca.con([&](const Biblioteca& b) -> std::optional<std::filesystem::path> {
    const auto entrada = std::ranges::find(b.entradas, id, &Entrada::id);
    if (entrada == b.entradas.end()) return std::nullopt;
    return ruta_documento(b, *entrada);
  });
  return lector_para_buscar(estado, id, ruta);
}

std::vector<std::optional<std::filesystem::path>> rutas_para_buscar(Estado& estado, std::span<const std::string> ids) {
  return estado.biblioteca.con([&](const Biblioteca& b) {
    // The first entry of each id, as every lookup of an entry takes it.
    std::unordered_map<std::string_view, const Entrada*> por_id;
    por_id.reserve(b.entradas.size());
    for (const Entrada& entrada : b.entradas) por_id.try_emplace(entrada.id, &entrada);
    std::vector<std::optional<std::filesystem::path>> rutas(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto hallada = por_id.find(ids[i]);
      if (hallada != por_id.end()) rutas[i] = ruta_documento(b, *hallada->second);
    }
    return rutas;
  });
}

ResultadoParaBuscar lector_para_buscar(Estado& estado, std::string_view id,
                                       const std::optional<std::filesystem::path>& ruta) {
  if (!ruta) return abrir_y_guardar(estado, id, false);  // the opening says why it fails
  // A kept document serves while it may go on being read (`sigue_siendo_suyo`: the file at its path is the one
  // it was opened from): it is looked at once, and only when a document is kept (an opening looks at the file
  // itself). One whose file has another identity now, or is gone, is opened again, by the rule every road goes
  // by (`abrir_fichero_de_entrada`: refused when the file no longer holds the entry's bytes, or is not there).
  const std::string clave(id);
  const auto guardado_antes = [&] {
    return estado.lectores_para_buscar.con([&](const LectoresParaBuscar& l) -> std::shared_ptr<LectorParaBuscar> {
      const auto hallado = l.por_id.find(clave);
      return hallado == l.por_id.end() ? nullptr : hallado->second;
    });
  }();
  const bool vigente =
      guardado_antes && guardado_antes->identidad().ruta == *ruta &&
      sigue_siendo_suyo(estado, id, guardado_antes->identidad(), guardado_antes->asentada(), AbiertoPara::buscar);

  // One opening per document at a time: searches that want it while it opens wait for that opening's answer.
  std::shared_ptr<LectorParaBuscar> guardado;
  std::optional<std::promise<ResultadoParaBuscar>> mia;
  std::shared_future<ResultadoParaBuscar> apertura;
  estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
    const auto hallado = l.por_id.find(clave);
    if (vigente && hallado != l.por_id.end() && hallado->second == guardado_antes) {
      guardado = hallado->second;
      return;
    }
    auto [en_curso, nueva] = l.aperturas.try_emplace(clave);
    if (nueva) {
      mia.emplace();
      en_curso->second = mia->get_future().share();
    }
    apertura = en_curso->second;
  });
  if (guardado) return std::pair{std::move(guardado), true};
  if (!mia) return apertura.get();

  const auto terminar = [&] {
    estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
      if (const auto it = l.aperturas.find(id); it != l.aperturas.end()) l.aperturas.erase(it);
    });
  };
  std::optional<ResultadoParaBuscar> abierto;
  try {
    abierto.emplace(abrir_y_guardar(estado, id, true));
  } catch (...) {
    terminar();
    mia->set_exception(std::current_exception());
    throw;
  }
  terminar();
  mia->set_value(*abierto);
  return std::move(*abierto);
}

void soltar_lector_para_buscar(Estado& estado, std::string_view id) {
  std::shared_ptr<LectorParaBuscar> fuera;  // closed after the lock is released
  estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) { soltar_guardado(l, id, fuera); });
}

void podar_lectores_para_buscar(Estado& estado, std::span<const std::string> ids) {
  // The documents let go of close after the lock is released; their memory is read without it.
  Lista fuera;
  std::unordered_set<std::string_view> buscados(ids.begin(), ids.end());
  std::optional<std::uint64_t> memoria_fijada;
  std::size_t con_paginas = 0;
  Lista quedan = estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
    Lista siguen;
    for (auto& par : l.lista) {
      if (buscados.contains(par.first)) {
        siguen.push_back(par);
      } else {
        l.por_id.erase(par.first);
        fuera.push_back(std::move(par));
      }
    }
    l.lista = siguen;
    memoria_fijada = l.memoria_max;
    con_paginas = l.con_paginas;
    return siguen;
  });
  const std::uint64_t memoria_max = memoria_fijada.value_or(kMemoriaParaBuscar + vectores_para_buscar_max());

  // How many of the kept documents, in the order they were kept, fit within the bounds.
  std::uint64_t memoria = 0;
  std::uint64_t disco = 0;
  std::size_t caben = 0;
  for (const auto& [id, lector] : quedan) {
    const std::uint64_t suya = lector->memoria();
    if (memoria + suya > memoria_max || disco + lector->disco() > kDiscoParaBuscar) break;
    memoria += suya;
    disco += lector->disco();
    ++caben;
  }
  for (std::size_t i = 0; i < caben; ++i) quedan[i].second->retener_paginas(i < con_paginas);
  if (caben == quedan.size()) return;
  estado.lectores_para_buscar.con([&](LectoresParaBuscar& l) {
    for (std::size_t i = caben; i < quedan.size(); ++i) {
      auto it = std::find(l.lista.begin(), l.lista.end(), quedan[i]);
      if (it == l.lista.end()) continue;
      l.por_id.erase(it->first);
      fuera.push_back(std::move(*it));
      l.lista.erase(it);
    }
  });
}

}  // namespace nerith
