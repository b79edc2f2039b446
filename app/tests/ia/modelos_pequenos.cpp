/*
 * Builds model managers for tests, in two ways. ModelosPequenos writes tiny real models, installs
 * them under several ids and describes them in a handmade catalogue, so that they can be loaded
 * and run. gestor_del_catalogo takes the built-in catalogue instead, and descargar_sin_contenido
 * can lay down files of the right size for its entries without real weights. Setup errors become
 * exceptions, since these helpers return values or run in a constructor.
 */
#include "ia/modelos_pequenos.h"

#include <fstream>
#include <stdexcept>

#include "installed.h"
#include "tiny_models.h"

namespace nerith::prueba {

namespace fs = std::filesystem;
namespace inf = tolm::infer;

namespace {

// Describes a model of a single file. tipo is its main kind and tipos everything it can serve as,
// which is how one generator can also be offered as a judge.
inf::CatalogEntry entrada_pequena(std::string_view id, inf::ModelKind tipo, std::vector<inf::ModelKind> tipos,
                                  inf::FileEntry fichero) {
  inf::CatalogEntry entrada;
  entrada.id = std::string(id);
  entrada.name = "Modelo pequeño " + entrada.id;
  entrada.family = "pequeno";
  entrada.kind = tipo;
  entrada.kinds = std::move(tipos);
  entrada.engine = "llama.cpp";
  entrada.format = "gguf";
  entrada.license = "Apache-2.0";
  entrada.source = "https://example.invalid/pequeno";
  entrada.revision = "main";
  // Must come before the next line, which moves fichero away. With one file, the entry's total is
  // that file's size.
  entrada.bytes = fichero.bytes;
  entrada.files = {std::move(fichero)};
  entrada.modalities = {"text"};
  entrada.platforms = {inf::Platform::linux};
  return entrada;
}

std::shared_ptr<inf::ModelManager> gestor_en(const fs::path& carpeta, inf::Catalog catalogo) {
  auto gestor = inf::ModelManager::create(carpeta, std::move(catalogo));
  if (!gestor) throw std::runtime_error(gestor.error().message());
  return std::make_shared<inf::ModelManager>(std::move(*gestor));
}

}  // namespace

// The order matters: the source files are written first, then installed under modelos, and the
// file entries returned by the installs go into the catalogue that the manager receives at the
// end.
ModelosPequenos::ModelosPequenos() {
  inf::testing::write_tiny_generator(fuente_chat());
  inf::testing::write_tiny_embedder(fuente_vectores());
  const fs::path modelos = raiz_.path() / "modelos";

  inf::Catalog catalogo;
  catalogo.version = 1;
  catalogo.updated = "2026-01-01";
  inf::CatalogEntry chat =
      entrada_pequena(kChat, inf::ModelKind::generate, {inf::ModelKind::generate, inf::ModelKind::judge},
                      inf::testing::install_model_file(modelos, std::string(kChat), "model", "chat.gguf",
                                                       fuente_chat()));
  // Only this entry carries calibrations. The first pair is the one the judge tests expect to be
  // chosen.
  chat.judge_calibration = inf::JudgeCalibration{{0.5F, true}, {2.0F, false}};
  inf::CatalogEntry vectores =
      entrada_pequena(kVectores, inf::ModelKind::embed, {inf::ModelKind::embed},
                      inf::testing::install_model_file(modelos, std::string(kVectores), "model", "vectores.gguf",
                                                       fuente_vectores()));
  vectores.space_version = std::string(kVersionVectores);
  // Same source file as kChat under another id, and not recommended for anything, so tests can
  // tell a loaded model from the recommended one.
  inf::CatalogEntry otro =
      entrada_pequena(kOtroChat, inf::ModelKind::generate, {inf::ModelKind::generate, inf::ModelKind::judge},
                      inf::testing::install_model_file(modelos, std::string(kOtroChat), "model", "chat.gguf",
                                                       fuente_chat()));
  // The same weights again, but without the judge kind: a loaded model that must not be chosen to
  // judge.
  inf::CatalogEntry solo =
      entrada_pequena(kSoloChat, inf::ModelKind::generate, {inf::ModelKind::generate},
                      inf::testing::install_model_file(modelos, std::string(kSoloChat), "model", "chat.gguf",
                                                       fuente_chat()));
  catalogo.models = {std::move(vectores), std::move(chat), std::move(otro), std::move(solo)};
  catalogo.recommendations["linux"] = {{"embed", {std::string(kVectores)}},
                                       {"generate", {std::string(kChat)}},
                                       {"judge", {std::string(kChat)}}};

  gestor_ = gestor_en(modelos, std::move(catalogo));
  estado_ = std::make_unique<Estado>(raiz_.path());
  // The state shares this manager with gestor_, so a model loaded through either is seen by both.
  estado_->gestor.poner(gestor_);
}

// Makes an entry look downloaded: each file gets its listed size, filled with zeros, and a marker
// holding the listed digest. The content does not match that digest and cannot be loaded as a
// model.
void descargar_sin_contenido(const fs::path& models_dir, const inf::CatalogEntry& entrada) {
  for (const inf::FileEntry& fichero : entrada.files) {
    const fs::path ruta = models_dir / entrada.id / fichero.path;
    fs::create_directories(ruta.parent_path());
    // resize_file needs an existing file, so an empty one is created and closed first.
    std::ofstream(ruta, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(ruta, fichero.bytes);
    std::ofstream(inf::ok_marker_path(ruta), std::ios::binary | std::ios::trunc) << fichero.sha256;
  }
}

std::shared_ptr<inf::ModelManager> gestor_del_catalogo(const fs::path& raiz) {
  auto catalogo = inf::parse_catalog();
  if (!catalogo) throw std::runtime_error(catalogo.error().message());
  // A file whose digest the catalogue does not know is never ready: each gets one, so that it can be.
  for (inf::CatalogEntry& entrada : catalogo->models) {
    for (inf::FileEntry& fichero : entrada.files) {
      // 64 hex digits, the length of a SHA-256 in text. Digests the catalogue already has are
      // kept, and the change is made before the manager takes the catalogue.
      if (fichero.sha256.empty()) fichero.sha256 = std::string(64, 'a');
    }
  }
  return gestor_en(raiz / "modelos", std::move(*catalogo));
}

}  // namespace nerith::prueba
