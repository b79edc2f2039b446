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
  return (*documento)->con_lector([&](const fmt_::Reader& lector) { return leer_blob(lector, clave, elegir); });
}

}  // namespace nerith
