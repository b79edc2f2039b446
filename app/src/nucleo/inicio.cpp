/*
 * Collects what the page needs at start-up from the environment and from the shared `Estado`,
 * whose fields are reached through `con` callbacks. `iniciar` logs the launch time first, then
 * settles the test mode and fills an `Arranque` through the other functions. An unset variable or
 * a refused script yields an empty value, so start-up goes on. `tomar_pendientes` stands apart: it
 * drains a queue, so each batch is answered once.
 */
#include "nucleo/inicio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "nucleo/ficheros.h"
#include "nucleo/medidas.h"
#include "tolm/format/text.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;

// The value of an environment variable that is set: present and valid UTF-8 (the empty value counts).
std::optional<std::string> variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  if (!valor || !tolm::format::utf8_valid(valor)) return std::nullopt;
  return std::string(valor);
}

}  // namespace

std::vector<std::string> consultas_a_medir() {
  std::vector<std::string> consultas;
  if (!medir_activo()) return consultas;
  const std::string valor = variable("TOLM_MEDIR_CONSULTAS").value_or("");
  // The pieces are views into `valor`, which must stay alive until the loop ends.
  std::string_view resto = valor;
  for (;;) {
    const auto barra = resto.find('|');
    const std::string_view pieza = resto.substr(0, barra);
    if (!pieza.empty()) consultas.emplace_back(pieza);
    // Leaves before the step below, since npos + 1 wraps to 0 and the loop would never end. With
    // "a||b|" the pieces are "a", "", "b" and "", of which "a" and "b" are kept.
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  return consultas;
}

std::optional<json::Valor> guion_de_arranque() {
  const auto ruta = variable("TOLM_GUION");
  if (!ruta) return std::nullopt;
  // Whoever sets the variable runs the program from a terminal: that is where a refused script is told.
  const auto refusar = [&](std::string_view por_que) {
    // The reason is a view with no guaranteed terminator, so its length is passed along.
    std::fprintf(stderr, "TOLM_GUION: %s: %.*s\n", ruta->c_str(), static_cast<int>(por_que.size()), por_que.data());
    return std::nullopt;
  };
  const FicheroLeido fichero = leer_fichero(*ruta);
  if (fichero.lectura == LecturaFichero::no_existe) return refusar("no existe");
  if (fichero.lectura != LecturaFichero::leido) return refusar("no se puede leer");
  if (!tolm::format::utf8_valid(fichero.bytes)) return refusar("no es UTF-8");
  auto valor = json::leer(fichero.bytes);
  if (!valor) return refusar(valor.error());
  return std::move(*valor);
}

std::vector<FicheroIlegible> ficheros_ilegibles(Estado& estado) {
  // Only texts are copied out while the library is held; the log is written to disk after the hold
  // ends.
  const std::vector<FicheroIlegible> ilegibles = estado.biblioteca.con([](const Biblioteca& b) {
    const auto texto = [](const fs::path& ruta) { return tolm::format::utf8_sanitize(ruta.native()); };
    std::vector<FicheroIlegible> v;
    if (b.biblioteca_ilegible) v.push_back({texto(b.raiz / "biblioteca.json"), std::nullopt});
    if (b.colecciones_ilegible) v.push_back({texto(b.raiz / "colecciones.json"), std::nullopt});
    for (const auto& a : b.apartados) v.push_back({texto(a.fichero), texto(a.apartado)});
    return v;
  });
  for (const auto& i : ilegibles) {
    registrar_medida(estado.raiz, i.apartado ? "fichero_apartado" : "fichero_ilegible", i.apartado.value_or(i.fichero),
                     0.0);
  }
  return ilegibles;
}

Arranque iniciar(Estado& estado, bool pruebas) {
  registrar_medida(estado.raiz, "proceso_hasta_nucleo", "",
                   milisegundos_entre(inicio_proceso(), std::chrono::steady_clock::now()));
  // The stored mode and the answered one come from this single reading, so they agree.
  const bool modo = pruebas && variable("TOLM_PRUEBAS").has_value();
  estado.pruebas.con([&](bool& p) { p = modo; });
  return Arranque{.pruebas = modo,
                  .consultas = consultas_a_medir(),
                  .guion = guion_de_arranque(),
                  .ilegibles = ficheros_ilegibles(estado),
                  .recuperados = estado.biblioteca.con([](const Biblioteca& b) {
                    std::vector<std::string> nombres;
                    for (const Entrada& e : b.recuperadas) nombres.push_back(e.nombre);
                    return nombres;
                  })};
}

std::vector<std::string> tomar_pendientes(Estado& estado) {
  // The swap happens in one hold, so a path queued meanwhile waits for the next call instead of
  // being lost.
  std::vector<std::string> pendientes =
      estado.pendientes.con([](std::vector<std::string>& p) { return std::exchange(p, {}); });
  // Only neighbours are compared: a, a, b, a becomes a, b, a.
  pendientes.erase(std::unique(pendientes.begin(), pendientes.end()), pendientes.end());
  return pendientes;
}

}  // namespace nerith
