#include "nucleo/recursos.h"

#include "tolm/format/blob.h"

namespace nerith {

namespace fmt_ = tolm::format;

std::optional<RecursoLeido> leer_blob(const fmt_::Reader& lector, std::string_view clave, const ElegirBytes& elegir) {
  auto leido = fmt_::read_blob_range(lector, clave, [&](std::uint64_t total) -> std::optional<fmt_::ByteRange> {
    const auto tramo = elegir(total);
    if (!tramo) return std::nullopt;
    return fmt_::ByteRange{tramo->first, tramo->second};
  });
  if (!leido || !*leido) return std::nullopt;
  return RecursoLeido{std::move((*leido)->mime), (*leido)->total, std::move((*leido)->data)};
}

std::optional<RecursoLeido> leer_recurso(Estado& estado, std::string_view entrada, std::string_view clave,
                                         const ElegirBytes& elegir) {
  const auto documento = obtener_documento(estado, entrada);
  if (!documento) return std::nullopt;
  // The chosen bytes, of which only the first piece is read here.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> elegidos;
  auto leido = (*documento)->con_lector_sin_medir([&](const fmt_::Reader& lector) {
    return leer_blob(lector, clave, [&](std::uint64_t total) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
      const auto tramo = elegir(total);
      if (total == 0) return tramo;
      elegidos = tramo.value_or(std::pair{std::uint64_t{0}, total - 1});
      const auto [s, e] = *elegidos;
      if (s > e || e - s < kTrozoRecurso) return tramo;
      return std::pair{s, s + kTrozoRecurso - 1};
    });
  });
  if (!leido || !elegidos || elegidos->second - elegidos->first < kTrozoRecurso) return leido;
  // The rest is read from the same blob: one of another size is another blob, and reads nothing.
  leido->resto = [documento = *documento, clave = std::string(clave), total = leido->total](
                     std::uint64_t desde, std::size_t cuantos) -> std::optional<std::string> {
    if (cuantos == 0) return std::string();
    // A file changed since the first piece may hold another blob at those bytes: nothing more is sent.
    if (!fichero_sin_cambios(*documento)) return std::nullopt;
    auto trozo = documento->con_lector_sin_medir([&](const fmt_::Reader& lector) {
      return leer_blob(lector, clave, [&](std::uint64_t visto) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        if (visto != total) return std::pair{std::uint64_t{1}, std::uint64_t{0}};  // a range that reads nothing
        return std::pair{desde, desde + cuantos - 1};
      });
    });
    if (!trozo || trozo->bytes.size() != cuantos) return std::nullopt;
    return std::move(trozo->bytes);
  };
  return leido;
}

}  // namespace nerith
