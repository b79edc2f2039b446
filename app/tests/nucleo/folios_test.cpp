#include "nucleo/folios.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nerith {
namespace {

TEST(Folios, TheKeyAndTheUnitsItNames) {
  EXPECT_EQ(clave_de_folio("  [[ÀB]] "), "àb");
  EXPECT_EQ(clave_de_folio("[ ]"), " ");
  EXPECT_EQ(clave_de_folio("\u3000iv\u00a0"), "iv");

  // The units' labels are only lower-cased: one with white space of its own is not found by its text.
  std::vector<tolm::format::Unit> unidades;
  const std::optional<std::string> etiquetas[] = {"I", "ii", "XII", "Xii", " 12", std::nullopt, "xii"};
  for (const auto& etiqueta : etiquetas) {
    auto& u = unidades.emplace_back();
    u.ord = static_cast<std::int64_t>(unidades.size());
    u.printed = etiqueta;
  }
  unidades.back().ord = 3;  // a repeated ord stays reachable
  struct Caso {
    const char* folio;
    std::vector<std::int64_t> ords;
  };
  const Caso casos[] = {{" [xii] ", {3, 4, 3}}, {"[[ii]]", {2}}, {"12", {}}, {" 12", {}},
                        {"[ ]", {}},             {"", {}},       {"I", {1}}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.folio);
    EXPECT_EQ(ords_por_folio(unidades, caso.folio), caso.ords);
  }
  EXPECT_TRUE(ords_por_folio({}, "i").empty());
}

}  // namespace
}  // namespace nerith
