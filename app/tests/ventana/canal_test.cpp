/*
 * Checks the parsing of channel numbers from their text form and the messages a Canal posts to its
 * mailbox. A channel numbers its records from zero and closes with one mark holding null and the
 * record count, whether cerrar() or the destructor ends it.
 */
#include "ventana/canal.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ventana/correo_prueba.h"

using namespace nerith;

TEST(Canal, NumberComesOnlyFromTheExactTextForm) {
  // 4294967295 is the largest 32-bit unsigned value, so one more must give no number instead of
  // wrapping to 0.
  const std::pair<const char*, std::optional<std::uint32_t>> casos[] = {
      {"__CHANNEL__:12", 12},
      {"__CHANNEL__:+12", 12},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"12", std::nullopt},
  };
  for (const auto& [texto, numero] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(numero_de_canal(texto), numero);
  }
}

TEST(Canal, SendsIndexedRecordsThenOneEndMark) {
  CorreoPrueba correo;
  {
    Canal canal(7, correo.buzon);
    canal.enviar({{"fase", "importar"}, {"hecho", 1}});
    canal.enviar("pieza");
    canal.cerrar();
    canal.cerrar();
    canal.enviar("tarde");
  }  // the destructor adds nothing to a closed channel
  correo.repartir();
  EXPECT_EQ(correo.lotes, (std::vector<std::string>{
                              R"([[7,0,{"fase":"importar","hecho":1}],[7,1,"pieza"],[7,null,2]])"}));
}

TEST(Canal, ClosesWhenDestroyedAndOnceWhenMoved) {
  CorreoPrueba correo;
  {
    Canal a(3, correo.buzon);
    a.enviar(1);
    // The count moves along, so b continues at index 1; the moved-from a must add no end mark of
    // its own when destroyed.
    Canal b(std::move(a));
    b.enviar(2);
  }
  correo.repartir();
  EXPECT_EQ(correo.lotes, (std::vector<std::string>{"[[3,0,1],[3,1,2],[3,null,2]]"}));
}

TEST(Canal, WithoutAMailboxSendsNowhere) {
  Canal canal(1, nullptr);
  canal.enviar(1);
  canal.cerrar();
  SUCCEED();
}

TEST(Canal, ConcurrentSendsArePostedInIndexOrder) {
  CorreoPrueba correo;
  Canal canal(1, correo.buzon);
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h) {
    hilos.emplace_back([&] {
      for (int i = 0; i < 250; ++i) canal.enviar(i);
    });
  }
  for (auto& h : hilos) h.join();
  canal.cerrar();
  correo.repartir();
  ASSERT_EQ(correo.lotes.size(), 1u);
  const auto lote = json::leer(correo.lotes[0]);
  ASSERT_TRUE(lote.has_value());
  ASSERT_EQ(lote->size(), 1001u);
  // Values from the four threads interleave freely, so only the indexes are compared; taking an
  // index and posting it must be one step, or a later index could arrive first.
  for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ((*lote)[i][1], i);
  EXPECT_EQ((*lote)[1000], json::leer("[1,null,1000]").value());
}
