/*
 * Checks the commands that list, download and remove models, and the filter that limits how many
 * progress records a download sends. The filter is tested alone with a clock the test moves by
 * hand, and the listing first with the catalogue the program carries. The rest uses a fixture that
 * serves two small files from a local server, describes them in a catalogue and puts a manager
 * built on it into the program's state. The commands then run through the real table, and their
 * progress records are collected from a test mailbox.
 */
#include "comandos/modelos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comandos/apoyo.h"
#include "servidor_prueba.h"
#include "tolm/format/digest.h"
#include "ventana/correo_prueba.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
namespace inf = tolm::infer;
using prueba::Entorno;
using prueba::PeticionRecibida;
using prueba::RespuestaPrueba;
using prueba::ServidorPrueba;
using Instante = std::chrono::steady_clock::time_point;

TEST(ProgresoDescarga, SendsAtMostOneRecordEvery200MsAndAlwaysTheLast) {
  // The filter reads this variable through the lambda, so assigning to it moves the clock and no
  // real time passes. Starting at one hour leaves room for readings that go backwards.
  Instante ahora{std::chrono::hours(1)};
  std::vector<std::string> enviados;
  ProgresoDescarga progreso([&](const json::Valor& r) { enviados.push_back(json::escribir(r)); },
                            [&] { return ahora; });
  progreso.empezar();
  struct Evento {
    int ms;  // since the start
    std::uint64_t hecho;
    bool enviado;
  };
  // The interval counts from the last record sent, not from the last event. After the one at 0,
  // 150 and 199 are dropped and 200 passes; 210 passes because 100 of 100 is done, and it restarts
  // the interval, so 220 is dropped and 410, exactly 200 ms later, passes. The reading of 100 is
  // earlier than the last record and counts as too soon.
  const std::vector<Evento> eventos = {
      {0, 10, true},     // the first is always sent
      {150, 20, false},  // 150 ms after a record: dropped
      {199, 25, false},
      {200, 30, true},   // 200 ms after it
      {210, 100, true},  // the whole model, 10 ms after a record
      {220, 40, false},
      {100, 50, false},  // a clock that reads earlier than the last record
      {410, 60, true},
  };
  std::vector<std::string> esperados;
  for (const auto& ev : eventos) {
    SCOPED_TRACE(ev.ms);
    ahora = Instante{std::chrono::hours(1)} + std::chrono::milliseconds(ev.ms);
    const std::size_t antes = enviados.size();
    // Both pairs of figures are equal here, so this test does not show which pair is reported; the
    // download test below does, with two files of different sizes.
    progreso(inf::DownloadProgress{"m", "sub/a.gguf", ev.hecho, 100, ev.hecho, 100});
    EXPECT_EQ(enviados.size(), antes + (ev.enviado ? 1 : 0));
    if (ev.enviado) {
      esperados.push_back(R"({"fase":"descargar","hecho":)" + std::to_string(ev.hecho) +
                          R"(,"total":100,"detalle":"sub/a.gguf"})");
    }
  }
  EXPECT_EQ(enviados, esperados);
}

TEST(Modelos, WritesEveryMemberOfARowInOrder) {
  // The size is 2^53 + 1, the first whole number a double cannot hold. Passing through one would
  // turn 9007199254740993 into 9007199254740992, so the text shows that it stays an integer.
  FilaModelo fila{"m", "Modelo «uno»", "generate", (std::uint64_t{1} << 53) + 1, "Apache-2.0", true, false,
                  "llama.cpp"};
  EXPECT_EQ(json::escribir(fila_json(fila)),
            R"({"id":"m","nombre":"Modelo «uno»","tipo":"generate","bytes":9007199254740993,)"
            R"("licencia":"Apache-2.0","descargado":true,"recomendado":false,"motor":"llama.cpp"})");
}

TEST(Modelos, ListsTheCarriedCatalogueForThisMachine) {
  Entorno e;
  const Contestacion r = e.invocar("modelos", "{}");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 4u);
  // The raw strings use the delimiter `x` because the model's name ends in `)"`, which would close
  // a plain raw string early.
  EXPECT_EQ(json::escribir(r->at(0)),
            R"x({"id":"embeddinggemma-2-gguf-q8_0","nombre":"EmbeddingGemma 2 · GGUF Q8_0 + mmproj Q8_0 )x"
            R"x((texto, imagen, audio)","tipo":"embed","bytes":864676480,"licencia":"Apache-2.0",)x"
            R"x("descargado":false,"recomendado":true,"motor":"llama.cpp"})x");
  // Turns false at the first row that is not recommended and stays so, which makes any recommended
  // row after it fail.
  bool recomendados = true;
  for (const auto& fila : *r) {
    SCOPED_TRACE(fila.at("id").get<std::string>());
    EXPECT_EQ(fila.at("descargado"), false);
    EXPECT_EQ(fila.at("id").get<std::string>().find("bf16"), std::string::npos);
    // Recommended rows come first.
    if (!fila.at("recomendado").get<bool>()) recomendados = false;
    if (!recomendados) {
      EXPECT_FALSE(fila.at("recomendado").get<bool>());
    }
  }
  EXPECT_TRUE(r->at(1).at("recomendado").get<bool>());
  EXPECT_EQ(r->at(1).at("tipo"), "generate");
}

// A data directory whose model manager knows two small models served by a loopback hub.
class Descarga : public ::testing::Test {
 protected:
  // Any path other than the two files gets a 404. Both catalogue entries point at the same
  // `a.gguf`, but `oculto` is marked as not published. The constructor throws when the manager
  // cannot be made, as ASSERT cannot be used in a constructor.
  Descarga()
      : servidor_([this](const PeticionRecibida& p) {
          if (p.ruta == "/o/r/resolve/main/a.gguf") return RespuestaPrueba::con_cuerpo(200, a_, "application/octet-stream");
          if (p.ruta == "/o/r/resolve/main/sub/b.gguf") {
            return RespuestaPrueba::con_cuerpo(200, b_, "application/octet-stream");
          }
          return RespuestaPrueba::con_cuerpo(404, "Entry not found", "text/plain");
        }) {
    inf::Catalog catalogo;
    catalogo.models = {entrada("pequeno", {archivo("a.gguf", a_), archivo("sub/b.gguf", b_)}),
                       entrada("oculto", {archivo("a.gguf", a_)}, false)};
    auto gestor = inf::ModelManager::create(e_.raiz() / "modelos", std::move(catalogo));
    if (!gestor) throw std::runtime_error(gestor.error().message());
    e_.estado->gestor.poner(std::make_shared<inf::ModelManager>(std::move(*gestor)));
  }

  // Size and digest are taken from the same string the server sends, so a download checks out
  // unless a test alters the catalogue.
  inf::FileEntry archivo(std::string ruta, const std::string& contenido) {
    return {"model", ruta, servidor_.base() + "/o/r/resolve/main/" + ruta, contenido.size(),
            tolm::format::sha256_hex(contenido)};
  }
  static inf::CatalogEntry entrada(std::string id, std::vector<inf::FileEntry> archivos, bool publicado = true) {
    inf::CatalogEntry m;
    m.id = std::move(id);
    m.name = "Pequeño";
    m.kind = inf::ModelKind::embed;
    m.kinds = {inf::ModelKind::embed};
    m.engine = "llama.cpp";
    m.license = "Apache-2.0";
    m.platforms = {inf::Platform::linux};
    m.published = publicado;
    // The sizes are added up before the list is moved into the entry on the next line, which
    // leaves `archivos` without its contents.
    for (const auto& f : archivos) m.bytes += f.bytes;
    m.files = std::move(archivos);
    return m;
  }

  // Calls `descargar_modelo` as the bridge would, with a channel to a test mailbox; answers the outcome and
  // the channel's records, in order.
  std::pair<Contestacion, std::vector<json::Valor>> descargar(const std::string& argumentos) {
    CorreoPrueba correo;
    const std::expected<json::Valor, std::string> valor = json::leer(argumentos);
    Desenlace d = (*e_.tabla.buscar("descargar_modelo"))(Argumentos{"descargar_modelo", &valor, {correo.buzon}});
    // The records are read from `lotes` only after this delivery. Each batch is a JSON array whose
    // elements are arrays too: the record is at index 2, and elements with null at index 1 are
    // skipped.
    correo.repartir();
    std::vector<json::Valor> registros;
    for (const auto& lote : correo.lotes) {
      const json::Valor elementos = json::leer(lote).value();
      for (const auto& elemento : elementos) {
        if (!elemento.at(1).is_null()) registros.push_back(elemento.at(2));
      }
    }
    return {std::move(d.resultado), std::move(registros)};
  }

  // The order of these members matters: the server's handler reads both strings, so they are built
  // before it and destroyed after it. They are 5003 and 19 bytes long, 5022 for the whole model.
  const std::string a_ = std::string(5000, 'a') + "fin";
  const std::string b_ = "pesos del proyector";
  Entorno e_;
  ServidorPrueba servidor_;
};

TEST_F(Descarga, DownloadsReportsListsAndRemoves) {
  auto [r, registros] = descargar(R"({"id":"pequeno","canal":"__CHANNEL__:7"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->is_null());
  const fs::path carpeta = e_.raiz() / "modelos" / "pequeno";
  EXPECT_EQ(prueba::Entorno::sha256_de(carpeta / "sub" / "b.gguf"), tolm::format::sha256_hex(b_));
  // The first report is sent at once; the one that completes the model always.
  ASSERT_GE(registros.size(), 2u);
  const std::uint64_t total = a_.size() + b_.size();
  // The count is of the whole model while `detalle` names the file: the first record says 5003 of
  // 5022 for `a.gguf`, and the last 5022 of 5022 for `sub/b.gguf`, although that file has only 19
  // bytes.
  EXPECT_EQ(json::escribir(registros.front()),
            R"({"fase":"descargar","hecho":)" + std::to_string(a_.size()) + R"(,"total":)" + std::to_string(total) +
                R"(,"detalle":"a.gguf"})");
  EXPECT_EQ(json::escribir(registros.back()),
            R"({"fase":"descargar","hecho":)" + std::to_string(total) + R"(,"total":)" + std::to_string(total) +
                R"(,"detalle":"sub/b.gguf"})");

  auto lista = e_.invocar("modelos", "{}");
  ASSERT_TRUE(lista.has_value()) << lista.error();
  ASSERT_EQ(lista->size(), 1u) << "the unpublished model is not listed";
  EXPECT_EQ(lista->at(0).at("descargado"), true);

  // Everything ready: no request and still the model's last record.
  const std::size_t peticiones = servidor_.peticiones().size();
  // `r` and `registros` are names for the members of the returned pair, so `tie` can assign the
  // second outcome to them.
  std::tie(r, registros) = descargar(R"({"id":"pequeno","canal":"__CHANNEL__:8"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(servidor_.peticiones().size(), peticiones);
  ASSERT_FALSE(registros.empty());
  EXPECT_EQ(registros.back().at("hecho"), total);

  auto borrado = e_.invocar("borrar_modelo", R"({"id":"pequeno"})");
  ASSERT_TRUE(borrado.has_value()) << borrado.error();
  EXPECT_TRUE(borrado->is_null());
  EXPECT_FALSE(fs::exists(carpeta));
  // Removing deletes the files but not the catalogue entry, so the row is still listed, now as not
  // downloaded.
  EXPECT_EQ(e_.invocar("modelos", "{}")->at(0).at("descargado"), false);
  // Removing a model that is not there is fine.
  EXPECT_TRUE(e_.invocar("borrar_modelo", R"({"id":"pequeno"})").has_value());
}

TEST_F(Descarga, AnswersTheFailuresAsTheirTexts) {
  struct Caso {
    std::string nombre;
    std::string comando;
    std::string argumentos;
    std::string texto;
  };
  // The badly written channel comes with a valid model id, so its failure can only come from the
  // channel. The checks after the loop confirm that each case is refused before anything is
  // requested or any folder is made.
  const std::vector<Caso> casos = {
      {"descargar_desconocido", "descargar_modelo", R"({"id":"otro","canal":"__CHANNEL__:1"})",
       "model not in the catalog: otro"},
      {"descargar_sin_publicar", "descargar_modelo", R"({"id":"oculto","canal":"__CHANNEL__:1"})",
       "unsupported: oculto is not published yet: build it locally (see the entry notes) and register it with "
       "import_local"},
      {"canal_mal_escrito", "descargar_modelo", R"({"id":"pequeno","canal":"__CHANNEL__:a"})",
       "invalid channel value `__CHANNEL__:a`, expected a string in the `__CHANNEL__:ID` format"},
      {"borrar_desconocido", "borrar_modelo", R"({"id":"otro"})", "model not in the catalog: otro"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Contestacion r = e_.invocar(c.comando, c.argumentos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.texto);
  }
  EXPECT_TRUE(servidor_.peticiones().empty());
  EXPECT_FALSE(fs::exists(e_.raiz() / "modelos" / "pequeno"));
}

TEST_F(Descarga, ABadDigestIsAnsweredAndLeavesNothing) {
  auto gestor = e_.estado->gestor.copia();
  inf::Catalog catalogo = gestor->catalog();
  // Alters a copy of the catalogue, so the change takes effect only through the second manager,
  // which works on the same folder and replaces the first in the state. The second file is chosen
  // so that the first completes before the failure.
  catalogo.models[0].files[1].sha256 = std::string(64, '0');
  auto otro = inf::ModelManager::create(e_.raiz() / "modelos", std::move(catalogo));
  ASSERT_TRUE(otro.has_value());
  e_.estado->gestor.poner(std::make_shared<inf::ModelManager>(std::move(*otro)));

  auto [r, registros] = descargar(R"({"id":"pequeno","canal":"__CHANNEL__:2"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "checksum mismatch for sub/b.gguf: expected " + std::string(64, '0') + ", got " +
                           tolm::format::sha256_hex(b_));
  const fs::path carpeta = e_.raiz() / "modelos" / "pequeno";
  // A finished file is marked by an `.ok` file beside it. The mismatch removes the partial
  // `b.gguf` and leaves it unmarked, without touching the file that had already passed its check.
  EXPECT_TRUE(fs::exists(carpeta / "a.gguf.ok")) << "the file finished before stays ready";
  EXPECT_FALSE(fs::exists(carpeta / "sub" / "b.gguf.part"));
  EXPECT_FALSE(fs::exists(carpeta / "sub" / "b.gguf.ok"));
}

}  // namespace
}  // namespace nerith
