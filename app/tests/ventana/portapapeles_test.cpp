/*
 * Checks how the JSON arguments of a clipboard write become a text with an optional HTML form, or
 * an error worded like a command's argument error.
 */
#include "ventana/portapapeles.h"

#include <gtest/gtest.h>

using namespace nerith;

namespace {

// `Argumentos` only points at the decoded value, which lives in this function, so the reading has
// to finish before it returns.
std::expected<ContenidoPortapapeles, std::string> leer_contenido(std::string_view texto) {
  const auto valor = json::leer(texto);
  return leer_contenido_portapapeles(Argumentos{"plugin:clipboard|write", &valor, {}});
}

}  // namespace

TEST(Portapapeles, TextWithOrWithoutItsHtmlForm) {
  const auto solo = leer_contenido(R"({"text":"«Cita» p. 3"})");
  ASSERT_TRUE(solo.has_value()) << solo.error();
  EXPECT_EQ(solo->texto, "«Cita» p. 3");
  EXPECT_FALSE(solo->html.has_value());
  // A null `html` counts as absent, and an unknown key is ignored instead of refused.
  for (const char* nulo : {R"({"text":"a","html":null})", R"({"text":"a","otro":1})"}) {
    SCOPED_TRACE(nulo);
    const auto c = leer_contenido(nulo);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_FALSE(c->html.has_value());
  }
  const auto doble = leer_contenido(R"({"text":"a","html":"<p>a &amp; b</p>"})");
  ASSERT_TRUE(doble.has_value()) << doble.error();
  EXPECT_EQ(doble->html, "<p>a &amp; b</p>");
}

TEST(Portapapeles, MalformedContentIsRefusedLikeCommandArguments) {
  const std::pair<const char*, const char*> casos[] = {
      {R"({})", "`text`"},
      {R"({"text":3})", "`text`"},
      {R"({"text":"a","html":["b"]})", "`html`"},
  };
  for (const auto& [texto, clave] : casos) {
    SCOPED_TRACE(texto);
    const auto c = leer_contenido(texto);
    ASSERT_FALSE(c.has_value());
    // Only the key and the command name are matched; the detail that follows them is left free.
    EXPECT_NE(c.error().find(std::string("invalid args ") + clave + " for command `plugin:clipboard|write`"),
              std::string::npos)
        << c.error();
  }
}
