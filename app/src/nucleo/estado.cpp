#include "nucleo/estado.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <system_error>

#include "tolm/format/connect.h"
#include "tolm/format/text.h"
#include "tolm/infer/catalog.h"

namespace nerith {

namespace fmt_ = tolm::format;

std::unordered_map<std::string, std::int64_t> indexar_por_id(const std::vector<fmt_::Unit>& unidades) {
  std::unordered_map<std::string, std::int64_t> mapa;
  mapa.reserve(unidades.size());
  for (const auto& unidad : unidades) mapa.insert_or_assign(unidad.id, unidad.ord);
  return mapa;
}

DocumentoAbierto::DocumentoAbierto(fmt_::Document documento, std::vector<fmt_::Unit> unidades, fmt_::Reader lector)
    : documento_(std::move(documento)),
      unidades_(std::move(unidades)),
      ord_por_id_(indexar_por_id(unidades_)),
      lector_(std::move(lector)) {}

namespace {

using Abiertos = std::vector<std::pair<std::string, std::shared_ptr<DocumentoAbierto>>>;

// The path as the user reads it: bytes that are not UTF-8 become U+FFFD.
std::string ruta_mostrada(const std::filesystem::path& ruta) { return fmt_::utf8_sanitize(ruta.native()); }

}  // namespace

namespace {

// The entry's file opened and recognised (no record read yet) with `limites`, with no lock held while the
// file is read.
std::expected<fmt_::Reader, std::string> abrir_lector(Estado& estado, std::string_view id,
                                                      const fmt_::OpenLimits& limites) {
  using Busqueda = std::optional<std::optional<std::filesystem::path>>;
  const Busqueda hallada = estado.biblioteca.con([&](const Biblioteca& b) -> Busqueda {
    for (const auto& entrada : b.entradas)
      if (entrada.id == id) return ruta_documento(b, entrada);
    return std::nullopt;
  });
  if (!hallada) return std::unexpected(std::string("El documento ya no está en la biblioteca."));
  if (!*hallada) return std::unexpected("No encuentro el fichero: " + fmt_::utf8_sanitize(id));
  const std::filesystem::path& ruta = **hallada;

  std::error_code error;
  const auto estado_fichero = std::filesystem::status(ruta, error);
  if (error || estado_fichero.type() == std::filesystem::file_type::not_found) return std::unexpected("No encuentro el fichero: " + ruta_mostrada(ruta));

  auto conexion = fmt_::connect_path(ruta, limites);
  if (!conexion) return std::unexpected(conexion.error().message());
  auto lector = fmt_::open_connection(std::move(conexion->connection), conexion->gzip_wrapped, ruta, limites);
  if (!lector) return std::unexpected(lector.error().message());
  return std::move(*lector);
}

}  // namespace

std::expected<std::shared_ptr<DocumentoAbierto>, std::string> obtener_documento(Estado& estado, std::string_view id) {
  auto acierto = estado.documentos_abiertos.con([&](Abiertos& lista) -> std::shared_ptr<DocumentoAbierto> {
    auto it = std::find_if(lista.begin(), lista.end(), [&](const auto& par) { return par.first == id; });
    if (it == lista.end()) return nullptr;
    auto par = std::move(*it);
    lista.erase(it);
    lista.push_back(std::move(par));
    return lista.back().second;
  });
  if (acierto) return acierto;

  // Opened and read with no lock held, so a slow open blocks nobody else.
  auto lector = abrir_lector(estado, id, fmt_::default_open_limits());
  if (!lector) return std::unexpected(std::move(lector.error()));
  auto unidades = fmt_::read_units(*lector);
  if (!unidades) return std::unexpected(unidades.error().message());
  auto documento = fmt_::read_document(*lector);
  if (!documento) return std::unexpected(documento.error().message());

  auto abierto =
      std::make_shared<DocumentoAbierto>(std::move(*documento), std::move(*unidades), std::move(*lector));
  // The dropped documents close (their files, their units freed) after the lock is released.
  Abiertos fuera;
  estado.documentos_abiertos.con([&](Abiertos& lista) {
    lista.emplace_back(std::string(id), abierto);
    const std::size_t sobran = lista.size() > kDocumentosAbiertosMax ? lista.size() - kDocumentosAbiertosMax : 0;
    std::move(lista.begin(), lista.begin() + static_cast<std::ptrdiff_t>(sobran), std::back_inserter(fuera));
    lista.erase(lista.begin(), lista.begin() + static_cast<std::ptrdiff_t>(sobran));
  });
  return abierto;
}

std::shared_ptr<DocumentoAbierto> documento_en_cache(Estado& estado, std::string_view id) {
  return estado.documentos_abiertos.con([&](const Abiertos& lista) -> std::shared_ptr<DocumentoAbierto> {
    for (const auto& [clave, documento] : lista)
      if (clave == id) return documento;
    return nullptr;
  });
}

std::expected<DocumentoParaBuscar, std::string> abrir_para_buscar(Estado& estado, std::string_view id) {
  // The reader lives for one search: vectors it kept for a next one would only be copied and dropped.
  fmt_::OpenLimits limites = fmt_::default_open_limits();
  limites.vector_cache_bytes = 0;
  auto lector = abrir_lector(estado, id, limites);
  if (!lector) return std::unexpected(std::move(lector.error()));
  auto documento = fmt_::read_document(*lector);
  if (!documento) return std::unexpected(documento.error().message());
  return DocumentoParaBuscar{std::move(*documento), std::move(*lector)};
}

void cerrar_documento(Estado& estado, std::string_view id) {
  estado.documentos_abiertos.con(
      [&](Abiertos& lista) { std::erase_if(lista, [&](const auto& par) { return par.first == id; }); });
}

std::expected<std::shared_ptr<tolm::infer::ModelManager>, std::string> gestor_modelos(Estado& estado) {
  // The lock is held through the whole creation, so concurrent first callers all get one manager.
  return estado.gestor.con(
      [&](std::shared_ptr<tolm::infer::ModelManager>& gestor)
          -> std::expected<std::shared_ptr<tolm::infer::ModelManager>, std::string> {
        if (gestor) return gestor;
        auto catalogo = tolm::infer::parse_catalog();
        if (!catalogo) return std::unexpected(catalogo.error().message());
        auto creado = tolm::infer::ModelManager::create(estado.raiz / "modelos", std::move(*catalogo));
        if (!creado) return std::unexpected(creado.error().message());
        gestor = std::make_shared<tolm::infer::ModelManager>(std::move(*creado));
        return gestor;
      });
}

}  // namespace nerith
