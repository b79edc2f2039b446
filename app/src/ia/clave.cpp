#include "ia/clave.h"

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tolm/format/text.h"

namespace nerith {

std::shared_ptr<Llavero> llavero_de(Estado& estado) {
  return estado.llavero.con([](std::shared_ptr<Llavero>& llavero) {
    if (!llavero) llavero = llavero_secret_service();
    return llavero;
  });
}

namespace {

// Makes `llamada`, a call of the key store, on a thread of its own and answers what it will answer: the store
// may take as long as its bus allows (25 s for a service that never answers), never on a caller's thread,
// which waits for it as long as it chooses. An exception is the store's failure.
template <class T, class F>
std::shared_future<std::expected<T, Fallo>> en_hilo_propio(F llamada) {
  auto promesa = std::make_shared<std::promise<std::expected<T, Fallo>>>();
  auto respuesta = promesa->get_future().share();
  std::thread([llamada = std::move(llamada), promesa] {
    try {
      promesa->set_value(llamada());
    } catch (const std::exception& e) {
      promesa->set_value(std::unexpected(Fallo(codigo::llavero, std::string("llavero: ") + e.what())));
    } catch (...) {
      promesa->set_value(std::unexpected(Fallo(codigo::llavero, "llavero: ?")));
    }
  }).detach();
  return respuesta;
}

Fallo sin_respuesta() { return Fallo(codigo::llavero_sin_respuesta, std::string(kLlaveroSinRespuesta)); }

// Makes `llamada` as `en_hilo_propio` does and waits for its answer up to `espera`; a store that has not
// answered by then is kLlaveroSinRespuesta, and its answer, whenever it comes, is dropped.
template <class T, class F>
std::expected<T, Fallo> con_espera(F llamada, std::chrono::milliseconds espera) {
  const auto respuesta = en_hilo_propio<T>(std::move(llamada));
  if (respuesta.wait_for(espera) != std::future_status::ready) return std::unexpected(sin_respuesta());
  return respuesta.get();
}

using ClaveLeida = std::expected<std::optional<std::string>, Fallo>;

// The read under way, started now when there is none.
std::pair<std::uint64_t, std::shared_future<ClaveLeida>> lectura_en_curso(Estado& estado) {
  return estado.lectura_clave.con([&](auto& lectura) {
    if (lectura) return *lectura;
    static std::atomic<std::uint64_t> numero{0};
    lectura.emplace(++numero, en_hilo_propio<std::optional<std::string>>(
                                  [llavero = llavero_de(estado)] { return leer_clave_llavero(*llavero); }));
    return *lectura;
  });
}

// The read is over: unless the user set or forgot a key since it started, its answer is the key state.
void tomar(Estado& estado, std::uint64_t numero, const ClaveLeida& leida) {
  const bool vigente = estado.lectura_clave.con([&](auto& lectura) {
    if (!lectura || lectura->first != numero) return false;
    lectura.reset();
    return true;
  });
  if (!vigente) return;
  estado.clave_por_leer.poner(false);
  if (!leida) {
    estado.fallo_llavero.poner(leida.error());
    return;
  }
  estado.fallo_llavero.poner(std::nullopt);
  if (*leida) {
    estado.clave.poner(**leida);
    estado.clave_en_llavero.poner(true);
  }
}

// A read is due: the key was never read, or there is none in memory and the store failed the last time.
bool lectura_debida(Estado& estado) {
  if (estado.clave_por_leer.copia()) return true;
  if (estado.clave.con([](const std::optional<std::string>& clave) { return clave.has_value(); })) return false;
  return estado.fallo_llavero.con([](const std::optional<Fallo>& f) { return f.has_value(); });
}

// Removes the stored key (`borrar_clave_llavero`), waiting for the store up to `espera`. The store's failure
// is answered only for a key kept there (`clave_en_llavero`), which would come back at the next start; a store
// that removed the key or had none has answered, so a failure of it at start-up is forgotten.
std::expected<void, Fallo> quitar_de_llavero(Estado& estado, std::chrono::milliseconds espera) {
  const bool en_llavero = estado.clave_en_llavero.copia();
  auto borrada = con_espera<void>([llavero = llavero_de(estado)] { return borrar_clave_llavero(*llavero); }, espera);
  if (borrada) {
    estado.fallo_llavero.poner(std::nullopt);
  } else if (en_llavero) {
    return std::unexpected(std::move(borrada.error()));
  }
  return {};
}

// No read of the stored key started before now is taken any more: the user's own key wins.
void dejar_lectura(Estado& estado) {
  estado.lectura_clave.poner(std::nullopt);
  estado.clave_por_leer.poner(false);
}

}  // namespace

void empezar_lectura_clave(Estado& estado) { (void)lectura_en_curso(estado); }

bool esperar_clave_guardada(Estado& estado, std::chrono::milliseconds espera) {
  if (!lectura_debida(estado)) return true;
  const auto [numero, respuesta] = lectura_en_curso(estado);
  if (respuesta.wait_for(espera) != std::future_status::ready) return false;
  tomar(estado, numero, respuesta.get());
  return true;
}

std::expected<std::string_view, Fallo> estado_clave(Estado& estado, std::chrono::milliseconds espera) {
  if (!esperar_clave_guardada(estado, espera)) return std::unexpected(sin_respuesta());
  const std::string_view cual = estado.clave.con([&](const std::optional<std::string>& clave) {
    return estado.clave_en_llavero.con([&](bool en_llavero) -> std::string_view {
      if (!clave) return "ninguna";
      return en_llavero ? "llavero" : "memoria";
    });
  });
  // Without a key, a store that failed at start-up may hold one: that is not "no key".
  if (cual == "ninguna") {
    if (auto fallo = estado.fallo_llavero.copia()) return std::unexpected(std::move(*fallo));
  }
  return cual;
}

std::expected<void, Fallo> guardar_clave(Estado& estado, std::string_view clave, bool persistir,
                                        std::chrono::milliseconds espera) {
  const std::string recortada(tolm::format::trim_white_space(clave));
  if (persistir) {
    auto guardada = con_espera<void>(
        [llavero = llavero_de(estado), recortada] { return guardar_clave_llavero(*llavero, recortada); }, espera);
    if (!guardada) return std::unexpected(std::move(guardada.error()));
    estado.fallo_llavero.poner(std::nullopt);  // the store answers now
  } else if (auto quitada = quitar_de_llavero(estado, espera); !quitada) {
    return std::unexpected(std::move(quitada.error()));  // as a failed forget: nothing changes
  }
  dejar_lectura(estado);
  estado.clave.poner(recortada.empty() ? std::nullopt : std::optional<std::string>(recortada));
  estado.clave_en_llavero.poner(persistir);
  estado.cache_consultas.con([](auto& cache) { cache.clear(); });
  return {};
}

std::expected<void, Fallo> borrar_clave(Estado& estado, std::chrono::milliseconds espera) {
  if (auto quitada = quitar_de_llavero(estado, espera); !quitada) return std::unexpected(std::move(quitada.error()));
  dejar_lectura(estado);
  estado.clave.poner(std::nullopt);
  estado.clave_en_llavero.poner(false);
  return {};
}

}  // namespace nerith
