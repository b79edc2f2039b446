#include "nucleo/estado.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <iterator>
#include <system_error>

#include "nucleo/fallos.h"
#include "rutas_texto.h"
#include "tolm/format/figure.h"
#include "tolm/format/validate.h"
#include "tolm/infer/catalog.h"

namespace nerith {

namespace fmt_ = tolm::format;

std::unordered_map<std::string, std::int64_t> indexar_por_id(const std::vector<fmt_::Unit>& unidades) {
  std::unordered_map<std::string, std::int64_t> mapa;
  mapa.reserve(unidades.size());
  for (const auto& unidad : unidades) mapa.insert_or_assign(unidad.id, unidad.ord);
  return mapa;
}

namespace {

// Roughly what a unit holds in memory: the record and the texts it owns.
std::uint64_t bytes_de_unidad(const fmt_::Unit& u) {
  std::uint64_t bytes = sizeof(fmt_::Unit) + u.id.capacity() + u.document.capacity() + u.text.capacity() +
                        u.reader.capacity();
  for (const auto* texto : {&u.header, &u.footer, &u.image, &u.thumbnail, &u.printed})
    if (*texto) bytes += texto->value().capacity();
  return bytes;
}

}  // namespace

DocumentoAbierto::DocumentoAbierto(fmt_::Document documento, std::vector<fmt_::Unit> unidades, fmt_::Reader lector,
                                   IdentidadLector identidad, std::shared_ptr<ImagenInflada> imagen)
    : documento_(std::move(documento)),
      identidad_(std::move(identidad)),
      asentada_(identidad_.asentada),
      unidades_(std::move(unidades)),
      ord_por_id_(indexar_por_id(unidades_)),
      imagen_(std::move(imagen)),
      lector_(std::move(lector)) {
  bytes_fijos_ = sizeof(DocumentoAbierto);
  for (const auto& unidad : unidades_) bytes_fijos_ += bytes_de_unidad(unidad);
  // A map node holds its key, its value and the bucket's link.
  for (const auto& [id, ord] : ord_por_id_) {
    bytes_fijos_ += id.capacity() + sizeof(id) + sizeof(ord) + 2 * sizeof(void*);
  }
  bytes_lector_.store(lector_.memory_bytes(), std::memory_order_relaxed);
}

namespace {

// Roughly what a summary holds in memory: its records and the texts they own (sections may be thousands).
std::uint64_t bytes_de_resumen(const ResumenApertura& r) {
  std::uint64_t bytes = sizeof(ResumenApertura);
  for (const auto& [clave, valor] : r.meta) bytes += clave.capacity() + valor.capacity() + 4 * sizeof(void*);
  for (const fmt_::Section& s : r.secciones) {
    bytes += sizeof(fmt_::Section) + s.id.capacity() + s.document.capacity() + s.title.capacity() +
             s.unit_from.capacity();
    for (const auto* texto : {&s.parent, &s.unit_to, &s.summary})
      if (*texto) bytes += texto->value().capacity();
  }
  bytes += r.espacios.size() * sizeof(fmt_::Space) + r.extensiones.size() * sizeof(fmt_::Extension);
  return bytes;
}

}  // namespace

fmt_::Result<std::shared_ptr<const ResumenApertura>> DocumentoAbierto::resumen() const {
  return con_lector([&](const fmt_::Reader& lector) -> fmt_::Result<std::shared_ptr<const ResumenApertura>> {
    if (resumen_) return resumen_;
    auto leido = leer_resumen_apertura(lector);
    if (!leido) return std::unexpected(std::move(leido.error()));
    resumen_ = std::make_shared<const ResumenApertura>(std::move(*leido));
    bytes_resumen_.store(bytes_de_resumen(*resumen_), std::memory_order_relaxed);
    return resumen_;
  });
}

void DocumentoAbierto::dar_resumen(std::shared_ptr<const ResumenApertura> resumen) {
  if (!resumen) return;
  std::lock_guard cerrojo(cerrojo_);
  bytes_resumen_.store(bytes_de_resumen(*resumen), std::memory_order_relaxed);
  resumen_ = std::move(resumen);
}

void guardar_resumen_importado(Estado& estado, std::string id, std::shared_ptr<const ResumenApertura> resumen) {
  if (!resumen) return;
  estado.resumenes_importados.con([&](auto& lista) {
    std::erase_if(lista, [&](const auto& par) { return par.first == id; });
    lista.emplace_back(std::move(id), std::move(resumen));
    if (lista.size() > kResumenesImportadosMax) {
      lista.erase(lista.begin(), lista.end() - static_cast<std::ptrdiff_t>(kResumenesImportadosMax));
    }
  });
}

std::shared_ptr<const ResumenApertura> tomar_resumen_importado(Estado& estado, std::string_view id) {
  return estado.resumenes_importados.con([&](auto& lista) -> std::shared_ptr<const ResumenApertura> {
    const auto it = std::find_if(lista.begin(), lista.end(), [&](const auto& par) { return par.first == id; });
    if (it == lista.end()) return nullptr;
    auto resumen = std::move(it->second);
    lista.erase(it);
    return resumen;
  });
}

namespace {

using Abiertos = std::vector<std::pair<std::string, std::shared_ptr<DocumentoAbierto>>>;

}  // namespace

bool fichero_sin_cambios(const DocumentoAbierto& abierto) {
  return sigue_leyendose(abierto.identidad(), AbiertoPara::leer);
}

namespace {

// `abrir_lector_de_entrada`; `retenido`, when given, gets the path of a file the opening found held by another
// program (`codigo::en_uso_por_otro`).
std::expected<LectorDeEntrada, Fallo> abrir_lector(Estado& estado, std::string_view id, const fmt_::OpenLimits& limites,
                                                   std::optional<std::filesystem::path>* retenido) {
  std::optional<LectorDeFichero> lector;
  auto abierto = abrir_fichero_de_entrada(estado, id, [&](const std::filesystem::path& ruta)
                                              -> std::expected<std::optional<fmt_::FileIdentity>, Fallo> {
    lector.reset();
    auto leido = abrir_fichero(estado, ruta, limites);
    if (!leido) {
      Fallo fallo = fallo_de_apertura(std::move(leido.error()), {{"ruta", ruta_mostrada(ruta)}});
      if (retenido && fallo.codigo == codigo::en_uso_por_otro) *retenido = ruta;
      return std::unexpected(std::move(fallo));
    }
    lector.emplace(std::move(*leido));
    return lector->identidad();
  });
  if (!abierto) return std::unexpected(std::move(abierto.error()));
  return LectorDeEntrada{std::move(*lector), std::move(*abierto)};
}

}  // namespace

// With no lock held while the file is read; a gzip-wrapped file is read from its shared inflated image.
std::expected<LectorDeEntrada, Fallo> abrir_lector_de_entrada(Estado& estado, std::string_view id,
                                                              const fmt_::OpenLimits& limites) {
  return abrir_lector(estado, id, limites, nullptr);
}

namespace {

// The entry's document read from its file, with no lock held while the file is read. A file another program
// holds is waited for on a thread of its own.
ResultadoApertura leer_documento(Estado& estado, std::string_view id) {
  std::optional<std::filesystem::path> retenido;
  auto abierto = abrir_lector(estado, id, fmt_::default_open_limits(), &retenido);
  if (!abierto && abierto.error().codigo == codigo::en_uso_por_otro && retenido) {
    estado.retenidos.vigilar(id, *retenido);
  }
  if (!abierto) return std::unexpected(std::move(abierto.error()));
  const fmt_::Reader& lector = abierto->abierto.lector;
  auto unidades = fmt_::read_units(lector);
  if (!unidades) return std::unexpected(fallo_de_formato(unidades.error(), {{"id", std::string(id)}}));
  auto documento = fmt_::read_document(lector);
  if (!documento) return std::unexpected(fallo_de_formato(documento.error(), {{"id", std::string(id)}}));
  auto abierto_ya = std::make_shared<DocumentoAbierto>(std::move(*documento), std::move(*unidades),
                                                       std::move(abierto->abierto.lector),
                                                       std::move(abierto->identidad), std::move(abierto->abierto.imagen));
  // The summary its import read of these bytes (the entry's id is their hash), not read again.
  abierto_ya->dar_resumen(tomar_resumen_importado(estado, id));
  return abierto_ya;
}

// Drops into `fuera` the oldest pairs of `lista` while there are more than six or they hold more than
// `bytes_max` together; the newest pair always stays. What a document holds grows as it is used
// (the stored vectors its searches keep), so the bound is kept at every use, not only when one is added.
void recortar(Abiertos& lista, Abiertos& fuera, std::uint64_t bytes_max) {
  std::vector<std::uint64_t> medidas;
  medidas.reserve(lista.size());
  std::uint64_t bytes = 0;
  for (const auto& par : lista) bytes += medidas.emplace_back(par.second->bytes());
  std::size_t sobran = 0;
  while (lista.size() - sobran > 1 &&
         (lista.size() - sobran > kDocumentosAbiertosMax || bytes > bytes_max)) {
    bytes -= medidas[sobran++];
  }
  std::move(lista.begin(), lista.begin() + static_cast<std::ptrdiff_t>(sobran), std::back_inserter(fuera));
  lista.erase(lista.begin(), lista.begin() + static_cast<std::ptrdiff_t>(sobran));
}

// The cache's document of `id`, moved to the most recently used end; null when it holds none.
std::shared_ptr<DocumentoAbierto> usar_de_cache(Estado& estado, std::string_view id) {
  // The dropped documents close after the lock is released.
  Abiertos fuera;
  return estado.documentos_abiertos.con([&](Abiertos& lista) -> std::shared_ptr<DocumentoAbierto> {
    auto it = std::find_if(lista.begin(), lista.end(), [&](const auto& par) { return par.first == id; });
    if (it == lista.end()) return nullptr;
    auto par = std::move(*it);
    lista.erase(it);
    lista.push_back(std::move(par));
    recortar(lista, fuera, estado.documentos_abiertos_bytes);
    return lista.back().second;
  });
}

// Drops the cache's pair of `id` when it still holds `abierto` (not one opened since).
void quitar_de_cache(Estado& estado, std::string_view id, const std::shared_ptr<DocumentoAbierto>& abierto) {
  std::shared_ptr<DocumentoAbierto> fuera;  // closed after the lock is released
  estado.documentos_abiertos.con([&](Abiertos& lista) {
    const auto it = std::find_if(lista.begin(), lista.end(), [&](const auto& par) { return par.first == id; });
    if (it == lista.end() || it->second != abierto) return;
    fuera = std::move(it->second);
    lista.erase(it);
  });
}

// Puts `abierto` in the cache as the one pair of `id`, then keeps the bound (`recortar`).
void guardar_en_cache(Estado& estado, std::string_view id, const std::shared_ptr<DocumentoAbierto>& abierto) {
  // The dropped documents close (their files, their units freed) after the lock is released.
  Abiertos fuera;
  estado.documentos_abiertos.con([&](Abiertos& lista) {
    for (auto it = lista.begin(); it != lista.end();) {
      if (it->first != id) {
        ++it;
        continue;
      }
      fuera.push_back(std::move(*it));
      it = lista.erase(it);
    }
    lista.emplace_back(std::string(id), abierto);
    recortar(lista, fuera, estado.documentos_abiertos_bytes);
  });
}

}  // namespace

ResultadoApertura obtener_documento(Estado& estado, std::string_view id) {
  if (auto acierto = usar_de_cache(estado, id)) {
    const bool sabida = acierto->asentada().load(std::memory_order_acquire);
    if (sigue_siendo_suyo(estado, id, acierto->identidad(), acierto->asentada(), AbiertoPara::leer)) {
      if (!sabida) guardar_identidades(estado);  // an identity it made sure now
      return acierto;
    }
    // What it read may no longer be what its file holds: it goes, and the file is opened again, or refused, by
    // the rule of an entry's file.
    quitar_de_cache(estado, id, acierto);
  }

  // One opening per document at a time: the first asker opens, later askers wait for its answer. The cache is
  // looked at again under the openings' lock, because an opening that ended since the first look put its
  // document there before leaving the openings.
  std::optional<std::promise<ResultadoApertura>> mia;
  std::shared_future<ResultadoApertura> apertura;
  std::shared_ptr<DocumentoAbierto> ya_abierto;
  estado.aperturas.con([&](std::map<std::string, std::shared_future<ResultadoApertura>, std::less<>>& mapa) {
    ya_abierto = documento_en_cache(estado, id);
    if (ya_abierto) return;
    auto [en_curso, nueva] = mapa.try_emplace(std::string(id));
    if (nueva) {
      mia.emplace();
      en_curso->second = mia->get_future().share();
    }
    apertura = en_curso->second;
  });
  if (ya_abierto) {
    auto reciente = usar_de_cache(estado, id);  // moved to the most recently used end
    return reciente ? reciente : ya_abierto;
  }
  if (!mia) return apertura.get();

  const auto terminar = [&] {
    estado.aperturas.con([&](auto& mapa) {
      if (const auto it = mapa.find(id); it != mapa.end()) mapa.erase(it);
    });
  };
  ResultadoApertura abierto;
  try {
    abierto = leer_documento(estado, id);
    guardar_identidades(estado);
  } catch (...) {
    terminar();
    mia->set_exception(std::current_exception());
    throw;
  }
  if (abierto) guardar_en_cache(estado, id, *abierto);
  terminar();
  mia->set_value(abierto);
  // Open now, and so kept from the holder of a lease on it: a file waited for is let go.
  if (abierto) estado.retenidos.soltar(id);
  return abierto;
}

fmt_::Result<ResumenApertura> leer_resumen_apertura(const fmt_::Reader& lector) {
  ResumenApertura r;
  auto meta = fmt_::read_meta(lector);
  if (!meta) return std::unexpected(std::move(meta.error()));
  r.meta = std::move(*meta);
  auto secciones = fmt_::read_sections(lector);
  if (!secciones) return std::unexpected(std::move(secciones.error()));
  r.secciones = std::move(*secciones);
  auto espacios = fmt_::read_spaces(lector);
  if (!espacios) return std::unexpected(std::move(espacios.error()));
  r.espacios = std::move(*espacios);
  // Counted, not read: eight first requests at once would each hold every record for a number.
  auto figuras = fmt_::count_figures(lector);
  if (!figuras) return std::unexpected(std::move(figuras.error()));
  r.figuras = *figuras;
  auto fragmentos = fmt_::count_fragments(lector);
  if (!fragmentos) return std::unexpected(std::move(fragmentos.error()));
  r.fragmentos = *fragmentos;
  auto extensiones = fmt_::read_extensions(lector);
  if (!extensiones) return std::unexpected(std::move(extensiones.error()));
  r.extensiones = std::move(*extensiones);
  return r;
}

ResultadoApertura obtener_documento_esperando(Estado& estado, std::string_view id, std::chrono::milliseconds hasta) {
  auto abierto = obtener_documento(estado, id);
  if (abierto || abierto.error().codigo != codigo::en_uso_por_otro) return abierto;
  if (!estado.retenidos.esperar(id, hasta)) return abierto;
  return obtener_documento(estado, id);
}

std::shared_ptr<DocumentoAbierto> documento_en_cache(Estado& estado, std::string_view id) {
  return estado.documentos_abiertos.con([&](const Abiertos& lista) -> std::shared_ptr<DocumentoAbierto> {
    for (const auto& [clave, documento] : lista)
      if (clave == id) return documento;
    return nullptr;
  });
}

std::expected<DocumentoParaBuscar, Fallo> abrir_para_buscar(Estado& estado, std::string_view id) {
  // The reader lives for one search: vectors it kept for a next one would only be copied and dropped.
  fmt_::OpenLimits limites = fmt_::default_open_limits();
  limites.vector_cache_bytes = 0;
  return abrir_para_buscar(estado, id, limites);
}

std::expected<DocumentoParaBuscar, Fallo> abrir_para_buscar(Estado& estado, std::string_view id,
                                                                  const fmt_::OpenLimits& limites) {
  auto abierto = abrir_lector_de_entrada(estado, id, limites);
  if (!abierto) return std::unexpected(std::move(abierto.error()));
  auto documento = fmt_::read_document(abierto->abierto.lector);
  if (!documento) return std::unexpected(fallo_de_formato(documento.error(), {{"id", std::string(id)}}));
  return DocumentoParaBuscar{std::move(*documento), std::move(abierto->abierto.imagen),
                             std::move(abierto->abierto.lector), std::move(abierto->identidad)};
}

void cerrar_documento(Estado& estado, std::string_view id) {
  estado.documentos_abiertos.con(
      [&](Abiertos& lista) { std::erase_if(lista, [&](const auto& par) { return par.first == id; }); });
  estado.retenidos.soltar(id);
}

std::expected<std::shared_ptr<tolm::infer::ModelManager>, Fallo> gestor_modelos(Estado& estado) {
  // The lock is held through the whole creation, so concurrent first callers all get one manager.
  return estado.gestor.con(
      [&](std::shared_ptr<tolm::infer::ModelManager>& gestor)
          -> std::expected<std::shared_ptr<tolm::infer::ModelManager>, Fallo> {
        if (gestor) return gestor;
        auto catalogo = tolm::infer::parse_catalog();
        if (!catalogo) return std::unexpected(fallo_de_inferencia(catalogo.error()));
        auto creado = tolm::infer::ModelManager::create(estado.raiz / "modelos", std::move(*catalogo));
        if (!creado) return std::unexpected(fallo_de_inferencia(creado.error()));
        gestor = std::make_shared<tolm::infer::ModelManager>(std::move(*creado));
        return gestor;
      });
}

}  // namespace nerith
