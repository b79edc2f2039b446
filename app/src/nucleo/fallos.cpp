#include "nucleo/fallos.h"

#include <system_error>
#include <utility>

#include "tolm/format/validate.h"

namespace nerith {

namespace fmt_ = tolm::format;
namespace inf = tolm::infer;

namespace {

Codigo codigo_de_io(int numero) { return numero > 0 ? codigo_de_errno(numero) : codigo::entrada_salida; }

// SQLite's text for a file that another connection holds while it writes (SQLITE_BUSY): whatever the
// format made of it, the document is whole and may be read again once the writer is done.
bool en_uso(const fmt_::FormatError& error) {
  return (error.kind() == fmt_::FormatErrorKind::Sqlite || error.kind() == fmt_::FormatErrorKind::NotSqlite) &&
         error.payload() == "database is locked";
}

Codigo codigo_de_apertura(std::string_view issue) {
  for (const Codigo c : {codigo::E002, codigo::E020, codigo::E030, codigo::E040, codigo::E060}) {
    if (c == issue) return c;
  }
  return codigo::E001;
}

}  // namespace

Fallo fallo_de_formato(const fmt_::FormatError& error, Parametros parametros) {
  switch (error.kind()) {
    case fmt_::FormatErrorKind::Io:
      return Fallo(codigo_de_io(error.os_errno()), std::move(parametros), error.message());
    case fmt_::FormatErrorKind::TooLarge:
      return Fallo(codigo::demasiado_grande, std::move(parametros), error.message());
    default:
      if (en_uso(error)) return Fallo(codigo::documento_en_uso, std::move(parametros), error.message());
      return std::move(Fallo(codigo::documento_ilegible, std::move(parametros), error.message())
                           .con("tipo", std::string(fmt_::format_error_kind_name(error.kind()))));
  }
}

Fallo fallo_de_rechazo(const fmt_::FormatError& error, Parametros parametros) {
  if (error.kind() == fmt_::FormatErrorKind::Io) {
    return Fallo(codigo_de_io(error.os_errno()), std::move(parametros), error.message());
  }
  if (en_uso(error)) return Fallo(codigo::documento_en_uso, std::move(parametros), error.message());
  return Fallo(codigo_de_apertura(fmt_::opening_issue_code(error.kind())), std::move(parametros), error.message());
}

Fallo fallo_de_inferencia(const inf::InferError& error, Parametros parametros) {
  const auto con = [&](Codigo c) { return Fallo(c, std::move(parametros), error.message()); };
  switch (error.kind()) {
    case inf::InferErrorKind::NotInCatalog: return std::move(con(codigo::modelo_desconocido).con("modelo", error.text()));
    case inf::InferErrorKind::NotDownloaded:
      return std::move(con(codigo::modelo_no_descargado).con("modelo", error.text()));
    case inf::InferErrorKind::Load: return con(codigo::modelo_no_carga);
    case inf::InferErrorKind::Inference: return con(codigo::inferencia);
    case inf::InferErrorKind::BadInput: return con(codigo::datos_no_validos);
    case inf::InferErrorKind::Unsupported: return con(codigo::no_admitido);
    case inf::InferErrorKind::Download: return con(codigo::descarga);
    case inf::InferErrorKind::Checksum: return std::move(con(codigo::suma_no_coincide).con("fichero", error.text()));
    case inf::InferErrorKind::Io: {
      const std::error_code e = error.io_code();
      const bool del_sistema = e.category() == std::system_category() || e.category() == std::generic_category();
      return con(del_sistema ? codigo_de_io(e.value()) : codigo::entrada_salida);
    }
    case inf::InferErrorKind::Json: return con(codigo::respuesta_ilegible);
    case inf::InferErrorKind::Other: return con(codigo::inferencia);
  }
  return con(codigo::inferencia);
}

}  // namespace nerith
