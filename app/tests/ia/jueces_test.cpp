/*
 * Checks how a claim is judged against a passage: by the words they share, by a local model, and
 * through the function that picks a judge from an engine name. The word tests are tables of texts
 * and expected results. The local ones build tiny models, ask for a verdict and then look into the
 * manager's judge slot to see which model answered and over which weights. Failures are compared
 * by their full Spanish text, so rewording a message means changing it here too.
 */
#include "ia/jueces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>

#include "ia/etiquetas.h"
#include "ia/modelos.h"
#include "ia/modelos_pequenos.h"
#include "nucleo/apoyo.h"
#include "scoped.h"
#include "tolm/infer/generate.h"
#include "tolm/infer/judge.h"

namespace nerith {
namespace {

namespace inf = tolm::infer;
using Palabras = std::set<std::string>;

// Length is counted in characters, not bytes: "ñu" takes three UTF-8 bytes but is two characters
// and is dropped, while "año" stays. Cutting comes before the length test, so "co-op" becomes "co"
// and "op" and both vanish.
TEST(Palabras, CortaEnLoQueNoEsLetraNiNumero) {
  struct Caso {
    const char* nombre;
    std::string texto;
    Palabras esperadas;
  };
  const Caso casos[] = {
      {"duplicates collapse after lower-casing", "Gato gato GATO", {"gato"}},
      {"accented capitals lower-case to the same word", "Ünïcode y ünïcode", {"ünïcode"}},
      {"runs shorter than three characters are dropped", "a la de co-op", {}},
      {"three characters are enough, counted as characters", "año ñu él sol", {"año", "sol"}},
      {"digits and other numbers are part of words", "Año 1605, 2ª parte; Ⅻ½x", {"año", "1605", "parte", "ⅻ½x"}},
      {"marks and letters of other scripts", "Ἀθῆναι — Ελλάδα", {"ἀθῆναι", "ελλάδα"}},
      {"punctuation, symbols and white space cut", "fin.del_texto+más€aún", {"fin", "del", "texto", "más", "aún"}},
      {"an empty text has none", "", {}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(palabras(caso.texto), caso.esperadas);
  }
}

// The score is the share of the claim's distinct words that the passage also has, whatever their
// order. "río grande azul" against "el río grande" finds 2 of 3, about 0.67, which passes. A claim
// without words scores 0 instead of dividing by zero.
TEST(JuezLexico, ApoyaSoloPorEncimaDeSeisDecimas) {
  struct Caso {
    const char* nombre;
    std::string afirmacion;
    std::string pasaje;
    float supported;
    std::string label;
  };
  const Caso casos[] = {
      {"one word, found", "Gato gato GATO", "El gato negro", 1.0F, "APOYO_DIRECTO"},
      {"3 of 5: 0.6 is not above 0.6", "uno dos tres cuatro cinco", "uno dos tres", 0.6F, "CONTEXTO"},
      {"4 of 5", "uno dos tres cuatro cinco", "cinco cuatro tres dos", 0.8F, "APOYO_DIRECTO"},
      {"2 of 3", "río grande azul", "el río grande", 2.0F / 3.0F, "APOYO_DIRECTO"},
      {"accents count: rio is not río", "río grande", "el rio grande", 0.5F, "CONTEXTO"},
      {"digits are words", "1605 cervantes", "en 1605 publicó", 0.5F, "CONTEXTO"},
      {"only short words", "a la de", "a la de", 0.0F, "CONTEXTO"},
      {"an empty claim", "", "algo", 0.0F, "CONTEXTO"},
      {"an empty passage", "gato negro", "", 0.0F, "CONTEXTO"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const Veredicto v = juzgar_lexico(caso.afirmacion, caso.pasaje);
    // Exact float equality, so the score must come out as the same float as the literal. In the 3
    // of 5 case 0.6F is slightly more than the double 0.6; comparing that float with a double
    // threshold would flip the label to APOYO_DIRECTO.
    EXPECT_EQ(v.supported, caso.supported);
    EXPECT_EQ(v.label, caso.label);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The local judge, on tiny real models

class JuezLocalTest : public ::testing::Test {
 protected:
  // Reads the judge slot through its accessor and copies the id out, so the result stays valid
  // after the callback ends. An empty slot gives nullopt, which differs from any id in the
  // comparisons below.
  std::optional<std::string> juez_cargado() const {
    return modelos_.gestor().loaded_judge().with([](const auto& ranura) -> std::optional<std::string> {
      if (!ranura) return std::nullopt;
      return ranura->id;
    });
  }

  // Declared before modelos_, so it is constructed first and destroyed last, and the environment
  // setting spans the models' whole life.
  inf::testing::ScopedEnv silencio_{"TOLM_INFER_LOG", std::nullopt};
  prueba::ModelosPequenos modelos_;
};

// No language model is loaded beforehand, so the choice falls to the catalogue's recommended
// judge, kChat. The weights are tiny, so the test accepts any known label and checks the score
// only for its range.
TEST_F(JuezLocalTest, JuzgaConElModeloRecomendadoYLoGuarda) {
  const auto v = juzgar_local(modelos_.gestor(), "El río nace en la sierra.", "El río nace en la sierra.");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_TRUE(etiqueta_conocida(v->label)) << v->label;
  EXPECT_GE(v->supported, 0.0F);
  EXPECT_LE(v->supported, 1.0F);
  EXPECT_EQ(juez_cargado(), prueba::kChat);

  // The verdict is the inference judge's, with the entry's calibration.
  auto juez = inf::load_judge(modelos_.gestor(), prueba::kChat);
  ASSERT_TRUE(juez.has_value()) << juez.error().message();
  // The first of the two calibrations that ModelosPequenos gives the kChat entry; changing it
  // there breaks this line.
  EXPECT_EQ(juez->choice(), (inf::Calibration{0.5F, true}));
  const auto directo = inf::judge_citation(*juez, "El río nace en la sierra.", "El río nace en la sierra.", {});
  ASSERT_TRUE(directo.has_value());
  EXPECT_EQ(v->label, inf::relation_name(directo->best));
  EXPECT_FLOAT_EQ(v->supported, directo->support);

  // A second judgement reuses the judge: its prior cache is the one filled by the first.
  const auto otra = juzgar_local(modelos_.gestor(), "Otra afirmación.", "Otro pasaje.");
  ASSERT_TRUE(otra.has_value()) << otra.error();
  // Claim and passage differ from the first call, yet the count stays at one: the prior belongs to
  // the question, not to the texts judged.
  EXPECT_EQ(modelos_.gestor().loaded_judge().with([](const auto& ranura) { return ranura->engine.prior_count(); }),
            1u) << "the relation question's prior, computed once";
}

// A loaded language model is preferred as judge if its catalogue entry lists that kind; otherwise
// the recommended one is used. Both cases run on one manager, so the second starts with kOtroChat
// in the judge slot and also shows that it gives way to kChat.
TEST_F(JuezLocalTest, ElModeloDeLenguajeCargadoJuzgaSiSabe) {
  struct Caso {
    const char* nombre;
    std::string_view cargado;
    std::string_view juez;
    bool comparte;  // the judge runs over the loaded language model itself
  };
  const Caso casos[] = {
      {"a loaded model that judges, though another is recommended", prueba::kOtroChat, prueba::kOtroChat, true},
      {"a loaded model that does not judge", prueba::kSoloChat, prueba::kChat, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Held until the end of the case, so the model's address compared below still belongs to a
    // living object.
    const auto lenguaje = modelo_de_lenguaje(modelos_.gestor(), caso.cargado);
    ASSERT_TRUE(lenguaje.has_value()) << lenguaje.error();
    const auto v = juzgar_local(modelos_.gestor(), "Una afirmación.", "Un pasaje.");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(juez_cargado(), caso.juez);
    // Compares addresses, not ids: equality means one set of weights in memory serves both
    // generation and judging.
    const bool comparte = modelos_.gestor().loaded_judge().with(
        [&](const auto& ranura) { return ranura->engine.generator().model().get() == lenguaje->model().get(); });
    EXPECT_EQ(comparte, caso.comparte);
  }
}

// Each thread writes its own optional, and both joins come before the reads, so the results need
// no lock. Equal input must give equal verdicts even when the calls overlap.
TEST_F(JuezLocalTest, DosHilosJuzganUnoTrasOtroConUnSoloJuez) {
  std::optional<std::expected<Veredicto, Fallo>> a;
  std::optional<std::expected<Veredicto, Fallo>> b;
  std::thread uno([&] { a = juzgar_local(modelos_.gestor(), "Primera.", "Pasaje."); });
  std::thread dos([&] { b = juzgar_local(modelos_.gestor(), "Primera.", "Pasaje."); });
  uno.join();
  dos.join();
  ASSERT_TRUE(a->has_value()) << a->error();
  ASSERT_TRUE(b->has_value()) << b->error();
  EXPECT_EQ(**a, **b);
}

// Two different failures: the catalogue recommends a judge whose files are not in the folder, or
// the catalogue is empty and has none to offer.
TEST(JuezLocal, SinModeloDelJuezLoDice) {
  struct Caso {
    const char* nombre;
    bool con_catalogo;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"the recommended judge is not downloaded", true, "El modelo del juez no está descargado."},
      {"no judge in the catalogue", false, "No hay modelo del juez en el catálogo."},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // A new folder for each case, so no model file is present in either.
    inf::testing::TempDir carpeta;
    const auto gestor = caso.con_catalogo ? prueba::gestor_del_catalogo(carpeta.path())
                                          : std::make_shared<inf::ModelManager>(
                                                *inf::ModelManager::create(carpeta.path(), inf::Catalog{}));
    const auto v = juzgar_local(*gestor, "a", "b");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), caso.mensaje);
  }
}

// The judge is chosen by the engine's exact name; those that need nothing outside answer without a model or
// a key held.
TEST(Juzgar, ChoosesTheJudgeByTheEnginesName) {
  prueba::RaizPrueba r;
  const std::string sin_juez = "En este dispositivo no hay juez local: usa Gemini con tu clave.";
  struct Caso {
    const char* motor;
    std::string esperado;  // the label, or the failure's code and text
  };
  // The match is case-sensitive: "Prueba" and the empty name both end at the local judge, which is
  // missing here. For "prueba" the claim keeps "gato" and "negro", as "El" is too short, and the
  // passage has both.
  const Caso casos[] = {
      {"prueba", "APOYO_DIRECTO"},
      {"gemini", "sin_clave: Falta la clave de Gemini."},
      {"Prueba", "sin_modelo_juez: " + sin_juez},
      {"", "sin_modelo_juez: " + sin_juez},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.motor);
    const auto veredicto = juzgar(*r.estado, "El gato negro", "Un gato negro duerme.", c.motor);
    // Folds verdict and failure into one string, "code: text" for a failure, so that a single
    // column of the table covers both outcomes.
    EXPECT_EQ(veredicto ? veredicto->label : std::string(veredicto.error().codigo.texto()) + ": " + veredicto.error().mensaje, c.esperado);
  }
}

}  // namespace
}  // namespace nerith
