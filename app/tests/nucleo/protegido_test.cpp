/*
 * Tests that calls on one guarded value never interleave across threads, and that an exception
 * escaping a call ends the process.
 */
#include "nucleo/protegido.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nerith {
namespace {

TEST(Protegido, EachCallHoldsTheLockForItsWholeOperation) {
  Protegido<std::vector<int>> lista;
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h)
    hilos.emplace_back([&] {
      // Each push stores the size it saw, so two overlapping calls could store the same number and
      // break v[i] == i below.
      for (int i = 0; i < 1000; ++i) lista.con([](std::vector<int>& v) { v.push_back(static_cast<int>(v.size())); });
    });
  for (auto& h : hilos) h.join();
  const auto v = lista.copia();
  ASSERT_EQ(v.size(), 4000u);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(v[i], i);
}

TEST(ProtegidoDeathTest, AFailureWhileHoldingTheLockStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Protegido<std::string> texto("a medias");
  EXPECT_DEATH(texto.con([](std::string& t) {
    // The throw comes after this change, leaving the value half updated.
    t += " y";
    throw std::runtime_error("fallo");
  }),
               "");
}

}  // namespace
}  // namespace nerith
