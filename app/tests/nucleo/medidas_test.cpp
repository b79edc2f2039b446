/*
 * Checks the timing log: how a duration is rounded, how one measurement becomes a line of JSON,
 * and when that line is appended to medidas.jsonl in the data directory. Logging hangs on the
 * environment variable TOLM_MEDIR, which is state of the whole process, so the tests that log set
 * it through a scoped guard. The rounding and formatting tests need neither the variable nor a
 * folder. The logging tests write into a temporary root and read the file back line by line.
 */
#include "nucleo/medidas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/raiz_prueba.h"
#include "tolm/format/json.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using prueba::Raiz;

// Sets TOLM_MEDIR (or unsets it) for one test and puts the old value back.
class EntornoMedir {
 public:
  // The old value is copied into a string before the change, since setenv may invalidate the
  // pointer getenv returned. Null unsets the variable, while "" leaves it set but empty.
  explicit EntornoMedir(const char* valor) {
    if (const char* antes = std::getenv("TOLM_MEDIR")) antes_ = antes;
    if (valor) ::setenv("TOLM_MEDIR", valor, 1);
    else ::unsetenv("TOLM_MEDIR");
  }
  ~EntornoMedir() {
    if (antes_) ::setenv("TOLM_MEDIR", antes_->c_str(), 1);
    else ::unsetenv("TOLM_MEDIR");
  }

 private:
  std::optional<std::string> antes_;
};

std::vector<std::string> lineas(const fs::path& ruta) {
  std::vector<std::string> v;
  std::istringstream s(prueba::leer(ruta));
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

TEST(RedondearMs, OneDecimalHalvesAwayFromZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Caso {
    double ms;
    std::optional<double> esperado;
  };
  // The pair 1e300 and 1e308 brackets overflow: ten times 1e308 exceeds the largest double, about
  // 1.8e308, so no value is expected.
  const std::vector<Caso> casos = {
      {12.34, 12.3}, {12.35, 12.4}, {-0.05, -0.1}, {7.0, 7.0},        {0.04, 0.0},
      {0.05, 0.1},   {-12.35, -12.4}, {1e300, 1e300}, {1e308, std::nullopt}, {inf, std::nullopt},
      {-inf, std::nullopt}, {std::nan(""), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(redondear_ms(c.ms), c.esperado);
  }
}

TEST(LineaMedida, CompactObjectOnOneLine) {
  EXPECT_EQ(linea_medida("abrir_documento", "Título", 12.35),
            "{\"medida\":\"abrir_documento\",\"ms\":12.4,\"detalle\":\"Título\",\"plataforma\":\"linux\"}\n");
  EXPECT_EQ(linea_medida("m", "", std::nan("")),
            "{\"medida\":\"m\",\"ms\":null,\"detalle\":\"\",\"plataforma\":\"linux\"}\n");
  const std::string rara = linea_medida("m", "a\"b\\c\nd\re", 7);
  // The only raw newline is the last character; an unescaped one in the detail would split the
  // record in two.
  EXPECT_EQ(rara.find('\n'), rara.size() - 1);
  auto valor = tolm::format::parse_json(rara);
  ASSERT_TRUE(valor.has_value());
  EXPECT_EQ((*valor)["detalle"], "a\"b\\c\nd\re");
  EXPECT_EQ((*valor)["ms"].get<double>(), 7.0);
}

TEST(RegistrarMedida, OffUnlessTheVariableIsSetEvenEmpty) {
  Raiz raiz;
  const fs::path log = raiz.ruta() / "medidas.jsonl";
  {
    EntornoMedir sin(nullptr);
    EXPECT_FALSE(medir_activo());
    registrar_medida(raiz.ruta(), "m", "", 1);
    EXPECT_FALSE(fs::exists(log));
  }
  {
    // The byte 0xff never occurs in UTF-8, and such a value counts as unset.
    EntornoMedir invalido("\xff");
    EXPECT_FALSE(medir_activo());
  }
  EntornoMedir vacio("");
  EXPECT_TRUE(medir_activo());
  registrar_medida(raiz.ruta(), "uno", "a", 1.25);
  registrar_medida(raiz.ruta(), "dos", "b", 2);
  EXPECT_EQ(lineas(log), (std::vector<std::string>{
                             R"({"medida":"uno","ms":1.3,"detalle":"a","plataforma":"linux"})",
                             R"({"medida":"dos","ms":2.0,"detalle":"b","plataforma":"linux"})"}));
  // A missing data directory makes the call a no-op.
  registrar_medida(raiz.ruta() / "falta", "tres", "", 3);
  EXPECT_FALSE(fs::exists(raiz.ruta() / "falta"));
}

TEST(RegistrarMedida, ConcurrentCallersWriteWholeLines) {
  Raiz raiz;
  EntornoMedir activo("1");
  const std::string detalle(3000, 'x');  // long lines make a torn write visible
  std::vector<std::thread> hilos;
  for (int h = 0; h < 2; ++h)
    hilos.emplace_back([&, h] {
      for (int i = 0; i < 100; ++i) registrar_medida(raiz.ruta(), "hilo" + std::to_string(h), detalle, i);
    });
  // Joining first means the file is complete when read, and the variable is restored with no
  // thread still reading it.
  for (auto& h : hilos) h.join();
  const auto v = lineas(raiz.ruta() / "medidas.jsonl");
  ASSERT_EQ(v.size(), 200u);
  int por_hilo[2] = {0, 0};
  for (const auto& l : v) {
    auto valor = tolm::format::parse_json(l);
    ASSERT_TRUE(valor.has_value()) << l.substr(0, 80);
    ++por_hilo[(*valor)["medida"] == "hilo1" ? 1 : 0];
  }
  EXPECT_EQ(por_hilo[0], 100);
  EXPECT_EQ(por_hilo[1], 100);
}

TEST(MilisegundosEntre, ElapsedTimeOrZero) {
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(5));
  EXPECT_DOUBLE_EQ(milisegundos_entre(t0, t0 + std::chrono::microseconds(1500)), 1.5);
  EXPECT_DOUBLE_EQ(milisegundos_entre(t0, t0 + std::chrono::seconds(2) + std::chrono::nanoseconds(250)), 2000.00025);
  // An end before its start gives zero, not a negative time.
  EXPECT_EQ(milisegundos_entre(t0 + std::chrono::seconds(1), t0), 0.0);
  // Two calls must agree: the process start is a fixed instant, not the current time.
  EXPECT_EQ(inicio_proceso(), inicio_proceso());
}

}  // namespace
}  // namespace nerith
