/*
 * Checks how a mailbox gathers channel records, end marks and answers and hands them over later,
 * in posting order. Each test posts through the Buzon of a CorreoPrueba, runs the scheduled
 * deliveries with repartir(), and then compares the batches and answers that came out. Nothing
 * comes out before repartir(), so the order of calls is part of what is tested.
 */
#include "ventana/buzon.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "json_puente.h"
#include "ventana/correo_prueba.h"

using namespace nerith;

TEST(Buzon, NothingIsDeliveredBeforeTheMainThreadRuns) {
  CorreoPrueba correo;
  correo.buzon->registro(1, 0, "\"a\"");
  correo.buzon->respuesta(5, "[0,null,[]]");
  EXPECT_TRUE(correo.lotes.empty());
  EXPECT_TRUE(correo.respuestas.empty());
  EXPECT_EQ(correo.repartir(), 1u);
}

TEST(Buzon, RecordsPostedBeforeAnAnswerArriveBeforeIt) {
  CorreoPrueba correo;
  correo.buzon->registro(1, 0, "\"a\"");
  correo.buzon->registro(2, 0, "{\"x\":1}");
  correo.buzon->fin(1, 1);
  correo.buzon->respuesta(9, "[0,1,[1]]");
  correo.buzon->registro(2, 1, "null");
  correo.buzon->respuesta(10, "[1,\"no\",[]]");
  EXPECT_EQ(correo.repartir(), 1u);  // one burst, one delivery
  // An answer closes the batch before it: the first two records and channel 1's end mark travel
  // together, and the record posted after answer 9 starts a second batch.
  EXPECT_EQ(correo.orden, (std::vector<std::string>{"lote", "respuesta", "lote", "respuesta"}));
  EXPECT_EQ(correo.lotes, (std::vector<std::string>{R"([[1,0,"a"],[2,0,{"x":1}],[1,null,1]])", "[[2,1,null]]"}));
  ASSERT_EQ(correo.respuestas.size(), 2u);
  EXPECT_EQ(correo.respuestas[0], (std::pair<std::uint64_t, std::string>{9, "[0,1,[1]]"}));
  EXPECT_EQ(correo.respuestas[1], (std::pair<std::uint64_t, std::string>{10, "[1,\"no\",[]]"}));
}

TEST(Buzon, MailForADisconnectedOutputIsDropped) {
  auto correo = std::make_unique<CorreoPrueba>();
  std::shared_ptr<Buzon> buzon = correo->buzon;
  buzon->registro(1, 0, "0");
  // Taken out before the reset so that the scheduled deliveries outlive their output and can still
  // be run at the end.
  auto pendientes = std::move(correo->programadas);
  // The window goes while a delivery is pending and a body still runs; neither may reach the old output.
  buzon->desconectar();
  correo.reset();
  buzon->respuesta(3, "[0,null,[]]");
  for (auto& f : pendientes) f();
}

TEST(Buzon, MailPostedAfterADeliveryIsDeliveredNextTime) {
  CorreoPrueba correo;
  correo.buzon->registro(1, 0, "0");
  correo.repartir();
  correo.buzon->registro(1, 1, "1");
  EXPECT_EQ(correo.repartir(), 1u);
  EXPECT_EQ(correo.lotes, (std::vector<std::string>{"[[1,0,0]]", "[[1,1,1]]"}));
  EXPECT_EQ(correo.repartir(), 0u);
}

TEST(Buzon, PostsFromManyThreadsAllArrive) {
  CorreoPrueba correo;
  std::vector<std::thread> hilos;
  for (std::uint32_t h = 0; h < 8; ++h) {
    hilos.emplace_back([&, h] {
      for (std::uint64_t i = 0; i < 100; ++i) correo.buzon->registro(h, i, "0");
      correo.buzon->respuesta(h, "r");
    });
  }
  for (auto& h : hilos) h.join();
  while (correo.repartir() > 0) {
  }
  std::size_t registros = 0;
  // How the answers cut the records into batches depends on thread timing, so only the sum is
  // fixed: 8 threads with 100 records each give 800.
  for (const auto& l : correo.lotes) registros += json::leer(l).value().size();
  EXPECT_EQ(registros, 800u);
  EXPECT_EQ(correo.respuestas.size(), 8u);
}
