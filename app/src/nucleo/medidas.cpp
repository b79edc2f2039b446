/*
 * Appends timing measures to a log file as JSON lines, and supplies the clock arithmetic behind
 * them. `registrar_medida` checks the switch, has `linea_medida` build the text with the figure
 * rounded by `redondear_ms`, then appends it under a lock. Failures to build or write the line end
 * the call silently.
 */
#include "nucleo/medidas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "nucleo/ficheros.h"
#include "tolm/format/json.h"
#include "tolm/format/text.h"

namespace nerith {

std::chrono::steady_clock::time_point inicio_proceso() {
  // Initialised once even if threads race here; a late first call would shorten the measures taken
  // from it.
  static const auto inicio = std::chrono::steady_clock::now();
  return inicio;
}

double milisegundos_entre(std::chrono::steady_clock::time_point desde, std::chrono::steady_clock::time_point hasta) {
  if (hasta <= desde) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(hasta - desde).count();
  // Whole seconds and the remainder are converted apart: 1,234,567,890 ns gives 1 + 0.23456789 s,
  // so 1234.56789 ms.
  const auto segundos = ns / 1'000'000'000;
  const auto resto = ns % 1'000'000'000;
  return (static_cast<double>(segundos) + static_cast<double>(resto) / 1e9) * 1000.0;
}

bool medir_activo() {
  const char* valor = std::getenv("TOLM_MEDIR");
  return valor && tolm::format::utf8_valid(valor);
}

std::optional<double> redondear_ms(double ms) {
  // 12.34 becomes 123.4, then 123, then 12.3. A huge finite `ms` can overflow when multiplied, and
  // then yields none too.
  const double redondeado = std::round(ms * 10.0) / 10.0;
  if (!std::isfinite(redondeado)) return std::nullopt;
  return redondeado;
}

std::string linea_medida(std::string_view medida, std::string_view detalle, double ms) {
  tolm::format::Json o = tolm::format::Json::object();
  o["medida"] = std::string(medida);
  const auto redondeado = redondear_ms(ms);
  o["ms"] = redondeado ? tolm::format::Json(*redondeado) : tolm::format::Json(nullptr);
  o["detalle"] = std::string(detalle);
  o["plataforma"] = "linux";
  return tolm::format::json_compact(o) + "\n";
}

void registrar_medida(const std::filesystem::path& raiz, std::string_view medida, std::string_view detalle,
                      double ms) {
  if (!medir_activo()) return;
  std::string linea;
  try {
    linea = linea_medida(medida, detalle, ms);
  } catch (...) {
    return;  // only memory can run out here; a measure is never worth a failure
  }
  static std::mutex cerrojo;
  std::lock_guard bloqueo(cerrojo);
  const std::filesystem::path ruta = raiz / "medidas.jsonl";
  const Descriptor fd(::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.abierto()) return;
  // The whole line in one write.
  ssize_t escritos;
  // EINTR means a signal came before any byte was written, so trying again cannot duplicate text.
  do {
    escritos = ::write(fd.get(), linea.data(), linea.size());
  } while (escritos < 0 && errno == EINTR);
}

}  // namespace nerith
