#pragma once
// Fixtures of the AI services' tests: a data directory whose model manager serves a small catalogue of tiny
// real models (written on the fly), and catalogue models "downloaded" as sparse files of their size.
#include <filesystem>
#include <memory>
#include <string>

#include "nucleo/estado.h"
#include "scoped.h"
#include "tolm/infer/catalog.h"
#include "tolm/infer/manager.h"

namespace nerith::prueba {

inline constexpr std::string_view kChat = "chat-pequeno";          // generate and judge; recommended
inline constexpr std::string_view kOtroChat = "otro-chat";         // generate and judge; the same weights
inline constexpr std::string_view kSoloChat = "solo-chat";         // generate only; the same weights
inline constexpr std::string_view kVectores = "vectores-pequeno";  // embed
inline constexpr std::string_view kVersionVectores = "914f7f89+pequeno";

// An `Estado` over a fresh data directory whose model manager, already made, holds a catalogue of tiny
// models, all installed and verified: kVectores (a BERT embedder of 32 dimensions, recommended for embed),
// kChat (a llama-architecture chat model that can also judge, with a judge calibration, recommended for
// generate and judge), and two more entries of the same chat weights, kOtroChat and kSoloChat.
class ModelosPequenos {
 public:
  ModelosPequenos();

  Estado& estado() { return *estado_; }
  const tolm::infer::ModelManager& gestor() const { return *gestor_; }
  // Where the tiny models were written before being installed.
  std::filesystem::path fuente_chat() const { return fuentes_.file("chat.gguf"); }
  std::filesystem::path fuente_vectores() const { return fuentes_.file("vectores.gguf"); }

 private:
  tolm::infer::testing::TempDir raiz_;
  tolm::infer::testing::TempDir fuentes_;
  std::shared_ptr<tolm::infer::ModelManager> gestor_;
  std::unique_ptr<Estado> estado_;
};

// Leaves every file of `entrada` under `models_dir` as a finished download does, without its contents: a
// sparse file of the catalogue's size beside a marker holding the catalogue's digest.
void descargar_sin_contenido(const std::filesystem::path& models_dir, const tolm::infer::CatalogEntry& entrada);

// A manager over the catalogue carried in the program, in <raiz>/modelos, every file given a digest where the
// catalogue has none (such a file could never be ready).
std::shared_ptr<tolm::infer::ModelManager> gestor_del_catalogo(const std::filesystem::path& raiz);

}  // namespace nerith::prueba
