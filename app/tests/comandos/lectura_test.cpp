/*
 * Exercises the commands that read a stored document by asking them about generated files. A test
 * generates a document, may alter the file with SQL, adds it to the library to get an id, and then
 * queries that id. Queries go through `invocar`, which takes JSON text and answers errors as plain
 * text, or straight to the `cuerpo_*` functions, whose errors carry a code as well as a message.
 * Alterations by SQL come before the entry is added and before anything opens it, while files are
 * deleted or replaced after it, since the id has to exist first.
 */
#include "comandos/lectura.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comandos/apoyo.h"
#include "nucleo/importar.h"
#include "nucleo/inflados.h"

namespace nerith {
namespace {

using prueba::Entorno;
namespace fs = std::filesystem;
using prueba::claves;

// Keeps the answer's own order and its repeats, neither sorting nor removing anything, so a
// comparison with the result also checks the order in which the units came.
std::vector<std::int64_t> ords(const json::Valor& unidades) {
  std::vector<std::int64_t> o;
  for (const auto& u : unidades) o.push_back(u.at("ord").get<std::int64_t>());
  return o;
}

// Several expectations below rest on what the generator makes from these options: three fragments
// per unit (30 for 10 units, 18 for 6, 12 for 4) and lower-case roman page labels starting at `i`.
// Changing the options here can move those counts.
tolm::docgen::Options libro(std::uint64_t unidades) {
  tolm::docgen::Options o;
  o.units = unidades;
  o.dims = 8;
  return o;
}

TEST(Abrir, AnswersTheSummaryAndEveryRecordInItsMemberOrder) {
  Entorno e;
  const std::string id = e.anadir(libro(10));
  auto resumen = e.invocar("abrir", R"({"id":")" + id + R"("})");
  // The streamed `error()` is evaluated only when the assertion fails, so it is not called on a
  // result that holds a value.
  ASSERT_TRUE(resumen.has_value()) << resumen.error();
  // Compares the names as a sequence, so a member that is added, dropped or moved fails the test
  // even when its value is right.
  EXPECT_EQ(claves(*resumen), (std::vector<std::string>{"entrada", "version", "legacy", "meta", "document",
                                                        "sections", "spaces", "figuras", "fragmentos",
                                                        "extensions", "folios", "ids", "ords", "medio"}));
  EXPECT_EQ(resumen->at("entrada"), id);
  EXPECT_EQ(resumen->at("version"), "5.0");
  EXPECT_EQ(resumen->at("legacy"), false);
  EXPECT_EQ(claves(resumen->at("document")),
            (std::vector<std::string>{"id", "kind", "metadata", "source_sha256", "source_ref", "mime", "bytes",
                                      "unit_count", "duration", "created", "updated", "title", "authors", "year",
                                      "language", "rights"}));
  // An ASSERT rather than an EXPECT, because the next check indexes element 0 and must not run on
  // an empty list.
  ASSERT_FALSE(resumen->at("sections").empty());
  EXPECT_EQ(claves(resumen->at("sections")[0]), (std::vector<std::string>{"id", "document", "parent", "level",
                                                                          "title", "unit_from", "unit_to",
                                                                          "summary"}));
  ASSERT_EQ(resumen->at("spaces").size(), 3u);
  EXPECT_EQ(claves(resumen->at("spaces")[0]),
            (std::vector<std::string>{"id", "provider", "model", "version", "dims", "dtype", "normalized",
                                      "truncated_from", "modalities", "task_prefixes", "created"}));
  EXPECT_EQ(resumen->at("figuras"), 2);
  EXPECT_EQ(resumen->at("fragmentos"), 30);
  EXPECT_EQ(resumen->at("folios").size(), 10u);
  EXPECT_EQ(resumen->at("ids").size(), 10u);
  EXPECT_EQ(resumen->at("ids")[0], "u0001");
  EXPECT_EQ(resumen->at("folios")[0], "i");
  EXPECT_EQ(resumen->at("ords").get<std::vector<std::int64_t>>(),
            (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(resumen->at("medio").is_null());
  // The meta object lists its keys in byte order.
  const auto meta = claves(resumen->at("meta"));
  // `std::string` compares its characters as unsigned bytes, so this sort order is byte order and
  // not that of any locale.
  EXPECT_TRUE(std::is_sorted(meta.begin(), meta.end()));
  EXPECT_FALSE(meta.empty());

  // Both bounds are inclusive: 1 to 1 answers the single unit whose `ord` is 1.
  auto unidades = e.invocar("unidades", R"({"id":")" + id + R"(","desde":1,"hasta":1})");
  ASSERT_TRUE(unidades.has_value());
  EXPECT_EQ(claves(unidades->at(0)),
            (std::vector<std::string>{"id", "document", "ord", "anchor", "text", "notes", "header", "footer",
                                      "image", "thumbnail", "reader", "confidence", "printed", "t0", "t1",
                                      "words"}));
  auto fragmentos = e.invocar("fragmentos", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(fragmentos.has_value());
  EXPECT_EQ(claves(fragmentos->at(0)), (std::vector<std::string>{"n", "id", "document", "unit", "ord", "text",
                                                                  "context", "section", "anchor", "anchor_end",
                                                                  "search_text"}));
  auto figuras = e.invocar("figuras", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(figuras.has_value());
  ASSERT_EQ(figuras->size(), 2u);
  EXPECT_EQ(claves(figuras->at(0)),
            (std::vector<std::string>{"id", "document", "unit", "image", "caption", "description", "anchor"}));
  auto procedencia = e.invocar("procedencia", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(procedencia.has_value());
  ASSERT_FALSE(procedencia->empty());
  EXPECT_EQ(claves(procedencia->at(0)),
            (std::vector<std::string>{"document", "stage", "provider", "model", "detail", "ms", "at"}));
  auto volcado = e.invocar("volcado", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(volcado.has_value());
  EXPECT_TRUE(volcado->is_object());
}

TEST(Abrir, TheMediumOnlyForAudioOrVideoWithASource) {
  // `source_ref` holds a piece of SQL rather than a plain value: a text brings its own single
  // quotes and a missing source is the bare word NULL.
  struct Caso {
    const char* kind;
    const char* source_ref;
    bool medio;
  };
  // The kind has to match exactly: `Audio` with a capital gives no medium, nor does another word
  // such as `recording`. The last row shows that the right kind is not enough when the source is
  // NULL.
  const Caso casos[] = {{"audio", "'blob:medio'", true},
                        {"video", "'https://example.org/v.mp4'", true},
                        {"Audio", "'blob:medio'", false},
                        {"recording", "'blob:medio'", false},
                        {"audio", "NULL", false}};
  int i = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.kind) + " " + caso.source_ref);
    Entorno e;
    const auto ruta = e.raiz() / ("m" + std::to_string(i++) + ".tolm");
    ASSERT_TRUE(tolm::docgen::write_document(libro(2), ruta).has_value());
    // The update has no WHERE clause, so it reaches whatever rows `documents` has. It runs before
    // the file is added, so the summary is read from the altered row.
    Entorno::ejecutar_sql(ruta, (std::string("UPDATE documents SET kind='") + caso.kind + "', source_ref=" +
                                 caso.source_ref + ", mime='audio/ogg';")
                                    .c_str());
    const std::string id = e.anadir_fichero(ruta);
    auto resumen = e.invocar("abrir", R"({"id":")" + id + R"("})");
    ASSERT_TRUE(resumen.has_value()) << resumen.error();
    if (caso.medio) {
      // The expected reference is the SQL literal without its quotes, read as a JSON string:
      // `'blob:medio'` has 12 characters, and `substr(1, 10)` leaves `blob:medio`. Comparing the
      // dumps checks the written text, with `ref` before `mime`.
      EXPECT_EQ(resumen->at("medio").dump(),
                json::Valor({{"ref", json::leer(std::string("\"") +
                                                std::string(caso.source_ref).substr(1, std::strlen(caso.source_ref) - 2) +
                                                "\"")
                                         .value()},
                             {"mime", "audio/ogg"}})
                    .dump());
    } else {
      EXPECT_TRUE(resumen->at("medio").is_null());
    }
  }
}

TEST(Unidades, AnswersTheOrdsInTheWindowAndKeepsRepeatedOrdsReachable) {
  Entorno e;
  const auto ruta = e.raiz() / "repetidos.tolm";
  ASSERT_TRUE(tolm::docgen::write_document(libro(10), ruta).has_value());
  // An invalid file: unit u0005 shares ord 4 with u0004, and ord 5 is missing.
  Entorno::ejecutar_sql(ruta, "UPDATE units SET ord=4 WHERE id='u0005';");
  const std::string id = e.anadir_fichero(ruta);
  struct Caso {
    std::int64_t desde, hasta;
    std::vector<std::int64_t> esperados;
  };
  // The window selects by `ord` value and not by position: 3 to 6 gives 3, 4, 4, 6, with the
  // repeated unit included and the gap at 5 skipped. A reversed window, or one before the first
  // unit, is an empty list and no error. The last row uses the extreme values of the type, which
  // would expose any arithmetic on the bounds that overflows.
  const Caso casos[] = {
      {3, 6, {3, 4, 4, 6}}, {6, 3, {}}, {-5, 0, {}}, {10, 10, {10}}, {INT64_MIN, INT64_MAX, {1, 2, 3, 4, 4, 6, 7, 8, 9, 10}}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.desde) + ".." + std::to_string(caso.hasta));
    // Called directly with typed bounds, so this loop tests the selection alone; the reading of
    // bounds from JSON is tested at the end.
    auto r = cuerpo_unidades(*e.estado, id, caso.desde, caso.hasta);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje;
    EXPECT_EQ(ords(*r), caso.esperados);
  }
  // The summary's ords, by position, keep both units of ord 4 and the gap.
  auto resumen = cuerpo_abrir(*e.estado, id);
  ASSERT_TRUE(resumen.has_value()) << resumen.error().mensaje;
  // There is one value for each unit, so position 4 (counting from 0) holds the second 4. That
  // lets a caller tell how many units share an `ord` and ask for them all with a window of that
  // one value.
  EXPECT_EQ(resumen->at("ords").get<std::vector<std::int64_t>>(),
            (std::vector<std::int64_t>{1, 2, 3, 4, 4, 6, 7, 8, 9, 10}));
  auto dos = cuerpo_unidades(*e.estado, id, 4, 4);
  ASSERT_TRUE(dos.has_value());
  ASSERT_EQ(dos->size(), 2u);
  // Two units with the same `ord` come back in a fixed order, here `u0004` before `u0005`.
  EXPECT_EQ(dos->at(0).at("id"), "u0004");
  EXPECT_EQ(dos->at(1).at("id"), "u0005");
  // Bounds that are not plain integers are refused before any document is opened.
  for (const char* malos : {R"("desde":1.5,"hasta":3)", R"("desde":1e0,"hasta":3)", R"("desde":"1","hasta":3)",
                            R"("desde":1)"}) {
    SCOPED_TRACE(malos);
    // The id is not in the library, so looking it up first would give the library's error. Getting
    // the argument error instead shows that the bounds are checked before the lookup. `1e0` equals
    // a whole number but is still refused for how it is written, and the last case leaves `hasta`
    // out.
    auto r = e.invocar("unidades", R"({"id":"no-esta",)" + std::string(malos) + "}");
    ASSERT_FALSE(r.has_value());
    // `rfind` with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << r.error();
  }
}

TEST(Fragmentos, AllOrThoseOfOneUnit) {
  Entorno e;
  const std::string id = e.anadir(libro(4));
  struct Caso {
    std::string argumentos;
    std::size_t cuantos;
  };
  // Four units with three fragments each give 12, and a null `unidad` means the same as leaving it
  // out. The unit's id is compared exactly, so a trailing space matches nothing, and an unknown
  // unit gives an empty list instead of an error.
  const Caso casos[] = {{R"({"id":")" + id + R"("})", 12},
                        {R"({"id":")" + id + R"(","unidad":null})", 12},
                        {R"({"id":")" + id + R"(","unidad":"u0002"})", 3},
                        {R"({"id":")" + id + R"(","unidad":"u0002 "})", 0},
                        {R"({"id":")" + id + R"(","unidad":"u9999"})", 0}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.argumentos);
    auto r = e.invocar("fragmentos", caso.argumentos);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->size(), caso.cuantos);
    // Starting from 0 also requires the first `n` to be at least 1; after that each one must be
    // greater than the one before, so repeats fail too.
    std::int64_t anterior = 0;
    for (const auto& f : *r) {
      EXPECT_GT(f.at("n").get<std::int64_t>(), anterior);
      anterior = f.at("n").get<std::int64_t>();
    }
  }
}

// `abrir` counts the figures and fragments the lists answer, and a fragment row that cannot be read fails it
// as it fails the list of every fragment; the list of one unit reads only that unit's rows.
TEST(Abrir, CountsWhatTheListsAnswerAndFailsOnABadFragmentRow) {
  Entorno e;
  const std::string sano = e.anadir(libro(6), "sano.tolm");
  auto resumen = e.invocar("abrir", R"({"id":")" + sano + R"("})");
  ASSERT_TRUE(resumen.has_value()) << resumen.error();
  auto figuras = e.invocar("figuras", R"({"id":")" + sano + R"("})");
  auto fragmentos = e.invocar("fragmentos", R"({"id":")" + sano + R"("})");
  ASSERT_TRUE(figuras.has_value() && fragmentos.has_value());
  // The number of figures is compared with the list itself instead of a constant, so this holds
  // whatever number the generator makes for six units.
  EXPECT_EQ(resumen->at("figuras"), figuras->size());
  EXPECT_EQ(resumen->at("fragmentos"), fragmentos->size());
  EXPECT_EQ(fragmentos->size(), 18u);

  const fs::path ruta = e.generar(libro(6), "roto.tolm");
  // Damages one row, the first fragment of `u0002`, by putting a fraction where an integer is
  // expected. The other units' rows stay readable, which is what lets the cases below tell a full
  // read from a read of one unit.
  Entorno::ejecutar_sql(ruta, "UPDATE fragments SET ord = 0.5 WHERE n = (SELECT min(n) FROM fragments WHERE unit = 'u0002');");
  const std::string roto = e.anadir_fichero(ruta);
  const std::string falla = "invalid data: bad fragment row: invalid type: floating point `0.5`, expected i64";
  struct Caso {
    std::string comando, argumentos;
    std::optional<std::size_t> cuantos;  // nothing: fails with `falla`
  };
  // The bad row fails whatever reads it: the summary, the full list and the list of `u0002`. The
  // list of `u0001` still answers its 3 fragments and the figures list is unaffected, so neither
  // goes through that row.
  const Caso casos[] = {
      {"abrir", R"({"id":")" + roto + R"("})", std::nullopt},
      {"fragmentos", R"({"id":")" + roto + R"("})", std::nullopt},
      {"fragmentos", R"({"id":")" + roto + R"(","unidad":"u0002"})", std::nullopt},
      {"fragmentos", R"({"id":")" + roto + R"(","unidad":"u0001"})", 3},
      {"figuras", R"({"id":")" + roto + R"("})", figuras->size()},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.comando + " " + caso.argumentos);
    auto r = e.invocar(caso.comando, caso.argumentos);
    if (!caso.cuantos) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), falla);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->size(), *caso.cuantos);
    }
  }
}

// The summary an import read of a document (what `abrir` shows besides its units) is what the entry's first
// opening shows, taken rather than read again; the open document keeps it for every later `abrir`, and once
// it is closed the next opening reads its own.
TEST(Abrir, TheFirstOpeningAfterAnImportShowsTheSummaryTheImportRead) {
  Entorno e;
  // Goes through the real import instead of `anadir`, because it is the import that leaves a
  // summary behind for the first opening.
  const ResultadoImportacion importado = importar_documento(*e.estado, e.generar(libro(6), "libro.tolm"), "libro.tolm", false);
  ASSERT_TRUE(importado.ok && importado.entrada) << importado.error.value_or("");
  const std::string id = importado.entrada->id;
  // Looks for the summary still waiting under this id and gives null once it has been taken. Both
  // lambdas spell out their return type because one returns a `shared_ptr` and `nullptr` from
  // different branches, which could not be deduced.
  const auto kept = [&]() -> std::shared_ptr<const ResumenApertura> {
    return e.estado->resumenes_importados.con([&](const auto& lista) -> std::shared_ptr<const ResumenApertura> {
      for (const auto& [clave, resumen] : lista)
        if (clave == id) return resumen;
      return nullptr;
    });
  };
  // Held until the end of the test on purpose: while this pointer lives the object's address
  // cannot be reused, so the pointer comparisons below tell reliably whether a summary is the same
  // object.
  const std::shared_ptr<const ResumenApertura> leido = kept();
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->fragmentos, 18u);

  // A failed opening is recorded and gives a null value, so the test goes on instead of stopping
  // inside the lambda, which returns a value and therefore cannot use ASSERT.
  const auto abrir = [&] {
    auto r = e.invocar("abrir", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(json::Valor());
  };
  const json::Valor primero = abrir();
  EXPECT_EQ(primero.at("fragmentos"), 18u);
  EXPECT_FALSE(kept()) << "taken by the first opening";
  const auto abierto = documento_en_cache(*e.estado, id);
  ASSERT_TRUE(abierto);
  // Compares pointers and not contents: a summary read again from the same file would have equal
  // contents, so only identity shows that the import's object was reused.
  EXPECT_EQ(abierto->resumen().value_or(nullptr), leido) << "the import's, not one read again";
  EXPECT_EQ(abrir(), primero);

  // Closing drops the open document together with the summary it kept. The import's copy was
  // already taken, so the next opening has to read the file.
  cerrar_documento(*e.estado, id);
  EXPECT_EQ(abrir(), primero);
  const auto reabierto = documento_en_cache(*e.estado, id);
  ASSERT_TRUE(reabierto);
  EXPECT_NE(reabierto->resumen().value_or(nullptr), leido) << "read of the file once it was closed";
}

TEST(UnidadesPorFolio, MatchesTheLabelTrimmedUnbracketedAndLowerCased) {
  Entorno e;
  const auto ruta = e.raiz() / "folios.tolm";
  ASSERT_TRUE(tolm::docgen::write_document(libro(6), ruta).has_value());
  // Units 3 and 4 get the same label in different case, unit 5 a label with a leading space and
  // unit 6 none at all. Units 1 and 2 keep the generated `i` and `ii`.
  Entorno::ejecutar_sql(ruta,
                        "UPDATE units SET printed='XII' WHERE id='u0003';"
                        "UPDATE units SET printed='Xii' WHERE id='u0004';"
                        "UPDATE units SET printed=' 12' WHERE id='u0005';"
                        "UPDATE units SET printed=NULL WHERE id='u0006';");
  const std::string id = e.anadir_fichero(ruta);
  struct Caso {
    const char* folio;
    std::vector<std::int64_t> ords;
  };
  // The label asked for is normalised fully, but the stored one only has its case ignored. ` [xii]
  // ` becomes `xii` and finds both `XII` and `Xii`, while `12` and ` 12` both become `12` and miss
  // the stored ` 12`. An empty label does not match the unit that has none.
  const Caso casos[] = {{" [xii] ", {3, 4}}, {"XII", {3, 4}}, {"[[ii]]", {2}}, {"12", {}},
                        {" 12", {}},         {"[ ]", {}},      {"", {}},       {"I", {1}}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.folio);
    auto r = cuerpo_unidades_por_folio(*e.estado, id, caso.folio);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje;
    EXPECT_EQ(r->get<std::vector<std::int64_t>>(), caso.ords);
  }
  // Outer spaces go first, then the brackets, nested ones included, and then the case: `  [[ÀB]] `
  // becomes `[[ÀB]]`, `ÀB` and `àb`. Lower-casing reaches beyond ASCII.
  EXPECT_EQ(clave_de_folio("  [[ÀB]] "), "àb");
  // The trimming is not repeated once the brackets are gone, so the space inside them stays.
  EXPECT_EQ(clave_de_folio("[ ]"), " ");
}

// A document whose file is gone, or is a folder now, is refused as every road refuses it, never reported on
// as an invalid document.
TEST(Validar, RefusesAMissingFileAFolderAndAnUnknownEntry) {
  Entorno e;
  const std::string id = e.anadir(libro(3));
  auto bueno = e.invocar("validar", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(bueno.has_value()) << bueno.error();
  EXPECT_EQ(claves(*bueno), (std::vector<std::string>{"valid", "version", "profile", "errors", "warnings"}));
  EXPECT_EQ(bueno->at("valid"), true) << bueno->dump();

  // The entry stays in the library while its file goes, so the error names the path and differs
  // from the one for an unknown id at the end.
  std::filesystem::remove(e.raiz() / "doc.tolm");
  auto borrado = e.invocar("validar", R"({"id":")" + id + R"("})");
  ASSERT_FALSE(borrado.has_value()) << borrado->dump();
  EXPECT_EQ(borrado.error(), "No encuentro el fichero: " + (e.raiz() / "doc.tolm").string());
  // The same path now exists but is a folder, so the failure comes from reading it, with the
  // system's own text, and not from the check that the file exists.
  std::filesystem::create_directory(e.raiz() / "doc.tolm");
  auto carpeta = e.invocar("validar", R"({"id":")" + id + R"("})");
  ASSERT_FALSE(carpeta.has_value()) << carpeta->dump();
  EXPECT_EQ(carpeta.error(), "I/O error: Is a directory (os error 21)");

  auto ajeno = e.invocar("validar", R"({"id":"0000"})");
  ASSERT_FALSE(ajeno.has_value());
  EXPECT_EQ(ajeno.error(), "El documento ya no está en la biblioteca.");
}

// When the program's own image of a gzip-wrapped document cannot be made, `validar` says that the check could
// not be made, and why, as `abrir` does, and never answers a report that calls the document invalid.
TEST(Validar, SaysWhenTheCheckCannotBeMade) {
  Entorno e;
  const std::filesystem::path plano = e.generar(libro(3), "obra.tolm");
  const std::filesystem::path gz = e.raiz() / "obra.tolm.gz";
  ASSERT_EQ(std::system(("gzip -c '" + plano.string() + "' > '" + gz.string() + "'").c_str()), 0);
  const std::string id = e.anadir_fichero(gz);
  std::filesystem::create_directory(e.raiz() / "ajena");
  // The link takes the place of the folder where the inflated image would go. It is made after the
  // entry is added, so it is the check and not the adding that meets it.
  std::filesystem::create_directory_symlink(e.raiz() / "ajena", e.raiz() / kCarpetaInflados);

  auto validado = cuerpo_validar(*e.estado, id);
  ASSERT_FALSE(validado.has_value()) << validado->dump();
  EXPECT_EQ(validado.error().codigo, codigo::enlace_simbolico);
  EXPECT_NE(validado.error().mensaje.find("es un enlace simbólico"), std::string::npos) << validado.error().mensaje;
  auto abierto = cuerpo_abrir(*e.estado, id);
  ASSERT_FALSE(abierto.has_value());
  EXPECT_EQ(abierto.error().codigo, codigo::enlace_simbolico);

  // `remove` on a symbolic link deletes the link and leaves its target. The same entry then
  // validates without being added again, so the earlier failure was not remembered.
  std::filesystem::remove(e.raiz() / kCarpetaInflados);
  validado = cuerpo_validar(*e.estado, id);
  ASSERT_TRUE(validado.has_value()) << validado.error().mensaje;
  EXPECT_EQ(validado->at("valid"), true);
}

TEST(Lectura, EveryCommandButValidarAnswersTheCacheTexts) {
  Entorno e;
  const std::string id = e.anadir(libro(2));
  // Deleted before any command has opened the document, so no open copy can answer in place of the
  // missing file.
  std::filesystem::remove(e.raiz() / "doc.tolm");
  const std::string falta = "No encuentro el fichero: " + (e.raiz() / "doc.tolm").string();
  for (const char* comando : {"abrir", "figuras", "procedencia", "volcado", "fragmentos"}) {
    SCOPED_TRACE(comando);
    auto fuera = e.invocar(comando, R"({"id":"abc"})");
    ASSERT_FALSE(fuera.has_value());
    EXPECT_EQ(fuera.error(), "El documento ya no está en la biblioteca.");
    auto sin_fichero = e.invocar(comando, R"({"id":")" + id + R"("})");
    ASSERT_FALSE(sin_fichero.has_value());
    EXPECT_EQ(sin_fichero.error(), falta);
  }
  // Kept out of the loop because `unidades` also requires its bounds; without them the call would
  // fail on its arguments before reaching the library.
  auto u = e.invocar("unidades", R"({"id":"abc","desde":0,"hasta":1})");
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error(), "El documento ya no está en la biblioteca.");
}

// The page words a refused file by its validation code; the message stays the format's own text.
TEST(Abrir, AFileThatCannotOpenFailsWithTheCodeOfWhy) {
  Entorno e;
  const fs::path ajena = e.raiz() / "ajena.tolm";
  // The path does not exist yet, so SQLite creates the file: a valid database holding one
  // unrelated table.
  Entorno::ejecutar_sql(ajena, "CREATE TABLE t (x)");
  const fs::path disparador = e.generar(libro(2), "disparador.tolm");
  // The document is otherwise complete; the trigger alone is what gets its schema refused.
  Entorno::ejecutar_sql(disparador, "CREATE TRIGGER t_ai AFTER INSERT ON units BEGIN SELECT 1; END;");
  const fs::path falta = e.raiz() / "falta.tolm";
  // Added while the file exists, because the id is needed, and deleted on the next line.
  const std::string id_falta = e.anadir(libro(1), "falta.tolm");
  fs::remove(falta);
  struct Caso {
    std::string id;
    std::string mensaje;
    std::string codigo;
  };
  const Caso casos[] = {
      {e.anadir_fichero(ajena), "not a supported TOLM file: SQLite database without the TOLM schema", "E002"},
      {e.anadir_fichero(disparador), "unsafe schema: trigger t_ai", "E020"},
      {id_falta, "No encuentro el fichero: " + falta.string(), "no_encontrado"},
      {"abc", "El documento ya no está en la biblioteca.", "no_en_biblioteca"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensaje);
    const auto argumentos = json::leer(R"({"id":")" + c.id + R"("})");
    // Runs the command's entry in the table directly, since `invocar` gives only the error's text
    // and this test also needs the code. The arguments are passed by address, so `argumentos` has
    // to outlive the call.
    const Desenlace d = (*e.tabla.buscar("abrir"))(Argumentos{"abrir", &argumentos, {}});
    ASSERT_FALSE(d.resultado.has_value());
    EXPECT_EQ(d.resultado.error(), c.mensaje);
    EXPECT_EQ(d.codigo, c.codigo);
  }
}

// The middle unit has no printed label and yields an empty optional instead of being skipped, so
// both lists have one element per unit and the same position means the same unit in each.
TEST(ListasDeUnidades, KeepTheirInputsOrder) {
  std::vector<tolm::format::Unit> unidades(3);
  unidades[0].id = "b";
  unidades[0].printed = "1";
  unidades[1].id = "a";
  unidades[2].id = "c";
  unidades[2].printed = "3";
  EXPECT_EQ(ids_de_unidades(unidades), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(folios_de_unidades(unidades),
            (std::vector<std::optional<std::string>>{"1", std::nullopt, "3"}));
  EXPECT_TRUE(ids_de_unidades({}).empty());
}

}  // namespace
}  // namespace nerith

namespace nerith {
namespace {

TEST(Abrir, IsTimedWithTheTitleWhenTheTimingLogIsOn) {
  prueba::Entorno e;
  tolm::docgen::Options o;
  o.units = 2;
  o.dims = 0;
  const std::string id = e.anadir(o);
  ::setenv("TOLM_MEDIR", "", 1);
  // The variable is set just around this call, after the document was added. It is cleared before
  // the first ASSERT, which returns from the test on failure and would otherwise leave it set for
  // the tests that follow.
  auto r = cuerpo_abrir(*e.estado, id);
  ::unsetenv("TOLM_MEDIR");
  ASSERT_TRUE(r.has_value()) << r.error().mensaje;
  // The log holds one JSON object per line, and the opening's record is expected on the first.
  std::ifstream log(e.raiz() / "medidas.jsonl");
  std::string linea;
  ASSERT_TRUE(std::getline(log, linea));
  auto valor = json::leer(linea);
  ASSERT_TRUE(valor.has_value()) << linea;
  EXPECT_EQ(valor->at("medida"), "abrir_documento");
  EXPECT_EQ(valor->at("detalle"), r->at("document").at("title"));
  EXPECT_TRUE(valor->at("ms").is_number()) << linea;
}

}  // namespace
}  // namespace nerith
