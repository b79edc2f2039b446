/*
 * Checks the link between an engine's name and a width and the vector space its embeddings belong
 * to. Most tests get a space or embeddings from an Estado on a temporary directory and compare
 * them with the space's full JSON text or with an embedder called directly. One group of tests
 * needs only the catalogue and a model marked as downloaded. Another runs a tiny real model
 * through the loaded-embedder cache. The rest cover reading the task mode from the prefixes, the
 * compatibility rule between a stored space and the engine's, and the conversion between the two
 * space types.
 */
#include "ia/espacios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ia/modelos.h"
#include "ia/modelos_pequenos.h"
#include "installed.h"
#include "scoped.h"
#include "servidor_prueba.h"
#include "tolm/format/json.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace fmt_ = tolm::format;
namespace inf = tolm::infer;
using inf::testing::TempDir;

// The stored form of a space, every key in its order: what a document would hold.
std::string guardado(const std::optional<fmt_::Space>& espacio) {
  // An absent space becomes a word that no JSON object can equal, so one string comparison covers
  // both outcomes. Comparing text also makes the order of the keys part of what is checked.
  return espacio ? fmt_::json_compact(fmt_::to_json(*espacio)) : "none";
}

// This fragment is spliced into the expected JSON, so it has no comma at either end. Here the
// query comes before the document, while the local fragment below has them the other way round.
// Both orders matter because whole texts are compared.
const std::string kPrefijosGemini =
    R"("task_prefixes":{"query":"taskType=RETRIEVAL_QUERY","document":"taskType=RETRIEVAL_DOCUMENT; title={title}"})";
const std::string kPrefijosLocales =
    R"("task_prefixes":{"document":"title: {title} | text: ","query":"task: search result | query: "})";

// A data directory over the carried catalogue, with the recommended embedding model "downloaded" or not.
class EspacioTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the manager already exists when it is handed to
  // the state.
  EspacioTest() { estado_.gestor.poner(gestor_); }

  void descargar_vectores() {
    // The entry is dereferenced unchecked, so this model id has to stay in the carried catalogue.
    // Nothing in the fixture undoes the download, which therefore lasts until the end of the test
    // that called it.
    prueba::descargar_sin_contenido(gestor_->models_dir(), *gestor_->entry("embeddinggemma-2-gguf-q8_0"));
  }

  // It must stay the first member: the state and the manager below are both built from its path,
  // and being declared first it is also destroyed last.
  TempDir raiz_;
  Estado estado_{raiz_.path()};
  std::shared_ptr<inf::ModelManager> gestor_ = prueba::gestor_del_catalogo(raiz_.path());
};

// Each row asks for one engine at one width. The native width appears as truncated_from only when
// the request is narrower: 768 of 3072 records 3072, while 3072 of 3072 records null.
TEST_F(EspacioTest, CadaMotorDescribeSuEspacio) {
  struct Caso {
    const char* nombre;
    bool descargado;
    std::string motor;
    std::uint64_t d;
    std::string esperado;
  };
  // The order of the rows matters. All of them share one data directory, so the row that expects
  // no local model has to come before the first one that downloads it.
  const Caso casos[] = {
      {"gemini below its native width", false, "gemini", 768,
       R"({"id":"gemini-embedding-2@768","provider":"google","model":"gemini-embedding-2",)"
       R"("version":"gemini-embedding-2","dims":768,"dtype":"f32","normalized":true,"truncated_from":3072,)"
       R"("modalities":["text"],)" + kPrefijosGemini + R"(,"created":null})"},
      {"gemini at its native width", false, "gemini", 3072,
       R"({"id":"gemini-embedding-2@3072","provider":"google","model":"gemini-embedding-2",)"
       R"("version":"gemini-embedding-2","dims":3072,"dtype":"f32","normalized":true,"truncated_from":null,)"
       R"("modalities":["text"],)" + kPrefijosGemini + R"(,"created":null})"},
      {"prueba, outside test mode too", false, "prueba", 256,
       R"({"id":"tolm-fake@256","provider":"tolm","model":"tolm-fake","version":"1","dims":256,"dtype":"f32",)"
       R"("normalized":true,"truncated_from":768,"modalities":["text"],)" + kPrefijosLocales +
           R"(,"created":null})"},
      {"local without a downloaded model", false, "local", 256, "none"},
      {"local, cut from 768 without loading the model", true, "local", 256,
       R"({"id":"embeddinggemma-2@256","provider":"google","model":"embeddinggemma-2","version":"914f7f89",)"
       R"("dims":256,"dtype":"f32","normalized":true,"truncated_from":768,"modalities":["text"],)" +
           kPrefijosLocales + R"(,"created":null})"},
      {"another name is no engine, even with the local model downloaded", true, "Local", 768, "none"},
      {"nor is an empty one", true, "", 768, "none"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Three rows reach this on the same directory, so the helper has to bear being repeated.
    if (caso.descargado) descargar_vectores();
    EXPECT_EQ(guardado(espacio_para_motor(estado_, caso.motor, caso.d)), caso.esperado);
  }
}

// The state is given a plain file as its root, so no model manager can be set up there. Gemini
// still has a space because its description needs no manager, while the other two engines have
// none.
TEST(Espacio, SinGestorDeModelosSoloGeminiTieneEspacio) {
  TempDir carpeta;
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the state is built over its path.
  std::ofstream(carpeta.file("fichero")) << "no soy una carpeta";
  Estado estado(carpeta.file("fichero"));
  EXPECT_TRUE(espacio_para_motor(estado, "gemini", 768).has_value());
  EXPECT_FALSE(espacio_para_motor(estado, "prueba", 768).has_value());
  EXPECT_FALSE(espacio_para_motor(estado, "local", 768).has_value());

  const std::vector<std::string> textos{"hola"};
  const auto local = incrustar_local(estado, "local", textos, true, std::nullopt, 768);
  ASSERT_FALSE(local.has_value());
  // The manager's own failure comes out as the message. The text is the system's wording for a
  // path component that is not a directory.
  EXPECT_EQ(local.error(), "io: Not a directory (os error 20)");
  const auto prueba = incrustar_local(estado, "prueba", textos, true, std::nullopt, 768);
  ASSERT_FALSE(prueba.has_value());
  EXPECT_EQ(prueba.error(), "El modelo de pruebas solo existe en modo pruebas.") << "checked before anything";
}

// Each row builds its own directory and state instead of using the fixture's, so neither the test
// mode nor a replaced manager carries over to the next row. Test mode is on in the rows with a
// missing model or an unknown engine, which shows that the mode is not what refuses them.
TEST_F(EspacioTest, IncrustarFallaConSuMensaje) {
  struct Caso {
    const char* nombre;
    std::string motor;
    bool pruebas;
    bool sin_catalogo;
    std::uint64_t d;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"prueba outside test mode", "prueba", false, false, 768, "El modelo de pruebas solo existe en modo pruebas."},
      {"local model not downloaded", "local", true, false, 768, "El modelo de vectores no está descargado."},
      {"no embedding model in the catalogue", "local", false, true, 768, "No hay modelo de vectores en el catálogo."},
      {"dims out of range", "prueba", true, false, 0, "bad input: dims 0 out of range (native 768)"},
      {"an unknown engine", "Local", true, false, 768, "Motor desconocido: Local."},
      {"gemini is not a local engine", "gemini", true, false, 768, "Motor desconocido: gemini."},
  };
  const std::vector<std::string> textos{"una consulta"};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TempDir raiz;
    Estado estado(raiz.path());
    estado.pruebas.poner(caso.pruebas);
    if (caso.sin_catalogo) {
      // A manager over an empty catalogue replaces the default before the call, which separates
      // "no such model listed" from "listed but not downloaded". The result of create is
      // dereferenced unchecked, so it has to succeed on a fresh directory.
      estado.gestor.poner(std::make_shared<inf::ModelManager>(
          *inf::ModelManager::create(raiz.path() / "modelos", inf::Catalog{})));
    }
    const auto hecho = incrustar_local(estado, caso.motor, textos, true, std::nullopt, caso.d);
    ASSERT_FALSE(hecho.has_value());
    EXPECT_EQ(hecho.error(), caso.mensaje);
  }
}

// The expected vectors come from a separate FakeEmbedder of native width 768 cut to 64, so the
// test relies on that embedder giving equal vectors for equal input.
TEST_F(EspacioTest, ElMotorDePruebasIncrustaComoElFalso) {
  estado_.pruebas.poner(true);
  const std::vector<std::string> textos{"el ingenioso hidalgo", "don quijote"};
  const inf::FakeEmbedder falso(768);
  struct Caso {
    const char* nombre;
    bool is_query;
    inf::EmbedTask tarea;
  };
  const Caso casos[] = {
      {"query", true, inf::EmbedTask::query()},
      {"passage with a title", false, inf::EmbedTask::document("La Mancha")},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The title is passed in both rows, yet the query row expects the plain query task: a title
    // has no effect on queries.
    const auto hecho = incrustar_local(estado_, "prueba", textos, caso.is_query, "La Mancha", 64);
    ASSERT_TRUE(hecho.has_value()) << hecho.error();
    EXPECT_EQ(hecho->vectores, *falso.embed(textos, caso.tarea, 64));
    // The space returned with the vectors must be the one espacio_para_motor promises beforehand,
    // otherwise vectors could be stored under a description that does not match them.
    EXPECT_EQ(guardado(hecho->espacio), guardado(espacio_para_motor(estado_, "prueba", 64)));
  }
}

TEST(IncrustarDocumentos, CadaMotorConSusPasajes) {
  TempDir raiz;
  Estado estado(raiz.path());
  const std::vector<std::string> pasajes{"texto 1", "texto 2"};

  // The key is still unset here, so the call has to fail before it needs a connection; none is
  // given.
  const auto sin_clave = incrustar_documentos(estado, "gemini", pasajes, "Título", 2);
  ASSERT_FALSE(sin_clave.has_value());
  EXPECT_EQ(sin_clave.error(), "Falta la clave de Gemini.");

  // Gemini: task-type mode with the document's title on every passage.
  prueba::ServidorPrueba servidor([](const prueba::PeticionRecibida&) {
    // The reply is deliberately not of unit length. [3,4] has length 5 and becomes (0.6, 0.8), and
    // [0,2] has length 2 and becomes (0, 1).
    return prueba::RespuestaPrueba::con_cuerpo(200, R"({"embeddings":[{"values":[3,4]},{"values":[0,2]}]})");
  });
  estado.clave.poner("clave");
  const ConexionGemini conexion{.base = servidor.base(), .limite = std::chrono::seconds(10)};
  const auto gemini = incrustar_documentos(estado, "gemini", pasajes, "Título", 2, conexion);
  ASSERT_TRUE(gemini.has_value()) << gemini.error();
  EXPECT_EQ(*gemini, (std::vector<std::vector<float>>{{0.6F, 0.8F}, {0.0F, 1.0F}}));
  const fmt_::Json cuerpo = fmt_::Json::parse(servidor.peticiones().at(0).cuerpo);
  for (const fmt_::Json& peticion : cuerpo["requests"]) {
    EXPECT_EQ(peticion["taskType"], "RETRIEVAL_DOCUMENT");
    EXPECT_EQ(peticion["title"], "Título");
    EXPECT_EQ(peticion["outputDimensionality"], 2);
  }

  // The others: the local engines' passages, titled.
  const auto prueba_fuera = incrustar_documentos(estado, "prueba", pasajes, "Título", 2);
  ASSERT_FALSE(prueba_fuera.has_value());
  EXPECT_EQ(prueba_fuera.error(), "El modelo de pruebas solo existe en modo pruebas.");
  estado.pruebas.poner(true);
  const auto de_prueba = incrustar_documentos(estado, "prueba", pasajes, "Título", 8);
  ASSERT_TRUE(de_prueba.has_value()) << de_prueba.error();
  EXPECT_EQ(*de_prueba, *inf::FakeEmbedder(768).embed(pasajes, inf::EmbedTask::document("Título"), 8));
}

// The mode is on when at least one member of the prefixes object is a text that starts with
// "taskType=". The marker does not count in the middle of a text, in a member's name, inside an
// array or in a bare string.
TEST(Espacio, ElModoDeTareaSeLeeDeLosPrefijos) {
  struct Caso {
    const char* nombre;
    std::optional<fmt_::Json> prefijos;
    bool modo_tarea;
  };
  const Caso casos[] = {
      {"Gemini's task types", fmt_::Json{{"query", "taskType=RETRIEVAL_QUERY"}, {"document", "taskType=RETRIEVAL_DOCUMENT"}},
       true},
      {"one member is enough", fmt_::Json{{"document", "taskType=RETRIEVAL_DOCUMENT; title={title}"}}, true},
      {"prefixes written into the text", fmt_::Json{{"query", "task: search result | query: "}}, false},
      {"the words inside a prefix", fmt_::Json{{"query", "see taskType=RETRIEVAL_QUERY"}}, false},
      {"a member named so", fmt_::Json{{"taskType=", "x"}}, false},
      {"a text, not an object", fmt_::Json("taskType=RETRIEVAL_QUERY"), false},
      {"a member that is no text", fmt_::Json{{"query", fmt_::Json::array({"taskType=RETRIEVAL_QUERY"})}}, false},
      {"no prefixes", std::nullopt, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Every row has the same provider and model, including those that expect false, so only the
    // prefixes can decide the answer.
    fmt_::Space espacio = fmt_::new_text_space("google", "gemini-embedding-2", 8);
    espacio.task_prefixes = caso.prefijos;
    EXPECT_EQ(modo_tarea(espacio), caso.modo_tarea);
  }
}

TEST_F(EspacioTest, LaCompatibilidadEsUnaRegla) {
  // Without the download the local engine has no space, and the dereference two lines below would
  // read an empty optional.
  descargar_vectores();
  const fmt_::Space gemini = *espacio_para_motor(estado_, "gemini", 768);
  const fmt_::Space local = *espacio_para_motor(estado_, "local", 256);
  // The width is the same as the local space's, and so are the prefixes. The row that compares the
  // two therefore fails on the identity of the model and not on its size.
  const fmt_::Space prueba = *espacio_para_motor(estado_, "prueba", 256);
  // The space is taken by value, so each change is made to a copy and the three originals stay
  // intact for the other rows.
  const auto con = [](fmt_::Space espacio, auto cambio) {
    cambio(espacio);
    return espacio;
  };
  struct Caso {
    const char* nombre;
    fmt_::Space guardado;
    // This is a reference to one of the locals above, which must therefore outlive the table; the
    // stored side is a value because rows alter it.
    const fmt_::Space& del_motor;
    bool compatibles;
  };
  // For Gemini the width decides, while version, prefixes and truncated_from may differ. For the
  // local engine the prefixes must match, and so must the version up to a "+": "914f7f89+q4" goes
  // with "914f7f89", but "otra" does not.
  const Caso casos[] = {
      {"gemini, the same space", gemini, gemini, true},
      {"gemini, whatever version and prefixes a file recorded",
       con(gemini, [](fmt_::Space& e) { e.version = "otra", e.task_prefixes.reset(), e.truncated_from.reset(); }),
       gemini, true},
      {"gemini at another width", *espacio_para_motor(estado_, "gemini", 1536), gemini, false},
      {"local, the same space", local, local, true},
      {"local, an engine variant of its checkpoint", con(local, [](fmt_::Space& e) { e.version = "914f7f89+q4"; }),
       local, true},
      {"local, another checkpoint", con(local, [](fmt_::Space& e) { e.version = "otra"; }), local, false},
      {"local, other prefixes", con(local, [](fmt_::Space& e) { e.task_prefixes.reset(); }), local, false},
      {"gemini's vectors for the local engine", gemini, local, false},
      {"the test engine's vectors for the local engine", prueba, local, false},
      {"the test engine, the same space", prueba, prueba, true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(espacios_compatibles(caso.guardado, caso.del_motor), caso.compatibles);
  }
}

TEST(Espacio, ConversionesEntreLasDosFormas) {
  // The first round trip has every optional field filled and the second has them all empty, so a
  // field lost in either direction shows up as a difference.
  inf::SpaceDescription descripcion{"m@8", "google", "m", "v1+q4", 8, "f32", true, 32, {"text", "image"},
                                    inf::task_prefixes()};
  EXPECT_EQ(espacio_a_inferencia(espacio_a_formato(descripcion)), descripcion);
  descripcion.version = std::nullopt;
  descripcion.truncated_from = std::nullopt;
  descripcion.task_prefixes = std::nullopt;
  EXPECT_EQ(espacio_a_inferencia(espacio_a_formato(descripcion)), descripcion);

  struct Caso {
    const char* nombre;
    fmt_::Json modalities;
    std::optional<fmt_::Json> task_prefixes;
    std::vector<std::string> modalidades;
    std::optional<std::map<std::string, std::string>> prefijos;
  };
  // The format's space holds free JSON where the inference side has typed lists and maps.
  // Modalities are filtered one by one, but prefixes are all or nothing: a single member that is
  // not a text discards the whole map.
  const Caso casos[] = {
      {"non-text modalities are skipped", fmt_::Json::parse(R"(["text", 7, "image"])"), std::nullopt,
       {"text", "image"}, std::nullopt},
      {"modalities that are no array give none", fmt_::Json::parse(R"("text")"), std::nullopt, {}, std::nullopt},
      {"one non-text prefix drops them all", fmt_::Json::parse(R"(["text"])"),
       fmt_::Json::parse(R"({"query": 3, "document": "d"})"), {"text"}, std::nullopt},
      {"prefixes that are no object", fmt_::Json::parse(R"(["text"])"), fmt_::Json::parse(R"(["q"])"), {"text"},
       std::nullopt},
      {"text prefixes are kept", fmt_::Json::parse(R"(["text"])"), fmt_::Json::parse(R"({"query": "q"})"),
       {"text"}, std::map<std::string, std::string>{{"query", "q"}}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    fmt_::Space espacio = fmt_::new_text_space("google", "m", 8);
    espacio.modalities = caso.modalities;
    espacio.task_prefixes = caso.task_prefixes;
    const inf::SpaceDescription convertida = espacio_a_inferencia(espacio);
    EXPECT_EQ(convertida.modalities, caso.modalidades);
    EXPECT_EQ(convertida.task_prefixes, caso.prefijos);
  }

  // The target fields are unsigned, so a negative number must become 0 and not wrap round to a
  // huge width. The cut-from width stays present with the value 0 and does not turn into "none".
  fmt_::Space negativo = fmt_::new_text_space("google", "m", 8);
  negativo.dims = -1;
  negativo.truncated_from = -5;
  EXPECT_EQ(espacio_a_inferencia(negativo).dims, 0u);
  EXPECT_EQ(espacio_a_inferencia(negativo).truncated_from, std::optional<std::uint64_t>(0));
}

// ---------------------------------------------------------------------------------------------------------
// The local embedder, on a tiny real model

class IncrustarLocalTest : public ::testing::Test {
 protected:
  // The shared pointer is copied out while the cache is held by with(), so the caller can compare
  // or keep the embedder after the cache is released. Null means that the model is not loaded.
  std::shared_ptr<inf::Embedder> en_cache() const {
    return modelos_.gestor().loaded_embedders().with([](const auto& cache) -> std::shared_ptr<inf::Embedder> {
      const auto it = cache.find(prueba::kVectores);
      return it == cache.end() ? nullptr : it->second;
    });
  }

  // Declared before the models, so the setting is in place while they are built and lasts until
  // they are destroyed.
  inf::testing::ScopedEnv silencio_{"TOLM_INFER_LOG", std::nullopt};
  prueba::ModelosPequenos modelos_;
};

TEST_F(IncrustarLocalTest, IncrustaConElModeloElegidoYLoGuarda) {
  const std::vector<std::string> textos{"a quiet river", "the stone house"};
  // Width 16 is half of this tiny model's native 32, so the cut is exercised as well as the
  // loading.
  const auto hecho = incrustar_local(modelos_.estado(), "local", textos, true, std::nullopt, 16);
  ASSERT_TRUE(hecho.has_value()) << hecho.error();

  // The same vectors as the embedder loaded by hand with the same options.
  auto directo = inf::new_embedder(modelos_.fuente_vectores(), std::nullopt, OPCIONES_EMBED);
  ASSERT_TRUE(directo.has_value()) << directo.error().message();
  EXPECT_EQ(hecho->vectores, *(*directo)->embed(textos, inf::EmbedTask::query(), 16));
  const auto documento = incrustar_local(modelos_.estado(), "local", textos, false, "Notas", 16);
  ASSERT_TRUE(documento.has_value()) << documento.error();
  EXPECT_EQ(documento->vectores, *(*directo)->embed(textos, inf::EmbedTask::document("Notas"), 16));

  // The space is the embedder's: its model name, the entry's version, its own native width.
  EXPECT_EQ(guardado(hecho->espacio),
            R"({"id":"embeddinggemma-2@16","provider":"google","model":"embeddinggemma-2","version":"914f7f89+pequeno",)"
            R"("dims":16,"dtype":"f32","normalized":true,"truncated_from":32,"modalities":["text"],)" +
                kPrefijosLocales + R"(,"created":null})");

  // Loaded once and kept.
  const auto guardado_antes = en_cache();
  ASSERT_NE(guardado_antes, nullptr);
  ASSERT_TRUE(incrustar_local(modelos_.estado(), "local", textos, true, std::nullopt, 16).has_value());
  // The same pointer, and not merely equal vectors, proves that the second call loaded nothing.
  EXPECT_EQ(en_cache(), guardado_antes);
}

TEST_F(IncrustarLocalTest, QuitarElModeloLoSacaDeLaCache) {
  const std::vector<std::string> textos{"a quiet river"};
  ASSERT_TRUE(incrustar_local(modelos_.estado(), "local", textos, true, std::nullopt, 32).has_value());
  // Holding this pointer keeps the removed embedder alive, so the one loaded later cannot reuse
  // its address and the final inequality is meaningful.
  const auto primero = en_cache();
  ASSERT_NE(primero, nullptr);

  ASSERT_TRUE(quitar_modelo(modelos_.gestor(), prueba::kVectores).has_value());
  // Removal has to empty the cache as well as delete the files; otherwise the next call could
  // still answer from the embedder in memory.
  EXPECT_EQ(en_cache(), nullptr);
  const auto quitado = incrustar_local(modelos_.estado(), "local", textos, true, std::nullopt, 32);
  ASSERT_FALSE(quitado.has_value());
  EXPECT_EQ(quitado.error(), "El modelo de vectores no está descargado.");

  // Downloaded again, it is loaded anew.
  inf::testing::install_model_file(modelos_.gestor().models_dir(), std::string(prueba::kVectores), "model",
                                   "vectores.gguf", modelos_.fuente_vectores());
  ASSERT_TRUE(incrustar_local(modelos_.estado(), "local", textos, true, std::nullopt, 32).has_value());
  EXPECT_NE(en_cache(), nullptr);
  EXPECT_NE(en_cache(), primero);
}

}  // namespace
}  // namespace nerith
