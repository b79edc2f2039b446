#include "nucleo/recursos.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "tolm/format/blob.h"
#include "tolm/format/table.h"

namespace nerith {

namespace fmt_ = tolm::format;

namespace {

// Where the bytes that `elegir` asks of a blob of `total` bytes begin, and how many they are; none for a
// range outside the blob.
std::optional<std::pair<std::uint64_t, std::uint64_t>> tramo_de(const ElegirBytes& elegir, std::uint64_t total) {
  const auto tramo = elegir(total);
  if (!tramo) return std::pair{std::uint64_t{0}, total};
  if (tramo->first > tramo->second || tramo->second >= total) return std::nullopt;
  return std::pair{tramo->first, tramo->second - tramo->first + 1};
}

// The bytes `elegir` asks of a blob held whole.
std::optional<RecursoLeido> recortar(std::string tipo, const fmt_::Bytes& datos, const ElegirBytes& elegir) {
  RecursoLeido r{std::move(tipo), datos.size(), {}};
  const auto tramo = tramo_de(elegir, r.total);
  if (!tramo) return std::nullopt;
  r.bytes.assign(reinterpret_cast<const char*>(datos.data()) + tramo->first, tramo->second);
  return r;
}

// The blob as the format library reads it: whole, then cut. Serves every file the direct read cannot.
std::optional<RecursoLeido> leer_entero(const fmt_::Reader& lector, std::string_view clave,
                                        const ElegirBytes& elegir) {
  auto blob = fmt_::read_blob(lector, clave);
  if (!blob || !*blob) return std::nullopt;
  return recortar(std::move((*blob)->mime), (*blob)->data, elegir);
}

// The file's own name of a column of the blobs table, as the format library maps it; none when it lacks it.
std::optional<std::string> columna_blobs(const fmt_::Reader& lector, const fmt_::TableColumns& tabla,
                                         std::string_view columna) {
  std::string_view nombre = columna;
  if (lector.dialect() == fmt_::Dialect::Legacy) {
    const auto& alias = fmt_::blobs_table.columns;
    const auto it = std::find_if(alias.begin(), alias.end(), [&](const auto& a) { return a.name == columna; });
    if (it == alias.end() || it->legacy_name.empty()) return std::nullopt;
    nombre = it->legacy_name;
  }
  if (!tabla.columns.contains(nombre)) return std::nullopt;
  return std::string(nombre);
}

// A column that the file named like the hidden row number would hide it.
bool tapa_numero_de_fila(const fmt_::TableColumns& tabla) {
  for (const auto& columna : tabla.columns) {
    std::string bajo(columna);
    std::transform(bajo.begin(), bajo.end(), bajo.begin(), [](unsigned char c) { return std::tolower(c); });
    if (bajo == "rowid" || bajo == "_rowid_" || bajo == "oid") return true;
  }
  return false;
}

struct CerrarBlob {
  void operator()(sqlite3_blob* b) const noexcept { sqlite3_blob_close(b); }
};

}  // namespace

std::optional<RecursoLeido> leer_blob(const fmt_::Reader& lector, std::string_view clave, const ElegirBytes& elegir) {
  if (auto sin_prefijo = fmt_::blob_ref_key(clave)) clave = *sin_prefijo;
  const fmt_::TableColumns* tabla = fmt_::table_columns(lector, fmt_::blobs_table.name);
  if (tabla == nullptr) return std::nullopt;
  const auto col_clave = columna_blobs(lector, *tabla, "key");
  const auto col_datos = columna_blobs(lector, *tabla, "data");
  if (!col_clave || !col_datos || tapa_numero_de_fila(*tabla)) return leer_entero(lector, clave, elegir);

  // First the row number, MIME type and storage class of the blob, without reading its data; then only the
  // chosen bytes, straight from the file's pages into the answer. A table WITHOUT ROWID fails to prepare,
  // and data that is not a blob (text, a number, null) is read the format library's way.
  const std::string mime = columna_blobs(lector, *tabla, "mime").transform(fmt_::sql_identifier).value_or("NULL");
  auto consulta = lector.connection().prepare(fmt::format("SELECT rowid, {}, typeof({}) FROM {} WHERE {} = ?1", mime,
                                                          fmt_::sql_identifier(*col_datos),
                                                          fmt_::sql_identifier(tabla->name),
                                                          fmt_::sql_identifier(*col_clave)));
  if (!consulta) return leer_entero(lector, clave, elegir);
  if (!consulta->bind(1, std::string(clave))) return std::nullopt;
  const auto fila = consulta->step();
  if (!fila || !*fila) return std::nullopt;
  const auto tipo_mime = consulta->column_type(1);
  if (tipo_mime != fmt_::SqlType::Null && tipo_mime != fmt_::SqlType::Text) return std::nullopt;
  if (consulta->column_text(2) != "blob") return leer_entero(lector, clave, elegir);
  RecursoLeido r{std::string(consulta->column_text(1)), 0, {}};
  const sqlite3_int64 numero = consulta->column_int64(0);

  sqlite3* db = lector.connection().handle();
  sqlite3_blob* abierto = nullptr;
  if (sqlite3_blob_open(db, "main", tabla->name.c_str(), col_datos->c_str(), numero, 0, &abierto) != SQLITE_OK) {
    sqlite3_blob_close(abierto);
    return leer_entero(lector, clave, elegir);
  }
  const std::unique_ptr<sqlite3_blob, CerrarBlob> blob(abierto);
  const int total = sqlite3_blob_bytes(abierto);
  // The same bound as every other read of the file.
  if (total < 0 || total > sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) return std::nullopt;
  r.total = static_cast<std::uint64_t>(total);
  const auto tramo = tramo_de(elegir, r.total);
  if (!tramo) return std::nullopt;
  bool leido = true;
  // Filled by the read itself: no zeroing of a buffer about to be overwritten.
  r.bytes.resize_and_overwrite(tramo->second, [&](char* p, std::size_t n) {
    leido = n == 0 ||
            sqlite3_blob_read(abierto, p, static_cast<int>(n), static_cast<int>(tramo->first)) == SQLITE_OK;
    return n;
  });
  if (!leido) return std::nullopt;
  return r;
}

std::optional<RecursoLeido> leer_recurso(Estado& estado, std::string_view entrada, std::string_view clave,
                                         const ElegirBytes& elegir) {
  const auto documento = obtener_documento(estado, entrada);
  if (!documento) return std::nullopt;
  return (*documento)->con_lector([&](const fmt_::Reader& lector) { return leer_blob(lector, clave, elegir); });
}

}  // namespace nerith
