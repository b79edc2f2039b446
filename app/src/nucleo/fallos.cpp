#include "nucleo/fallos.h"

#include <optional>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "tolm/format/path_limit.h"
#include "tolm/format/text.h"
#include "tolm/format/validate.h"

namespace nerith {

namespace fmt_ = tolm::format;
namespace inf = tolm::infer;

namespace {

Codigo codigo_de_io(int numero) { return numero > 0 ? codigo_de_errno(numero) : codigo::entrada_salida; }

// What the failure's cause says, whatever its kind: another program's write in the way (the document itself is
// whole, and reads again once that program is done), something that is no file where its journal or log goes,
// a file that is no regular file or holds no bytes, the system's error number. None when the cause says nothing
// more than the kind.
std::optional<Codigo> codigo_de_causa(const fmt_::FormatError& error) {
  switch (error.other_writer()) {
    case fmt_::OtherWriter::Writing: return codigo::documento_en_uso;
    case fmt_::OtherWriter::Interrupted: return codigo::escritura_interrumpida;
    case fmt_::OtherWriter::Holding: return codigo::en_uso_por_otro;
    case fmt_::OtherWriter::None: break;
  }
  if (error.journal_kind() != fmt_::FileKind::Unknown) return codigo::diario_no_es_fichero;
  switch (error.file_kind()) {
    case fmt_::FileKind::Empty: return codigo::documento_vacio;
    case fmt_::FileKind::Directory: return codigo::es_carpeta;
    case fmt_::FileKind::Fifo:
    case fmt_::FileKind::CharacterDevice:
    case fmt_::FileKind::BlockDevice:
    case fmt_::FileKind::Socket: return codigo::no_es_fichero;
    // Put at the document's name after it was looked at: the file changed under it.
    case fmt_::FileKind::SymbolicLink: return codigo::fichero_cambiado;
    case fmt_::FileKind::Unknown:
    case fmt_::FileKind::Regular: break;
  }
  if (error.path_limit() > 0) return codigo::ruta_demasiado_larga;
  if (error.damaged()) return codigo::documento_danado;
  if (error.os_errno() > 0) return codigo_de_errno(error.os_errno());
  return std::nullopt;
}

Codigo codigo_de_apertura(std::string_view issue) {
  for (const Codigo c : {codigo::E002, codigo::E020, codigo::E030, codigo::E040, codigo::E060}) {
    if (c == issue) return c;
  }
  return codigo::E001;
}

}  // namespace

Fallo fallo_de_formato(const fmt_::FormatError& error, Parametros parametros) {
  if (const auto causa = codigo_de_causa(error)) return Fallo(*causa, std::move(parametros), error.message());
  switch (error.kind()) {
    case fmt_::FormatErrorKind::Io: return Fallo(codigo::entrada_salida, std::move(parametros), error.message());
    case fmt_::FormatErrorKind::TooLarge:
      return Fallo(codigo::demasiado_grande, std::move(parametros), error.message());
    default:
      return std::move(Fallo(codigo::documento_ilegible, std::move(parametros), error.message())
                           .con("tipo", std::string(fmt_::format_error_kind_name(error.kind()))));
  }
}

Fallo fallo_de_rechazo(const fmt_::FormatError& error, Parametros parametros) {
  if (const auto causa = codigo_de_causa(error)) return Fallo(*causa, std::move(parametros), error.message());
  if (error.kind() == fmt_::FormatErrorKind::TooLarge) {
    return Fallo(codigo::demasiado_grande, std::move(parametros), error.message());
  }
  // Anything else the opening refused is the file's own fault (bytes after the gzip magic that are no gzip data
  // are E001, as the validator reports them), under the validator's code.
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

Fallo fallo_de_lectura(const tolm::format::FormatError& error, Parametros parametros) {
  Fallo f = fallo_de_rechazo(error, std::move(parametros));
  if (error.kind() == tolm::format::FormatErrorKind::Io && error.os_errno() > 0) f.mensaje = error.payload();
  return f;
}

std::optional<Fallo> carpeta_de_datos_honda(const std::filesystem::path& carpeta, std::size_t largo_nombre,
                                            std::string_view que) {
  const auto nombre = fmt_::full_name_in(carpeta, largo_nombre);
  if (!nombre || nombre->opens) return std::nullopt;
  return Fallo(codigo::ruta_demasiado_larga,
               {{"ruta", fmt_::utf8_sanitize(nombre->folder.native())}, {"lugar", "datos"}},
               fmt::format("{} lies too deep for {}: their full names would be {} bytes long with the links "
                           "resolved, where the database layer takes at most {}",
                           nombre->folder.string(), que, nombre->length, fmt_::document_path_limit()));
}

}  // namespace nerith
