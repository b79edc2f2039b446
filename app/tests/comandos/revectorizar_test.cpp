/*
 * Tests the command that recomputes a document's vectors, from the decoding of its options to the
 * entry it answers and the files it leaves. The fixture calls the command's body with a channel
 * whose mailbox delivers at once, so a test's callback runs inside the command, between two of its
 * steps. Two tests use that at the "escribir" record to change the file or remove the document,
 * then check that the command refuses and that library and disk are as they should be.
 */
#include "comandos/revectorizar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comandos/apoyo.h"
#include "ia/modelos_pequenos.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/importar.h"
#include "nucleo/raiz_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace tf = tolm::format;
using prueba::Entorno;

// A mailbox that delivers on the posting thread at once, so that a test can act between two records.
struct CorreoInmediato final : Buzon::Salida {
  // Grows over the whole life of the fixture, as nothing clears it between calls.
  std::vector<std::string> registros;  // "fase hecho/total"
  // Runs while the command is still inside its own call, so whatever it does is finished before
  // the command takes its next step. An empty function means nobody listens.
  std::function<void(const json::Valor&)> al_recibir;
  std::shared_ptr<Buzon> buzon = std::make_shared<Buzon>([](std::function<void()> f) { f(); }, *this);

  // Each message of the batch is read by position: element 1 is null on the end mark, and element
  // 2 holds the progress record. The end mark has to be skipped before element 2 is used as a
  // record.
  void lote(std::string texto) override {
    const auto leido = json::leer(texto);
    for (const json::Valor& correo : *leido) {
      if (correo[1].is_null()) continue;  // the end mark
      const json::Valor& r = correo[2];
      EXPECT_EQ(r.size(), 3u) << r.dump();  // never a `detalle`
      registros.push_back(r["fase"].get<std::string>() + " " + std::to_string(r["hecho"].get<std::uint64_t>()) +
                          "/" + std::to_string(r["total"].get<std::uint64_t>()));
      // Called after the record is stored, so a callback that looks at `registros` already finds
      // its own step there.
      if (al_recibir) al_recibir(r);
    }
  }
  void respuesta(std::uint64_t, std::string) override {}
};

// The number of fragments is units times fragments per unit, and it is the total that the progress
// records show: documento(20) gives 20 x 2 = 40.
tolm::docgen::Options documento(std::uint64_t unidades, std::uint32_t fragmentos_por_unidad = 2) {
  tolm::docgen::Options o;
  o.units = unidades;
  o.fragments_per_unit = fragmentos_por_unidad;
  o.images = false;
  return o;
}

class Revectorizar : public ::testing::Test {
 protected:
  Revectorizar() {
    entorno.estado->pruebas.poner(true);
    // Made first, so that the data directory's listing no longer changes when an engine asks for it.
    EXPECT_TRUE(gestor_modelos(*entorno.estado));
  }

  // Calls the command's body directly rather than by name, because that lets the test supply its
  // own channel and see the records. A refusal is reduced to its message text. A successful answer
  // is parsed back into an Entrada, so an answer that is not a valid entry also comes out as an
  // error.
  std::expected<Entrada, std::string> revectorizar(std::string_view id, std::string_view motor, std::uint64_t dims,
                                                   std::string_view destino) {
    Canal canal(1, correo.buzon);
    const Resultado r =
        cuerpo_revectorizar(*entorno.estado, id, OpcionesRevectorizar{std::string(motor), std::nullopt, dims,
                                                                      std::string(destino)},
                            canal);
    if (!r) return std::unexpected(r.error().mensaje);
    // leer_entradas reads a list, so the single answered entry is wrapped in brackets and exactly
    // one entry must come back.
    auto entradas = leer_entradas("[" + json::escribir(*r) + "]");
    if (!entradas || entradas->size() != 1) return std::unexpected("not an entry: " + json::escribir(*r));
    return std::move(entradas->front());
  }

  // The library in memory and in its file, as JSON texts ("" for no file).
  std::pair<std::string, std::string> biblioteca() const {
    // Taken before and after a command, the two texts show whether anything changed; the order of
    // the entries counts as well.
    json::Valor lista = json::Valor::array();
    for (const auto& e : entorno.estado->biblioteca.copia().entradas) lista.push_back(a_json(e));
    const fs::path fichero = entorno.raiz() / "biblioteca.json";
    return {lista.dump(), fs::exists(fichero) ? prueba::leer(fichero) : ""};
  }

  Entorno entorno;
  CorreoInmediato correo;
};

// ---------------------------------------------------------------------------------------------------------
// Helpers and decoding

TEST(RevectorizarArgumentos, OptionsDecodeOrAreRefused) {
  // `o` is pasted as raw JSON into the arguments, and `esperado` is the whole error text, compared
  // exactly.
  struct Caso {
    const char* o;
    std::string esperado;
  };
  const std::string refusal = "invalid args `o` for command `revectorizar`: ";
  // The first three rows decode, and their errors come from later steps. With "local" the missing
  // model is reported although the document "nada" does not exist either, so the engine is checked
  // before the document is looked up. The array form gives the fields by position, with null for
  // no model. When several fields are missing the first is named: {"destino":"copia"} lacks both
  // `motor` and `dims` and is refused for `motor`. A whole number written as 768.0 is still
  // refused.
  const Caso casos[] = {
      {R"({"motor":"local","dims":768,"destino":"copia"})", "No hay modelo de vectores descargado."},
      {R"(["local",null,768,"copia"])", "No hay modelo de vectores descargado."},
      {R"({"motor":"prueba","modelo":"x","dims":8,"destino":"copia"})", "El documento ya no está en la biblioteca."},
      {R"({"motor":"local","dims":768})", refusal + "missing field `destino`"},
      {R"({"destino":"copia"})", refusal + "missing field `motor`"},
      {R"({"motor":"local","destino":"copia"})", refusal + "missing field `dims`"},
      {R"({"motor":"local","dims":-1,"destino":"copia"})", refusal + "invalid value: integer `-1`, expected u64"},
      {R"({"motor":"local","dims":768.0,"destino":"copia"})",
       refusal + "invalid type: floating point `768.0`, expected u64"},
      {R"({"motor":"local","modelo":5,"dims":768,"destino":"copia"})",
       refusal + "invalid type: integer `5`, expected a string"},
      {R"(["local",null,768])", refusal + "invalid length 3, expected struct OpcionesRevectorizar with 4 elements"},
  };
  Entorno entorno;  // the carried catalogue, nothing downloaded
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.o);
    const std::string args = std::string(R"({"id":"nada","canal":"__CHANNEL__:1","o":)") + c.o + "}";
    const Contestacion r = entorno.invocar("revectorizar", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.esperado);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The command: each step on the channel, the entry answered

TEST_F(Revectorizar, EachStepGoesToTheChannelWithoutDetail) {
  const std::string id = entorno.anadir(documento(20), "libro.tolm");
  const auto nueva = revectorizar(id, "prueba", 256, "copia");
  ASSERT_TRUE(nueva) << nueva.error();
  // The 40 fragments go in batches of 16, reported as 0, 16 and 32. The last 8 get no "vectores
  // 40/40" of their own: the next record is already "escribir" with the full count.
  EXPECT_EQ(correo.registros, (std::vector<std::string>{"vectores 0/40", "vectores 16/40", "vectores 32/40",
                                                        "escribir 40/40", "hecho 40/40"}));
  EXPECT_EQ(nueva->nombre, "libro (tolm-fake@256).tolm");
}

TEST_F(Revectorizar, TheCommandAnswersTheNewEntry) {
  const std::string id = entorno.anadir(documento(1), "libro.tolm");
  // Goes through the command's name and JSON arguments, so decoding is covered too; the fixture's
  // mailbox takes no part.
  const Contestacion r = entorno.invocar(
      "revectorizar", R"({"id":")" + id + R"(","o":{"motor":"prueba","dims":8,"destino":"copia"},"canal":"__CHANNEL__:4"})");
  ASSERT_TRUE(r) << r.error();
  // The new entry is expected at the front of the library, ahead of the document it was made from.
  EXPECT_EQ(*r, a_json(entorno.estado->biblioteca.copia().entradas.front()));
  EXPECT_EQ((*r)["nombre"], "libro (tolm-fake@8).tolm");
}

// The user replaces the open document's file with another version, before the work or while it runs: the
// new version is never written over, and nothing changes.
TEST_F(Revectorizar, AFileChangedOnDiskSinceItWasReadIsNeverReplaced) {
  const fs::path ruta = entorno.raiz() / "Obra.tolm";
  const fs::path otra = entorno.raiz() / "otra.tolm";
  enum class Cuando { antes, durante };
  struct Caso {
    const char* nombre;
    Cuando cuando;
    bool en_su_sitio;  // rewritten where it stands (same file), else another file renamed over it
  };
  const Caso casos[] = {
      {"replaced before", Cuando::antes, false},
      {"replaced while the vectors are computed", Cuando::durante, false},
      {"rewritten where it stands while the vectors are computed", Cuando::durante, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The cases share one data directory, so the file and the entries of the previous round go
    // first.
    fs::remove(ruta);
    entorno.estado->biblioteca.con([](Biblioteca& b) { b.entradas.clear(); });
    const std::string id = entorno.anadir(documento(2), "Obra.tolm");
    ASSERT_TRUE(obtener_documento(*entorno.estado, id));  // the document is open
    const auto antes = biblioteca();
    // Three units instead of two, so that the new version's bytes differ from those of the open
    // document.
    entorno.generar(documento(3), "otra.tolm");
    const std::string nueva_version = prueba::leer(otra);
    // Must run only once per case: both branches use up "otra.tolm", and a second rename would
    // throw because its source is gone.
    const auto cambiar = [&] {
      if (c.en_su_sitio) {
        prueba::escribir(ruta, nueva_version);
        fs::remove(otra);
      } else {
        fs::rename(otra, ruta);
      }
    };
    if (c.cuando == Cuando::antes) cambiar();
    correo.al_recibir = [&](const json::Valor& r) {
      // "escribir" is posted once the vectors are done and before the command goes on to write, so
      // the change lands after the document was read but ahead of any replacement.
      if (c.cuando == Cuando::durante && r["fase"] == "escribir") cambiar();
    };
    const auto r = revectorizar(id, "prueba", 8, "fichero");
    // The callback refers to locals of this round, so it is dropped before they go out of scope,
    // and before an assertion can leave the test.
    correo.al_recibir = nullptr;
    ASSERT_FALSE(r) << "the new version was overwritten";
    EXPECT_EQ(r.error(), "El fichero cambió en el disco desde que se abrió.");
    EXPECT_EQ(prueba::leer(ruta), nueva_version);
    EXPECT_EQ(biblioteca(), antes);
    // A refused write must not leave its temporary file behind either.
    for (const auto& nombre : prueba::nombres(entorno.raiz())) EXPECT_FALSE(nombre.ends_with(".tmp")) << nombre;
  }
}

// `quitar` while the document is re-vectorised: the document stays removed, whatever the destination, kept
// where the user has it or stored by the library; no entry comes back and no file is left or made.
TEST_F(Revectorizar, ADocumentRemovedMeanwhileStaysRemoved) {
  // Four rounds, two ways of keeping the document times two destinations, share one Entorno, so
  // each must leave the directory ready for the next.
  for (const bool copia_guardada : {false, true}) {
    for (const char* destino : {"fichero", "copia"}) {
      SCOPED_TRACE(std::string(copia_guardada ? "stored copy, " : "kept in place, ") + destino);
      const fs::path ruta = entorno.generar(documento(2), "Obra.tolm");
      const auto importado = importar_documento(*entorno.estado, ruta, "Obra.tolm", copia_guardada);
      ASSERT_TRUE(importado.ok) << importado.error.value_or("");
      // With the user's file gone, the command can only work from the library's stored copy.
      if (copia_guardada) fs::remove(ruta);
      const std::string id = importado.entrada->id;
      const std::string original = copia_guardada ? "" : prueba::leer(ruta);
      correo.al_recibir = [&](const json::Valor& r) {
        if (r["fase"] != "escribir") return;
        // Runs `quitar` while the other command is still in progress, so that command must not
        // hold a lock `quitar` needs when it posts a record. A failed ASSERT here leaves only the
        // lambda; the re-vectorising goes on.
        const Contestacion quitado = entorno.invocar("quitar", R"({"id":")" + id + R"("})");
        ASSERT_TRUE(quitado) << quitado.error();
        EXPECT_TRUE(quitado->is_null());
      };
      const auto r = revectorizar(id, "prueba", 8, destino);
      correo.al_recibir = nullptr;
      ASSERT_FALSE(r) << "the removed document came back";
      EXPECT_EQ(r.error(), "El documento se quitó de la biblioteca mientras se revectorizaba.");
      // The file must hold an empty list: a missing file would read as "" and fail.
      EXPECT_EQ(biblioteca(), std::make_pair(std::string("[]"), std::string("[]")));
      EXPECT_TRUE(prueba::nombres(entorno.raiz() / "ficheros").empty());
      // The whole directory is compared, so a leftover temporary file or a new copy beside the
      // original would show up. The user's own "Obra.tolm" stays only where it was kept in place,
      // since removing the entry does not delete it.
      const std::set<std::string> quedan = copia_guardada
          ? std::set<std::string>{"biblioteca.json", "ficheros", "modelos"}
          : std::set<std::string>{"Obra.tolm", "biblioteca.json", "ficheros", "modelos"};
      EXPECT_EQ(prueba::nombres(entorno.raiz()), quedan);
      if (!copia_guardada) {
        EXPECT_EQ(prueba::leer(ruta), original);
        fs::remove(ruta);
      }
    }
  }
}

}  // namespace
}  // namespace nerith
