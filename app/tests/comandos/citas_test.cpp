/*
 * Drives the citation, anchor URI and reference commands by name, passing their arguments as raw
 * JSON text. Each test starts with a fresh environment holding one generated document, whose id
 * `con_id` puts into the arguments. Successful answers are checked by value or by prefix, refusals
 * by their exact message.
 */
#include "comandos/citas.h"

#include <gtest/gtest.h>

#include "comandos/apoyo.h"

namespace nerith {
namespace {

using prueba::Entorno;

class Citas : public ::testing::Test {
 protected:
  void SetUp() override {
    tolm::docgen::Options o;
    o.units = 3;
    o.dims = 0;
    id = e.anadir(o);
  }
  // `resto` continues an object already opened with the id, so unless empty it must start with a
  // comma; nothing in it is escaped.
  std::string con_id(std::string_view resto) { return R"({"id":")" + id + "\"" + std::string(resto) + "}"; }

  Entorno e;
  std::string id;
};

TEST_F(Citas, ShortCitationInEitherLanguageWithOrWithoutAnEnd) {
  struct Caso {
    std::string argumentos;
    std::string esperado;
  };
  const std::string pagina = R"(,"ancla":{"type":"page","printed":"5"})";
  // With no printed page the citation shows which language was chosen: "es_MX" gives "s. p.",
  // while "spa" gives the English "n. pag.".
  const std::string sin_folio = R"(,"ancla":{"type":"page"})";
  const Caso casos[] = {
      {pagina + R"(,"lengua":"es-ES")", "(Generada, 2001, p. 5)"},
      {pagina + R"(,"lengua":"ES","fin":null)", "(Generada, 2001, p. 5)"},
      {pagina + R"(,"lengua":"en","fin":{"type":"page","printed":"9"})", "(Generada, 2001, pp. 5-9)"},
      {sin_folio + R"(,"lengua":"es_MX")", "(Generada, 2001, s. p.)"},
      {sin_folio + R"(,"lengua":"spa")", "(Generada, 2001, n. pag.)"},
      // A null anchor is a value: it decodes and cites without a locator.
      {R"(,"ancla":null,"lengua":"en")", "(Generada, 2001)"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.argumentos);
    auto r = e.invocar("citar", con_id(caso.argumentos));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, caso.esperado);
  }
}

TEST_F(Citas, AnchorUriNeedsAnObject) {
  auto uri = e.invocar("uri_ancla", con_id(R"(,"ancla":{"type":"page","printed":"5"})"));
  ASSERT_TRUE(uri.has_value()) << uri.error();
  EXPECT_EQ(uri->get<std::string>().rfind("tolm:", 0), 0u) << *uri;
  // An explicit null end must yield the same URI as leaving `fin` out.
  auto con_fin_nulo = e.invocar("uri_ancla", con_id(R"(,"ancla":{"type":"page","printed":"5"},"fin":null)"));
  EXPECT_EQ(*uri, *con_fin_nulo);
  // All three are well-formed JSON, so the refusal concerns their kind; null fails here although
  // `citar` accepts it.
  for (const char* ancla : {R"("p. 5")", "null", "[1]"}) {
    SCOPED_TRACE(ancla);
    auto r = e.invocar("uri_ancla", con_id(R"(,"ancla":)" + std::string(ancla)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid anchor: anchor must be a JSON object");
  }
}

TEST_F(Citas, ReferenceIsBibtexOnlyForExactlyBibtex) {
  auto bib = e.invocar("referencia", con_id(R"(,"formato":"bibtex")"));
  ASSERT_TRUE(bib.has_value());
  EXPECT_EQ(bib->get<std::string>().front(), '@');
  // Matching is case-sensitive: "BibTeX" gets the same indented JSON array as "csl", not a
  // refusal.
  for (const char* formato : {"csl", "BibTeX", ""}) {
    SCOPED_TRACE(formato);
    auto csl = e.invocar("referencia", con_id(R"(,"formato":")" + std::string(formato) + "\""));
    ASSERT_TRUE(csl.has_value());
    const auto texto = csl->get<std::string>();
    ASSERT_EQ(texto.rfind("[\n  {", 0), 0u) << texto;
    EXPECT_TRUE(json::leer(texto).has_value());
  }
  // The format is valid here, so the unknown id alone causes the refusal.
  auto fuera = e.invocar("referencia", R"({"id":"x","formato":"csl"})");
  ASSERT_FALSE(fuera.has_value());
  EXPECT_EQ(fuera.error(), "El documento ya no está en la biblioteca.");
}

}  // namespace
}  // namespace nerith
