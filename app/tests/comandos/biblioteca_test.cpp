/*
 * Exercises the commands behind the page's library: start-up, timing, the queue of files to open,
 * collections, reading position, removal and the ways of importing a document. Tests call them
 * through the command table on a fresh data directory, then check the JSON answer, the library in
 * memory and the files on disk. Start-up and timing depend on environment variables, which
 * Variables sets for one scope and restores. Importing by path also sends progress over a channel,
 * which importar collects through a test mailbox, and importing by pieces needs an open call, then
 * the pieces, then a close or a discard.
 */
#include "comandos/biblioteca.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "comandos/apoyo.h"
#include "nucleo/raiz_prueba.h"
#include "nucleo/biblioteca_json.h"
#include "nucleo/recepciones.h"
#include "tolm/format/base64.h"
#include "ventana/correo_prueba.h"

namespace nerith {
namespace {

using prueba::Entorno;
namespace fs = std::filesystem;

// Sets (or, with none, removes) environment variables for one scope and puts back what was there.
class Variables {
 public:
  Variables(std::initializer_list<std::pair<const char*, std::optional<std::string>>> valores) {
    for (const auto& [nombre, valor] : valores) {
      const char* antes = std::getenv(nombre);
      // The old value is copied before poner runs, because setenv may invalidate the pointer that
      // getenv returned.
      previos_.emplace_back(nombre, antes ? std::optional<std::string>(antes) : std::nullopt);
      poner(nombre, valor);
    }
  }
  ~Variables() {
    // Going backwards matters when a name is listed twice. If X was "a" and the list sets "1" and
    // then "2", the saved values are "a" and "1"; undoing the last one first ends at "a".
    for (auto it = previos_.rbegin(); it != previos_.rend(); ++it) poner(it->first, it->second);
  }
  // A copy would restore the same variables a second time, perhaps after another scope had changed
  // them.
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;

 private:
  static void poner(const char* nombre, const std::optional<std::string>& valor) {
    // An empty string still sets the variable; only an absent value removes it. Several tests
    // depend on that difference.
    if (valor) ::setenv(nombre, valor->c_str(), 1);
    else ::unsetenv(nombre);
  }
  // The names are kept as pointers, so they must outlive the object; the tests pass literals.
  std::vector<std::pair<const char*, std::optional<std::string>>> previos_;
};

using prueba::claves;
using prueba::escribir;
using prueba::leer;
using prueba::texto;

std::vector<std::string> lineas(const fs::path& ruta) {
  std::vector<std::string> l;
  std::istringstream s(leer(ruta));
  // A newline at the end of the file adds no empty line: "a\nb\n" gives two elements, so the size
  // is the number of records.
  for (std::string linea; std::getline(s, linea);) l.push_back(linea);
  return l;
}

// A library entry for a file that need not exist; a valid id made from `n`.
Entrada entrada(char n, std::optional<std::string> ruta = std::nullopt) {
  Entrada e;
  // Has the length of a SHA-256 in hex. For 'b' the entry gets 64 letters b, the source "sb" and
  // the name "b.tolm", which the expected JSON texts below spell out.
  e.id = std::string(64, n);
  e.source_sha256 = std::string("s") + n;
  e.nombre = std::string(1, n) + ".tolm";
  e.titulo = "Obra";
  e.ruta = std::move(ruta);
  e.anadido = "2024-01-02T03:04:05Z";
  return e;
}

// Puts the entries straight into the shared library without importing, so a test needs no real
// documents.
void poner_entradas(Entorno& e, std::vector<Entrada> entradas) {
  e.estado->biblioteca.con([&](Biblioteca& b) { b.entradas = std::move(entradas); });
}

// Copies the ids out while inside con, in the library's own order, which the comparisons rely on.
std::vector<std::string> ids(Entorno& e) {
  return e.estado->biblioteca.con([](const Biblioteca& b) {
    std::vector<std::string> v;
    for (const auto& x : b.entradas) v.push_back(x.id);
    return v;
  });
}

TEST(Iniciar, TestModeOnlyWhenThePageAsksAndTheVariableIsSet) {
  struct Caso {
    const char* caso;
    bool pide;
    std::optional<std::string> variable;
    bool esperado;
  };
  // The variable counts by being set, whatever its text, so the empty one turns the mode on. A
  // value that is not UTF-8 reads as if it were unset.
  const Caso casos[] = {
      {"asked, variable unset", true, std::nullopt, false},
      {"asked, variable empty", true, "", true},
      {"asked, variable set", true, "1", true},
      {"not asked, variable set", false, "1", false},
      {"not asked, variable unset", false, std::nullopt, false},
      {"asked, variable not UTF-8", true, "\xff", false},
  };
  Entorno e;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // The other two variables are removed because the expected answer has no queries and no
    // script, and the environment of whoever runs the tests might set them.
    Variables v{{"TOLM_PRUEBAS", c.variable}, {"TOLM_MEDIR", std::nullopt}, {"TOLM_GUION", std::nullopt}};
    // The flag follows each call, also back to false.
    e.estado->pruebas.poner(!c.esperado);
    auto r = e.invocar("iniciar", std::string(R"({"pruebas":)") + (c.pide ? "true" : "false") + "}");
    ASSERT_TRUE(r.has_value()) << r.error();
    // The whole answer is compared as text, so a new member, a missing one or another order of
    // members fails here.
    EXPECT_EQ(json::escribir(*r),
              std::string(R"({"plataforma":"linux","capacidades":{"iaLocal":true,"webgpu":false,"llavero":true,)") +
                  R"("escribirEnFichero":true,"pruebas":)" + (c.esperado ? "true" : "false") +
                  R"(},"consultas":[],"guion":null,"ilegibles":[],"recuperados":[]})");
    EXPECT_EQ(e.estado->pruebas.copia(), c.esperado);
  }
}

TEST(Iniciar, TheQueriesToTimeAreTheNonEmptyPiecesWhileTimingIsOn) {
  struct Caso {
    std::optional<std::string> medir, consultas;
    std::vector<std::string> esperadas;
  };
  // An empty TOLM_MEDIR still switches timing on, as the second row shows. "||x||" splits into
  // five pieces, four of them empty, and only "x" is left. Spaces belong to a query: " a " is not
  // trimmed.
  const Caso casos[] = {
      {std::nullopt, "a|b", {}},
      {"", "a|b|", {"a", "b"}},
      {"1", std::nullopt, {}},
      {"1", "", {}},
      {"1", "||x||", {"x"}},
      {"1", " a |b", {" a ", "b"}},
      {"1", "una sola", {"una sola"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.consultas.value_or("(unset)") + " with TOLM_MEDIR " + (c.medir ? "set" : "unset"));
    Variables v{{"TOLM_MEDIR", c.medir}, {"TOLM_MEDIR_CONSULTAS", c.consultas}};
    EXPECT_EQ(consultas_a_medir(), c.esperadas);
  }
}

TEST(Iniciar, TheScriptIsTheFilesOneJsonValueOrNull) {
  Entorno e;
  const fs::path guion = e.raiz() / "guion.json";
  struct Caso {
    const char* caso;
    std::optional<std::string> contenido;  // none: no file
    std::string esperado;                   // the member as written
  };
  // The limit on nesting lies between 512 levels, which are answered whole, and 513, which give
  // null. The case of 100,000 is far past it: a recursive reader without a limit could exhaust the
  // stack there. White space around a value disappears because the answer is written anew.
  const Caso casos[] = {
      {"a missing file", std::nullopt, "null"},
      {"an empty file", "", "null"},
      {"an array", R"([{"paso":"abrir","id":"x"}])", R"([{"paso":"abrir","id":"x"}])"},
      {"white space around", " \n{\"a\":1}\n", R"({"a":1})"},
      {"a value then more text", "[1] [2]", "null"},
      {"text that is not JSON", "abrir", "null"},
      {"bytes that are not UTF-8", "[\"\xff\"]", "null"},
      {"nested 100,000 levels", std::string(100'000, '[') + std::string(100'000, ']'), "null"},
      {"nested 513 levels", std::string(513, '[') + std::string(513, ']'), "null"},
      {"nested 512 levels", std::string(512, '[') + std::string(512, ']'),
       std::string(512, '[') + std::string(512, ']')},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // Removes what the previous case wrote, so that a case without content really finds no file.
    fs::remove(guion);
    if (c.contenido) escribir(guion, *c.contenido);
    Variables v{{"TOLM_GUION", guion.string()}, {"TOLM_MEDIR", std::nullopt}};
    auto r = e.invocar("iniciar", R"({"pruebas":false})");
    ASSERT_TRUE(r.has_value());
    // at throws when the member is absent, so a script that cannot be used must still be answered
    // as an explicit null.
    EXPECT_EQ(json::escribir(r->at("guion")), c.esperado);
  }
  Variables sin{{"TOLM_GUION", std::nullopt}};
  // Without the variable the function gives no value at all.
  EXPECT_FALSE(guion_de_arranque().has_value());
}

TEST(Iniciar, RecordsTheStartAndTheLibraryFilesThatDidNotRead) {
  Entorno e;
  const fs::path medidas = e.raiz() / "medidas.jsonl";
  {
    // This scope ends before timing is switched on below, so the file of measures can only come
    // from the second call.
    Variables v{{"TOLM_MEDIR", std::nullopt}};
    ASSERT_TRUE(e.invocar("iniciar", R"({"pruebas":true})").has_value());
    EXPECT_FALSE(fs::exists(medidas));
  }
  // Sets up the two ways in which a library file can fail to read: biblioteca.json stays in its
  // place, marked by the flag alone, while colecciones.json has been moved and is listed with its
  // old and new paths.
  e.estado->biblioteca.con([&](Biblioteca& b) {
    b.biblioteca_ilegible = true;
    b.apartados.push_back({e.raiz() / "colecciones.json", e.raiz() / "colecciones.json.ilegible-2024-01-01T00:00:00Z"});
  });
  Variables v{{"TOLM_MEDIR", "1"}, {"TOLM_MEDIR_CONSULTAS", "x"}};
  auto r = e.invocar("iniciar", R"({"pruebas":true})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json::escribir(r->at("consultas")), R"(["x"])");
  // The page is told too: the file still where it was, then the one set aside and where it went.
  EXPECT_EQ(json::escribir(r->at("ilegibles")),
            R"([{"fichero":)" + json::cadena((e.raiz() / "biblioteca.json").string()) +
                R"(,"apartado":null},{"fichero":)" + json::cadena((e.raiz() / "colecciones.json").string()) +
                R"(,"apartado":)" + json::cadena((e.raiz() / "colecciones.json.ilegible-2024-01-01T00:00:00Z").string()) +
                "}]");
  const auto l = lineas(medidas);
  // One line for the start, one for the file left in place and one for the file set aside. The
  // first call, made without timing, must have added none.
  ASSERT_EQ(l.size(), 3u);
  // The time since the process began differs in each run, so this line is matched by a pattern and
  // the others by exact values.
  EXPECT_TRUE(std::regex_match(
      l[0], std::regex(R"(\{"medida":"proceso_hasta_nucleo","ms":[0-9.e+]+,"detalle":"","plataforma":"linux"\})")))
      << l[0];
  EXPECT_EQ(l[1], json::escribir({{"medida", "fichero_ilegible"},
                                  {"ms", 0.0},
                                  {"detalle", (e.raiz() / "biblioteca.json").string()},
                                  {"plataforma", "linux"}}));
  // The detail of a file set aside is the path it went to, not the one it had.
  EXPECT_EQ(json::leer(l[2])->at("detalle"), (e.raiz() / "colecciones.json.ilegible-2024-01-01T00:00:00Z").string());
  EXPECT_EQ(json::leer(l[2])->at("medida"), "fichero_apartado");
}

TEST(Medida, WritesTheMeasureOnlyWhileTimingIsOn) {
  Entorno e;
  const fs::path medidas = e.raiz() / "medidas.jsonl";
  {
    Variables v{{"TOLM_MEDIR", std::nullopt}};
    EXPECT_EQ(texto(e.invocar("medida", R"({"nombre":"x","ms":1})")), "false");
    EXPECT_FALSE(fs::exists(medidas));
  }
  Variables v{{"TOLM_MEDIR", ""}};
  EXPECT_EQ(texto(e.invocar("medida", R"({"nombre":"webview_hasta_interfaz","ms":12.34,"detalle":null})")), "true");
  EXPECT_EQ(texto(e.invocar("medida", R"({"nombre":"abrir","ms":7,"detalle":"con \"comillas\""})")), "true");
  // Times are written with one decimal, so 12.34 becomes 12.3 and the whole number 7 becomes 7.0.
  // A null detail is recorded as an empty string.
  EXPECT_EQ(lineas(medidas),
            (std::vector<std::string>{
                R"({"medida":"webview_hasta_interfaz","ms":12.3,"detalle":"","plataforma":"linux"})",
                R"({"medida":"abrir","ms":7.0,"detalle":"con \"comillas\"","plataforma":"linux"})"}));
  // A number inside a string is refused, not converted.
  EXPECT_EQ(texto(e.invocar("medida", R"({"nombre":"x","ms":"1"})")),
            R"(rechazo: invalid args `ms` for command `medida`: invalid type: string "1", expected f64)");
}

TEST(FicherosPendientes, HandsOverTheQueueOnceWithoutConsecutiveRepeats) {
  Entorno e;
  // Only neighbours are merged: the second x falls to the first, but the last one stays because y
  // stands between them.
  e.estado->pendientes.poner({"x", "x", "y", "x"});
  EXPECT_EQ(texto(e.invocar("ficheros_pendientes", "{}")), R"(["x","y","x"])");
  // The first call emptied the queue, so this one gets an empty list. A member the command does
  // not know is ignored.
  EXPECT_EQ(texto(e.invocar("ficheros_pendientes", R"({"ignorado":1})")), "[]");
}

TEST(Biblioteca, AnswersTheEntriesNewestFirstInTheirJsonForm) {
  Entorno e;
  EXPECT_EQ(texto(e.invocar("biblioteca", "{}")), "[]");
  // A command without arguments takes null as well as an empty object.
  EXPECT_EQ(texto(e.invocar("colecciones", "null")), "[]");
  Entrada completa = entrada('b', "/docs/b.tolm");
  completa.anio = 1999;
  completa.espacios = {"e1", "e2"};
  completa.abierto = "2024-02-03T04:05:06Z";
  completa.ultimaUnidad = 4;
  completa.miniatura = "data:image/png;base64,AA==";
  // One entry has its optional fields filled and the other has none, so a single answer shows both
  // forms.
  poner_entradas(e, {completa, entrada('a')});
  const std::string a(64, 'a'), b(64, 'b');
  // The absent values differ in form: a missing year is written as null, while a missing path,
  // opening date, last unit or thumbnail is left out altogether.
  EXPECT_EQ(texto(e.invocar("biblioteca", "{}")),
            R"([{"id":")" + b + R"(","source_sha256":"sb","nombre":"b.tolm","titulo":"Obra","autores":"","anio":1999,)"
            R"("tipo":"","version":"","legacy":false,"unidades":0,"bytes":0,"espacios":["e1","e2"],)"
            R"("ruta":"/docs/b.tolm","anadido":"2024-01-02T03:04:05Z","abierto":"2024-02-03T04:05:06Z",)"
            R"("ultimaUnidad":4,"miniatura":"data:image/png;base64,AA=="},)"
            R"({"id":")" + a + R"(","source_sha256":"sa","nombre":"a.tolm","titulo":"Obra","autores":"","anio":null,)"
            R"("tipo":"","version":"","legacy":false,"unidades":0,"bytes":0,"espacios":[],)"
            R"("anadido":"2024-01-02T03:04:05Z"}])");
}

// What the core does with a collection is its own (nucleo/colecciones_test.cpp); the commands decode the
// collection in either of its forms, or the id, and answer null.
TEST(GuardarColeccion, TakesEitherFormAndRefusesAnIncompleteOne) {
  Entorno e;
  // The unknown member color is dropped, while the repeated and empty items stay just as they were
  // sent, as the expected text below shows.
  EXPECT_EQ(texto(e.invocar("guardar_coleccion", R"({"c":{"id":"b","nombre":"","items":["s2","s2",""],"color":"rojo"}})")),
            "null");
  // The list form goes by position: id, name, items.
  EXPECT_EQ(texto(e.invocar("guardar_coleccion", R"({"c":["d","De",[]]})")), "null");
  EXPECT_EQ(texto(e.invocar("guardar_coleccion", R"({"c":{"id":"x","nombre":"X","items":[]}})")), "null");
  // Undoes the save just above, so x must be missing both from the answer and from the file.
  EXPECT_EQ(texto(e.invocar("borrar_coleccion", R"({"id":"x"})")), "null");
  const std::string esperadas = R"([{"id":"b","nombre":"","items":["s2","s2",""]},{"id":"d","nombre":"De","items":[]}])";
  EXPECT_EQ(texto(e.invocar("colecciones", "{}")), esperadas);
  // The file is parsed and written again before comparing, so its own spacing does not matter,
  // only its content.
  EXPECT_EQ(json::escribir(*json::leer(leer(e.raiz() / "colecciones.json"))), esperadas);

  const std::string marco = "rechazo: invalid args `c` for command `guardar_coleccion`: ";
  EXPECT_EQ(texto(e.invocar("guardar_coleccion", R"({"c":{"id":"x","nombre":"X"}})")), marco + "missing field `items`");
  // The list form has no names to report, so its refusal gives the number of elements found; the
  // object form names the missing field.
  EXPECT_EQ(texto(e.invocar("guardar_coleccion", R"({"c":["x","X"]})")),
            marco + "invalid length 2, expected struct Coleccion with 3 elements");
  EXPECT_EQ(texto(e.invocar("guardar_coleccion", R"({"c":"x"})")),
            marco + R"(invalid type: string "x", expected struct Coleccion)");
  EXPECT_EQ(texto(e.invocar("borrar_coleccion", "{}")),
            "rechazo: invalid args `id` for command `borrar_coleccion`: command borrar_coleccion missing required key id");
  // None of the refused calls changed what was stored.
  EXPECT_EQ(texto(e.invocar("colecciones", "{}")), esperadas);
}

// Where the position goes is the core's (nucleo/entradas_test.cpp); the command decodes the id and the ord.
TEST(RecordarPosicion, DecodesTheIdAndAWholeOrd) {
  Entorno e;
  poner_entradas(e, {entrada('a'), entrada('b')});
  const std::string b(64, 'b');
  // This is the largest 64-bit signed integer. Passing through a double would round it up to a
  // number that no longer fits, so the exact comparison below shows it stays an integer all the
  // way.
  ASSERT_EQ(texto(e.invocar("recordar_posicion", R"({"id":")" + b + R"(","ord":9223372036854775807})")), "null");
  EXPECT_EQ(e.estado->biblioteca.copia().entradas[1].ultimaUnidad, 9223372036854775807);
  // An id that no entry has is no error, and a negative ord passes the decoding.
  EXPECT_EQ(texto(e.invocar("recordar_posicion", R"({"id":"otro","ord":-1})")), "null");

  const std::string marco = "rechazo: invalid args `ord` for command `recordar_posicion`: ";
  // A number written with a decimal point is refused even when its value is whole.
  EXPECT_EQ(texto(e.invocar("recordar_posicion", R"({"id":"x","ord":3.0})")),
            marco + "invalid type: floating point `3.0`, expected i64");
  EXPECT_EQ(texto(e.invocar("recordar_posicion", R"({"id":"x","ord":"3"})")),
            marco + R"(invalid type: string "3", expected i64)");
}

// The removal itself is the core's (nucleo/entradas_test.cpp): the command decodes the id and answers null.
TEST(Quitar, DecodesTheIdAndAnswersNull) {
  Entorno e;
  const std::string a(64, 'a');
  // An entry without a path has its copy in ficheros under its id. The test writes one by hand so
  // that there is something for the removal to delete.
  escribir(e.raiz() / "ficheros" / (a + ".tolm"), "copia");
  poner_entradas(e, {entrada('a'), entrada('b')});
  EXPECT_EQ(texto(e.invocar("quitar", R"({"id":")" + a + R"("})")), "null");
  EXPECT_FALSE(fs::exists(e.raiz() / "ficheros" / (a + ".tolm")));
  EXPECT_EQ(ids(e), (std::vector<std::string>{std::string(64, 'b')}));

  EXPECT_EQ(texto(e.invocar("quitar", "{}")),
            "rechazo: invalid args `id` for command `quitar`: command quitar missing required key id");
  EXPECT_EQ(texto(e.invocar("quitar", R"({"id":null})")),
            "rechazo: invalid args `id` for command `quitar`: invalid type: null, expected a string");
}

// A library file that cannot be written: its name is taken by a folder. The change stays in memory and the
// next successful write carries it.
TEST(CambiosDeBiblioteca, AFailedWriteAnswersTheSystemTextAndKeepsTheChange) {
  struct Caso {
    const char* comando;
    const char* argumentos;
    const char* fichero;
    // A plain function pointer is enough because the checks capture nothing; each one looks at a
    // copy of the library in memory after the failed write.
    bool (*cambiado)(const Biblioteca&);
  };
  // The spelled-out id is the one entrada('a') makes. For collections the start is one, "v", so
  // saving another gives two and deleting it gives none.
  const Caso casos[] = {
      {"quitar", R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", "biblioteca.json",
       [](const Biblioteca& b) { return b.entradas.empty(); }},
      {"recordar_posicion", R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","ord":5})",
       "biblioteca.json", [](const Biblioteca& b) { return b.entradas.at(0).ultimaUnidad == 5; }},
      {"guardar_coleccion", R"({"c":{"id":"n","nombre":"Nueva","items":[]}})", "colecciones.json",
       [](const Biblioteca& b) { return b.colecciones.size() == 2; }},
      {"borrar_coleccion", R"({"id":"v"})", "colecciones.json",
       [](const Biblioteca& b) { return b.colecciones.empty(); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.comando);
    // A fresh directory for each command, since the change that stays in memory would otherwise
    // reach the next case.
    Entorno e;
    poner_entradas(e, {entrada('a')});
    e.estado->biblioteca.con([](Biblioteca& b) { b.colecciones = {{"v", "Vieja", {}}}; });
    // A folder under the file's name makes the write fail for root too, who would pass any
    // permission bits.
    fs::create_directories(e.raiz() / c.fichero / "ocupado");
    EXPECT_EQ(texto(e.invocar(c.comando, c.argumentos)), "rechazo: Is a directory (os error 21)");
    EXPECT_TRUE(c.cambiado(e.estado->biblioteca.copia()));
    // The folder keeps no temporary file of the failed write; a removal's note of the files still to go
    // stays for the next start, since the library on disk still names them.
    std::set<std::string> quedan = prueba::nombres(e.raiz());
    // erase returns how many names it removed, so this asserts that en_curso is there after quitar
    // and absent after the other commands, and also takes it out of the count below.
    EXPECT_EQ(quedan.erase("en_curso"), std::string_view(c.comando) == "quitar" ? 1u : 0u);
    // One of the two names is the folder made above; a temporary file left over would make them
    // three.
    EXPECT_EQ(quedan.size(), 2u);
  }
}

// Runs `importar` as the bridge would, with a channel to a test mailbox; answers the result and the
// records the channel delivered, as JSON text in index order, then "fin <count>" for its end mark.
struct Importacion {
  Contestacion resultado;
  std::vector<std::string> registros;
};

Importacion importar(Entorno& e, const std::vector<std::string>& rutas) {
  CorreoPrueba correo;
  // The number after the colon is the channel's own, and each record carries it back as its first
  // element.
  const std::expected<json::Valor, std::string> argumentos = json::Valor{{"rutas", rutas}, {"canal", "__CHANNEL__:7"}};
  Importacion i{(*e.tabla.buscar("importar"))(Argumentos{"importar", &argumentos, {correo.buzon}}).resultado, {}};
  // The records are read after the command has returned and the mailbox has been run, so the lists
  // below are complete by then.
  correo.repartir();
  for (const auto& texto_lote : correo.lotes) {
    // A batch is a list of triples: channel, index and content. A null index marks the end, and
    // the third element is then the number of records sent.
    const json::Valor lote = json::leer(texto_lote).value();
    for (const auto& correo_uno : lote) {
      EXPECT_EQ(correo_uno[0], 7);
      if (correo_uno[1].is_null()) {
        i.registros.push_back("fin " + json::escribir(correo_uno[2]));
      } else {
        // The index must equal the number of records taken so far, so a record lost, repeated or
        // out of order fails here.
        EXPECT_EQ(correo_uno[1], i.registros.size());
        i.registros.push_back(json::escribir(correo_uno[2]));
      }
    }
  }
  return i;
}

// The seed changes the document's bytes and with them its id: tests that need two different
// entries use two seeds, since equal content counts as a repeat.
tolm::docgen::Options pequeno(std::uint64_t semilla = 1) {
  tolm::docgen::Options o;
  o.units = 2;
  o.dims = 0;
  o.seed = semilla;
  return o;
}

// The names of the data directory's import files still there.
std::vector<std::string> temporales(const fs::path& raiz) {
  std::vector<std::string> t;
  // The order of a directory listing is unspecified, so callers look only at how many names there
  // are.
  for (const auto& f : fs::directory_iterator(raiz))
    if (f.path().filename().string().starts_with(".import")) t.push_back(f.path().filename().string());
  return t;
}

TEST(NombreDeRuta, TheLastOrdinaryComponent) {
  // Empty components and "." are skipped, so "a//b/." gives "b". A path that ends in ".." has no
  // name of its own and gets the default, not the folder before it, while in "/x/../y.tolm" the
  // ".." comes earlier and does no harm.
  const std::pair<const char*, const char*> casos[] = {
      {"/home/ana/Obra final.tolm", "Obra final.tolm"},
      {"equipo/doc.tolm", "doc.tolm"},
      {"a/b/", "b"},
      {"a//b/.", "b"},
      {"/x/../y.tolm", "y.tolm"},
      {"doc.tolm", "doc.tolm"},
      {"", "documento.tolm"},
      {"/", "documento.tolm"},
      {".", "documento.tolm"},
      {"./", "documento.tolm"},
      {"..", "documento.tolm"},
      {"a/..", "documento.tolm"},
  };
  for (const auto& [ruta, nombre] : casos) {
    SCOPED_TRACE(ruta);
    EXPECT_EQ(nombre_de_ruta(ruta), nombre);
  }
}

TEST(Importar, SendsOneRecordBeforeEachPathAndAnswersOneResultEach) {
  Entorno e;
  const fs::path docs = e.raiz() / "mis docs";
  fs::create_directories(docs);
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(), docs / "Obra final.tolm").has_value());
  // Both the folder and the file have a space in their names, so the address must be decoded as a
  // whole and not just in its last part.
  const std::string uri = "file://" + (e.raiz() / "mis%20docs" / "Obra%20final.tolm").string();

  // Each path takes another way: an address of a kind not admitted here, a file address, a missing
  // file, the same document by its plain path, and an address that decodes to a name with a NUL.
  auto i = importar(e, {"content://media/1", uri, (docs / "falta.tolm").string(), (docs / "Obra final.tolm").string(),
                        "file://" + (docs / "a%00b.tolm").string()});
  // hecho counts the paths already finished, so it runs from 0 to 4 and the total of 5 shows up
  // only in the end mark. The content address has no file name to show, so its record comes
  // without detalle.
  EXPECT_EQ(i.registros, (std::vector<std::string>{
                             R"({"fase":"importar","hecho":0,"total":5})",
                             R"({"fase":"importar","hecho":1,"total":5,"detalle":"Obra final.tolm"})",
                             R"({"fase":"importar","hecho":2,"total":5,"detalle":"falta.tolm"})",
                             R"({"fase":"importar","hecho":3,"total":5,"detalle":"Obra final.tolm"})",
                             R"({"fase":"importar","hecho":4,"total":5,"detalle":"a\u0000b.tolm"})",
                             "fin 5"}));
  ASSERT_TRUE(i.resultado.has_value()) << i.resultado.error();
  const json::Valor& r = *i.resultado;
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(json::escribir(r[0]),
            R"({"nombre":"content://media/1","ok":false,"error":"URI de contenido no admitido en esta plataforma","codigo":"contenido_no_admitido"})");
  EXPECT_EQ(claves(r[1]), (std::vector<std::string>{"nombre", "ok", "entrada"}));
  EXPECT_EQ(r[1]["nombre"], "Obra final.tolm");
  // The entry keeps the resolved path, which differs from the one sent when the temporary
  // directory is reached through a symbolic link.
  EXPECT_EQ(r[1]["entrada"]["ruta"], fs::canonical(docs / "Obra final.tolm").string());
  EXPECT_EQ(r[1]["entrada"]["id"], Entorno::sha256_de(docs / "Obra final.tolm"));
  EXPECT_EQ(json::escribir(r[2]), R"j({"nombre":"falta.tolm","ok":false,"error":"No such file or directory (os error 2)",)j"
                                  R"j("codigo":"no_encontrado"})j");
  EXPECT_EQ(claves(r[3]), (std::vector<std::string>{"nombre", "ok", "entrada", "repetido"}));
  // The second route to the same bytes is a success, marked as a repeat, and returns the entry
  // that the address created instead of adding another.
  EXPECT_EQ(r[3]["repetido"], true);
  EXPECT_EQ(r[3]["entrada"], r[1]["entrada"]);
  // The decoded name stays whole in the answer, with its NUL escaped, instead of being cut down to
  // "a".
  EXPECT_EQ(json::escribir(r[4]),
            R"({"nombre":"a\u0000b.tolm","ok":false,"error":"file name contained an unexpected NUL byte","codigo":"datos_no_validos"})");
  // In place: the entry names the user's file and the library keeps no copy.
  EXPECT_EQ(ids(e), (std::vector<std::string>{r[1]["entrada"]["id"].get<std::string>()}));
  EXPECT_TRUE(fs::is_empty(e.raiz() / "ficheros"));
  EXPECT_EQ(texto(e.invocar("biblioteca", "{}")), "[" + json::escribir(r[1]["entrada"]) + "]");
}

TEST(Importar, APlainPathIsTheFileNameAsItIs) {
  Entorno e;
  const fs::path docs = e.raiz() / "docs";
  fs::create_directories(docs);
  // Two files whose names differ only where one spells "%20" and the other a space.
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(1), docs / "tesis%20v2.tolm").has_value());
  // The other seed gives this file another id, so the check of the id below tells which of the two
  // was read: decoding the plain path would bring in this one.
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(2), docs / "tesis v2.tolm").has_value());
  const std::string literal = (docs / "tesis%20v2.tolm").string();

  auto i = importar(e, {literal, (docs / "solo%20aqui.tolm").string()});
  ASSERT_TRUE(i.resultado.has_value()) << i.resultado.error();
  const json::Valor& r = *i.resultado;
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["nombre"], "tesis%20v2.tolm");
  ASSERT_EQ(r[0]["ok"], true) << json::escribir(r[0]);
  EXPECT_EQ(r[0]["entrada"]["id"], Entorno::sha256_de(docs / "tesis%20v2.tolm"));
  EXPECT_EQ(r[0]["entrada"]["ruta"], fs::canonical(docs / "tesis%20v2.tolm").string());
  // The name in the failure keeps its "%20" as well.
  EXPECT_EQ(json::escribir(r[1]), R"j({"nombre":"solo%20aqui.tolm","ok":false,)j"
                                  R"j("error":"No such file or directory (os error 2)","codigo":"no_encontrado"})j");
  EXPECT_EQ(ids(e), (std::vector<std::string>{Entorno::sha256_de(docs / "tesis%20v2.tolm")}));
}

TEST(Importar, EachFileAnswersItsOwnOutcomeWithTheCodeOfItsFailure) {
  Entorno e;
  const fs::path docs = e.raiz() / "docs";
  fs::create_directories(docs / "carpeta.tolm");
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(1), docs / "bien.tolm").has_value());
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(2), docs / "despues.tolm").has_value());
  escribir(docs / "vacio.tolm", "");
  struct Caso {
    fs::path ruta;
    std::optional<std::string> codigo;  // none: imported
    std::string error;
  };
  // The fourth path uses a regular file as a folder, and the fifth has a name over the usual 255
  // bytes. The row for the empty document leaves its text blank, which means that only its code is
  // compared.
  const Caso casos[] = {
      {docs / "bien.tolm", std::nullopt, ""},
      {docs / "falta.tolm", "no_encontrado", "No such file or directory (os error 2)"},
      {docs / "carpeta.tolm", "es_carpeta", "Is a directory (os error 21)"},
      {docs / "bien.tolm" / "dentro.tolm", "no_es_carpeta", "Not a directory (os error 20)"},
      {docs / (std::string(300, 'n') + ".tolm"), "nombre_largo", "File name too long (os error 36)"},
      {docs / "vacio.tolm", "documento_vacio", ""},
      // A file after the failures is imported as any other.
      {docs / "despues.tolm", std::nullopt, ""},
  };
  std::vector<std::string> rutas;
  for (const auto& c : casos) rutas.push_back(c.ruta.string());
  // All the paths go in one call, so a failure that ended the run would also cost the results
  // after it.
  auto i = importar(e, rutas);
  ASSERT_TRUE(i.resultado.has_value()) << i.resultado.error();
  ASSERT_EQ(i.resultado->size(), std::size(casos));
  for (std::size_t n = 0; n < std::size(casos); ++n) {
    const Caso& c = casos[n];
    const json::Valor& r = (*i.resultado)[n];
    SCOPED_TRACE(json::escribir(r));
    EXPECT_EQ(r["nombre"], nombre_de_ruta(c.ruta.string()));
    // A row without a code expects success, so ok must be true exactly there.
    EXPECT_EQ(r["ok"], !c.codigo);
    if (!c.codigo) {
      EXPECT_TRUE(r.contains("entrada"));
      continue;
    }
    EXPECT_EQ(r["codigo"], *c.codigo);
    if (!c.error.empty()) {
      EXPECT_EQ(r["error"], c.error);
    }
  }
  // Two documents were imported; no failure may have left an entry.
  EXPECT_EQ(ids(e).size(), 2u);
}

// A launch path whose name is not UTF-8 goes to the page as the address that keeps its bytes, and comes back
// to `importar` as that address: the file is imported by its own name, shown repaired, and kept in the
// library by its bytes.
TEST(FicherosPendientes, ANameThatIsNotUtf8TravelsByItsBytes) {
  Entorno e;
  const fs::path docs = e.raiz() / "docs";
  fs::create_directories(docs);
  // The byte E9 alone is not valid UTF-8, so a JSON string cannot carry this name as it is.
  const fs::path raro = docs / "caf\xE9.tolm";
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(), raro).has_value());
  // The second path spells the same word in valid UTF-8 and has to pass through as a plain path.
  // No such file exists, since the queue is only handed over here.
  e.estado->pendientes.poner({raro.native(), (docs / "café.tolm").native()});
  auto pendientes = e.invocar("ficheros_pendientes", "{}");
  ASSERT_TRUE(pendientes.has_value());
  const std::string direccion = "file://" + docs.native() + "/caf%E9.tolm";
  EXPECT_EQ(*pendientes, (json::Valor{direccion, (docs / "café.tolm").native()}));

  // Sending the address twice shows that it leads to the same entry each time, the second one
  // marked as a repeat.
  auto i = importar(e, {direccion, direccion});
  ASSERT_TRUE(i.resultado.has_value()) << i.resultado.error();
  const json::Valor& r = *i.resultado;
  ASSERT_EQ(r[0]["ok"], true) << json::escribir(r[0]);
  // The three bytes EF BF BD are U+FFFD, the replacement character, in UTF-8. The name is for
  // showing only; the path below keeps the real byte.
  EXPECT_EQ(r[0]["nombre"], "caf\xEF\xBF\xBD.tolm");
  EXPECT_EQ(r[0]["entrada"]["nombre"], "caf\xEF\xBF\xBD.tolm");
  EXPECT_EQ(r[0]["entrada"]["id"], Entorno::sha256_de(raro));
  EXPECT_EQ(r[0]["entrada"]["ruta"], "file://" + fs::canonical(docs).native() + "/caf%E9.tolm");
  EXPECT_EQ(r[1]["repetido"], true);
  const auto entrada = e.estado->biblioteca.copia().entradas.at(0);
  // In memory the path is the file's native bytes; the address form above appears only in the
  // JSON.
  EXPECT_EQ(entrada.ruta, fs::canonical(raro).native());
  // It opens, and reads back from the library file by the same bytes.
  EXPECT_TRUE(e.invocar("abrir", R"({"id":")" + entrada.id + R"("})").has_value());
  auto leidas = leer_entradas(prueba::CarpetaPrueba::leer_todo(e.raiz() / "biblioteca.json"));
  ASSERT_TRUE(leidas.has_value());
  EXPECT_EQ(leidas->at(0).ruta, entrada.ruta);
}

TEST(Importar, AnEmptyListSendsNothing) {
  Entorno e;
  auto i = importar(e, {});
  EXPECT_EQ(texto(i.resultado), "[]");
  // The end mark is sent even when no record came before it, so a receiver can still tell that the
  // channel is finished.
  EXPECT_EQ(i.registros, (std::vector<std::string>{"fin 0"}));
}

TEST(ImportarBytes, KeepsACopyAndLeavesNoTemporaryFile) {
  Entorno e;
  const fs::path fuente = e.raiz() / "fuente.tolm";
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(2), fuente).has_value());
  const std::string bytes = leer(fuente);
  const std::string id = Entorno::sha256_de(fuente);
  // With the source gone, the stored copy can only come from the bytes in the arguments.
  fs::remove(fuente);
  json::Valor datos = json::Valor::array();
  // unsigned char matters: where plain char is signed, bytes from 128 up would enter the list as
  // negative numbers and be refused.
  for (unsigned char c : bytes) datos.push_back(c);
  const std::string argumentos = R"({"nombre":"soltado.tolm","datos":)" + json::escribir(datos) + "}";

  auto r = e.invocar("importar_bytes", argumentos);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(claves((*r)[0]), (std::vector<std::string>{"nombre", "ok", "entrada"}));
  const json::Valor& entrada = (*r)[0]["entrada"];
  EXPECT_EQ(entrada["id"], id);
  EXPECT_EQ(entrada["nombre"], "soltado.tolm");
  EXPECT_EQ(entrada["bytes"], bytes.size());
  // An entry without a path is one whose only file is the library's copy.
  EXPECT_FALSE(entrada.contains("ruta"));
  EXPECT_EQ(leer(e.raiz() / "ficheros" / (id + ".tolm")), bytes);
  EXPECT_TRUE(temporales(e.raiz()).empty());

  auto otra = e.invocar("importar_bytes", argumentos);
  ASSERT_TRUE(otra.has_value());
  // The repeat is recognised by content, and the temporary file it needed must be gone too, as
  // checked below.
  EXPECT_EQ((*otra)[0]["repetido"], true);
  auto vacio = e.invocar("importar_bytes", R"({"nombre":"vacio.tolm","datos":[]})");
  ASSERT_TRUE(vacio.has_value());
  EXPECT_EQ(claves((*vacio)[0]), (std::vector<std::string>{"nombre", "ok", "error", "codigo"}));
  EXPECT_EQ((*vacio)[0]["ok"], false);
  EXPECT_EQ((*vacio)[0]["codigo"], "documento_vacio");  // an empty file is said to be empty
  EXPECT_TRUE(temporales(e.raiz()).empty());
  EXPECT_EQ(ids(e), (std::vector<std::string>{id}));

  // The quitar of a stored copy deletes it.
  EXPECT_EQ(texto(e.invocar("quitar", R"({"id":")" + id + R"("})")), "null");
  EXPECT_FALSE(fs::exists(e.raiz() / "ficheros" / (id + ".tolm")));

  EXPECT_EQ(texto(e.invocar("importar_bytes", R"({"nombre":"x","datos":"ab"})")),
            R"(rechazo: invalid args `datos` for command `importar_bytes`: invalid type: string "ab", expected a sequence)");
}

// The byte list goes to the file a block of 256 KiB at a time: documents of one, several and many blocks
// arrive whole; a list sent as the argument text's first member does too.
TEST(ImportarBytes, ASizeTableOfDocumentsArrivesWhole) {
  Entorno e;
  const fs::path fuente = e.raiz() / "fuente.tolm";
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(5), fuente).has_value());
  // Measured on one seed and used to size documents made from others, so the filler reaches a
  // mebibyte only approximately.
  const std::uint64_t pequeno_bytes = fs::file_size(fuente);
  fs::remove(fuente);
  struct Caso {
    const char* nombre;
    std::int64_t relleno;  // bytes of a blob added; -1 for none
    bool datos_primero;
  };
  // A mebibyte is four blocks of 256 KiB, so a filler of 3 << 20 bytes is twelve blocks and 10 <<
  // 20 is forty. The document's own bytes come on top, which leaves a last block that is partly
  // filled.
  const Caso casos[] = {
      {"under one block", -1, false},
      {"about four blocks", (1 << 20) - static_cast<std::int64_t>(pequeno_bytes), false},
      {"twelve blocks and some", 3 << 20, true},
      {"forty blocks and some", 10 << 20, false},
  };
  std::uint64_t semilla = 10;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_TRUE(tolm::docgen::write_document(pequeno(++semilla), fuente).has_value());
    if (c.relleno >= 0) {
      // zeroblob lets the database make the filler itself, so the SQL text stays short whatever
      // the size.
      prueba::CarpetaPrueba::ejecutar_sql(
          fuente, "INSERT INTO blobs VALUES ('relleno', 'x', '', zeroblob(" + std::to_string(c.relleno) + "))");
    }
    const std::string bytes = leer(fuente);
    const std::string id = Entorno::sha256_de(fuente);
    // The list is written directly as text; as JSON values, ten million bytes would take many
    // times their size in memory.
    std::string lista = "[";
    for (unsigned char b : bytes) {
      // Beyond the opening bracket something has been written already, so a comma is due: the
      // bytes 7 and 8 give [7,8].
      if (lista.size() > 1) lista += ',';
      lista += std::to_string(b);
    }
    lista += ']';
    const std::string argumentos = c.datos_primero
                                       ? R"({"datos":)" + lista + R"(,"nombre":"soltado.tolm"})"
                                       : R"({"nombre":"soltado.tolm","datos":)" + lista + "}";
    auto r = e.invocar("importar_bytes", argumentos);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ((*r)[0]["ok"], true) << json::escribir(*r);
    EXPECT_EQ((*r)[0]["entrada"]["bytes"], bytes.size());
    EXPECT_EQ(leer(e.raiz() / "ficheros" / (id + ".tolm")), bytes);
    EXPECT_TRUE(temporales(e.raiz()).empty());
  }
}

// A list that is no byte list, or any other refusal of the arguments, is refused as the bridge refuses a
// decoded argument, the name before the list, and leaves no file.
TEST(ImportarBytes, RefusalsNameTheArgumentAndLeaveNothing) {
  Entorno e;
  // In several rows a good byte comes before the bad one, so the refusal arises when the list is
  // already being read and a file begun by then would have to go. [300] is wrong as well, but the
  // missing name is what gets reported.
  const std::pair<const char*, const char*> casos[] = {
      {R"({"nombre":"x","datos":[0,256]})",
       "invalid args `datos` for command `importar_bytes`: invalid value: integer `256`, expected u8"},
      {R"({"nombre":"x","datos":[1,-1]})",
       "invalid args `datos` for command `importar_bytes`: invalid value: integer `-1`, expected u8"},
      {R"({"nombre":"x","datos":[1,[2]]})",
       "invalid args `datos` for command `importar_bytes`: invalid type: sequence, expected u8"},
      {R"({"nombre":"x","datos":[1.5]})",
       "invalid args `datos` for command `importar_bytes`: invalid type: floating point `1.5`, expected u8"},
      {R"({"nombre":"x"})",
       "invalid args `datos` for command `importar_bytes`: command importar_bytes missing required key datos"},
      {R"({"datos":[300]})",
       "invalid args `nombre` for command `importar_bytes`: command importar_bytes missing required key nombre"},
      {R"({"nombre":7,"datos":[1]})",
       "invalid args `nombre` for command `importar_bytes`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& [argumentos, rechazo] : casos) {
    SCOPED_TRACE(argumentos);
    EXPECT_EQ(texto(e.invocar("importar_bytes", argumentos)), std::string("rechazo: ") + rechazo);
    EXPECT_TRUE(temporales(e.raiz()).empty());
  }
  const std::string roto = R"({"nombre":"x","datos":[1,2)";
  // Text cut short is reported against nombre, the first argument decoded. The reader's message is
  // taken from json::leer itself, so its wording has one source.
  EXPECT_EQ(texto(e.invocar("importar_bytes", roto)),
            "rechazo: invalid args `nombre` for command `importar_bytes`: " + json::leer(roto).error());
  EXPECT_TRUE(temporales(e.raiz()).empty());
  EXPECT_TRUE(ids(e).empty());
}

TEST(ImportarBytesPorPartes, PiecesOfAnySizeMakeTheSameStoredCopy) {
  Entorno e;
  const fs::path fuente = e.raiz() / "fuente.tolm";
  ASSERT_TRUE(tolm::docgen::write_document(pequeno(3), fuente).has_value());
  const std::string bytes = leer(fuente);
  const std::string id = Entorno::sha256_de(fuente);
  fs::remove(fuente);

  // EXPECT is used here because the ASSERT macros return without a value, which a lambda that
  // answers a string does not allow. After a failure it gives an empty id.
  const auto abrir = [&] {
    auto r = e.invocar("importar_bytes_abrir", "{}");
    EXPECT_TRUE(r.has_value() && r->is_string()) << texto(r);
    return r ? r->get<std::string>() : std::string();
  };
  const auto enviar = [&](const std::string& recepcion, std::size_t pieza) {
    // The last piece may be shorter, since substr stops at the end: 2500 bytes in pieces of 1000
    // go as 1000, 1000 and 500.
    for (std::size_t desde = 0; desde < bytes.size(); desde += pieza) {
      const std::string_view trozo = std::string_view(bytes).substr(desde, pieza);
      // Each piece is encoded by itself. 1000 bytes are 333 groups of three and one byte over, so
      // such a piece ends in padding, and the pieces have to be decoded one by one and not as one
      // joined text.
      const std::string parte = tolm::format::base64_encode(
          std::span(reinterpret_cast<const std::uint8_t*>(trozo.data()), trozo.size()));
      ASSERT_EQ(texto(e.invocar("importar_bytes_parte",
                                R"({"id":")" + recepcion + R"(","parte":")" + parte + R"("})")),
                "null");
    }
  };
  // Pieces of a few bytes and of the whole file give the one copy; the second is a repeat.
  const std::string primera = abrir();
  const std::string segunda = abrir();
  // Both receptions are open at the same time, so their ids must differ or their bytes would mix.
  EXPECT_NE(primera, segunda);
  enviar(primera, 1000);
  enviar(segunda, bytes.size());
  // Each open reception has its own temporary file until it is closed or dropped.
  EXPECT_EQ(temporales(e.raiz()).size(), 2u);
  auto r = e.invocar("importar_bytes_cerrar", R"({"id":")" + primera + R"(","nombre":"soltado.tolm"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(claves((*r)[0]), (std::vector<std::string>{"nombre", "ok", "entrada"}));
  EXPECT_EQ((*r)[0]["entrada"]["id"], id);
  EXPECT_EQ((*r)[0]["entrada"]["nombre"], "soltado.tolm");
  EXPECT_FALSE((*r)[0]["entrada"].contains("ruta"));
  EXPECT_EQ(leer(e.raiz() / "ficheros" / (id + ".tolm")), bytes);
  auto otra = e.invocar("importar_bytes_cerrar", R"({"id":")" + segunda + R"(","nombre":"otra.tolm"})");
  ASSERT_TRUE(otra.has_value()) << otra.error();
  // The name differs, but the content is already in the library, so closing answers a repeat and
  // the list of ids stays at one.
  EXPECT_EQ((*otra)[0]["repetido"], true);
  EXPECT_TRUE(temporales(e.raiz()).empty());
  EXPECT_EQ(ids(e), (std::vector<std::string>{id}));

  // A reception ended, dropped or never opened takes nothing more; a piece that is not Base64 is refused.
  const std::string tercera = abrir();
  EXPECT_EQ(texto(e.invocar("importar_bytes_parte", R"({"id":")" + tercera + R"(","parte":"no es base64!"})")),
            "rechazo: No es Base64 válido.");
  EXPECT_EQ(texto(e.invocar("importar_bytes_descartar", R"({"id":")" + tercera + R"("})")), "null");
  EXPECT_TRUE(temporales(e.raiz()).empty());
  // The first was closed, the third was dropped and "x" was never opened; the three get the same
  // refusal.
  for (const std::string& id_cerrado : {primera, tercera, std::string("x")}) {
    SCOPED_TRACE(id_cerrado);
    EXPECT_EQ(texto(e.invocar("importar_bytes_parte", R"({"id":")" + id_cerrado + R"(","parte":"AAAA"})")),
              "rechazo: No hay tal envío de fichero en curso.");
    EXPECT_EQ(texto(e.invocar("importar_bytes_cerrar", R"({"id":")" + id_cerrado + R"(","nombre":"x"})")),
              "rechazo: No hay tal envío de fichero en curso.");
  }
  // Dropping an unknown reception answers null, so a caller may drop one without knowing whether
  // it is still open.
  EXPECT_EQ(texto(e.invocar("importar_bytes_descartar", R"({"id":"x"})")), "null");
}

TEST(ImportarBytesPorPartes, AtMostSixteenAtOnce) {
  Entorno e;
  for (std::size_t i = 0; i < kRecepcionesMax; ++i) ASSERT_TRUE(e.invocar("importar_bytes_abrir", "{}").has_value());
  EXPECT_EQ(texto(e.invocar("importar_bytes_abrir", "{}")), "rechazo: Hay demasiados envíos de fichero en curso.");
  // Dropping answers null for an unknown id too, so the proof that "1" was an open reception and
  // freed a place is the next call, which succeeds.
  EXPECT_EQ(texto(e.invocar("importar_bytes_descartar", R"({"id":"1"})")), "null");
  EXPECT_TRUE(e.invocar("importar_bytes_abrir", "{}").has_value());
  // The body is called directly with a state whose folder does not exist, since the one in Entorno
  // has its folder.
  Estado sin_carpeta(e.raiz() / "no");
  EXPECT_EQ(texto(cuerpo_importar_bytes_abrir(sin_carpeta)), "rechazo: No such file or directory (os error 2)");
}

TEST(ImportarBytes, FailsOnlyWhenTheTemporaryFileCannotBeWritten) {
  Entorno e;
  Estado sin_carpeta(e.raiz() / "no");
  // The decoded value is null because this command reads the argument text itself, given as the
  // last member.
  EXPECT_EQ(texto(cuerpo_importar_bytes(sin_carpeta, Argumentos{"importar_bytes", nullptr, {},
                                                                R"({"nombre":"x.tolm","datos":[1,2,3]})"})),
            "rechazo: No such file or directory (os error 2)");
  // Its refusal carries the code of the condition, as any command's.
  TablaComandos tabla;
  // The body alone gives only the failure; a table registered over a state without its folder
  // shows the code the command adds.
  registrar_comandos(tabla, std::make_shared<Estado>(e.raiz() / "no"));
  const Desenlace d = (*tabla.buscar("importar_bytes"))(
      Argumentos{"importar_bytes", nullptr, {}, R"({"nombre":"x.tolm","datos":[1,2,3]})"});
  ASSERT_FALSE(d.resultado.has_value());
  EXPECT_EQ(d.codigo, "no_encontrado");
}

TEST(Progreso, LeavesOutAnAbsentDetail) {
  // Without a detail the member is left out, not written as null, so a reader must test for its
  // presence.
  EXPECT_EQ(json::escribir(a_json(Progreso{"importar", 0, 2, std::nullopt})),
            R"({"fase":"importar","hecho":0,"total":2})");
  EXPECT_EQ(json::escribir(a_json(Progreso{"importar", 1, 2, "Obra final.tolm"})),
            R"({"fase":"importar","hecho":1,"total":2,"detalle":"Obra final.tolm"})");
}

}  // namespace
}  // namespace nerith
