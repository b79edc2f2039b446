#include "nucleo/retenidos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "carpeta_prueba.h"
#include "tolm/format/document_file.h"
#include "tolm/format/testing/lease_holder.h"

namespace nerith {
namespace {

namespace fs = std::filesystem;
using tolm::format::testing::LeaseHolder;
using namespace std::chrono_literals;

// Whether an open of `ruta` that does not wait is refused as held by another program, within a deadline far
// below the system's lease-break time (an open that waits fails the test rather than wait with it).
bool retenido(const fs::path& ruta) {
  auto abierto = std::async(std::launch::async, [&] { return tolm::format::DocumentFile::open(ruta); });
  if (abierto.wait_for(15s) != std::future_status::ready) {
    ADD_FAILURE() << "the open waited for the holder";
    abierto.wait();
    return false;
  }
  auto r = abierto.get();
  return !r && r.error().other_writer() == tolm::format::OtherWriter::Holding;
}

// Whether `cumple` holds by now or within five seconds.
template <class Condicion>
bool dentro_de_poco(Condicion cumple) {
  for (const auto fin = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < fin;) {
    if (cumple()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cumple();
}

// A file whose holder lets go a moment after it is told and then takes its lease back as soon as it may: the
// wait for it ends the moment the holder lets go, and keeps the file open, so that the holder cannot take its
// lease back and an open that does not wait gets in, until the file is let go, whichever way: the document
// opened (`soltar`), no road asking for it any more, or the program's state gone. Then the holder takes it
// back at once.
TEST(Retenidos, AWaitEndsTheMomentTheHolderLetsGoAndKeepsTheFileFromItUntilLetGo) {
  enum class Suelta { al_abrirse, sin_pedirlo, al_irse };
  for (const Suelta suelta : {Suelta::al_abrirse, Suelta::sin_pedirlo, Suelta::al_irse}) {
    SCOPED_TRACE(suelta == Suelta::al_abrirse    ? "let go once opened"
                 : suelta == Suelta::sin_pedirlo ? "let go once no road asks for it"
                                                 : "let go as the state goes");
    prueba::CarpetaPrueba carpeta("retenidos");
    const fs::path ruta = carpeta.ruta() / "Obra.tolm";
    std::ofstream(ruta) << "bytes of a document";
    auto titular = LeaseHolder::start(ruta, LeaseHolder::Kind::write, 300ms, 0ms);
    if (!titular && titular.error().unsupported) GTEST_SKIP() << titular.error().why;
    ASSERT_TRUE(titular.has_value()) << titular.error().why;

    std::optional<Retenidos> retenidos(std::in_place, suelta == Suelta::sin_pedirlo ? 300ms : kRetenidoSinPedir);
    EXPECT_FALSE(retenidos->esperar("id", 10ms)) << "no wait runs yet";
    ASSERT_TRUE(retenido(ruta));  // the holder told
    retenidos->vigilar("id", ruta);
    retenidos->vigilar("id", ruta);  // one wait
    EXPECT_TRUE(retenidos->vigilando("id"));
    ASSERT_TRUE(retenidos->esperar("id", 15s)) << "the wait did not end when the holder let go";
    EXPECT_TRUE(titular->broken());
    // Kept from the holder, which asks for its lease back every 10 ms (while a road asks for it, for the wait
    // that lets go once none does).
    if (suelta != Suelta::sin_pedirlo) {
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(retenido(ruta)) << "the holder took its lease back";
    }

    switch (suelta) {
      case Suelta::al_abrirse:
        retenidos->soltar("id");
        EXPECT_FALSE(retenidos->vigilando("id"));
        break;
      case Suelta::sin_pedirlo:
        EXPECT_TRUE(dentro_de_poco([&] { return !retenidos->vigilando("id"); }));
        break;
      case Suelta::al_irse:
        retenidos.reset();
        break;
    }
    EXPECT_TRUE(dentro_de_poco([&] { return retenido(ruta); })) << "the file was not let go";
  }
}

// A wait for a file that is gone (removed since it was found held) ends at once and keeps nothing, however
// often it is started again.
TEST(Retenidos, AWaitForAFileThatCannotBeOpenedEndsAtOnce) {
  prueba::CarpetaPrueba carpeta("retenidos");
  Retenidos retenidos;
  for (int vez = 0; vez < 2; ++vez) {
    retenidos.vigilar("id", carpeta.ruta() / "no-esta.tolm");
    retenidos.esperar("id", 15s);  // false when it ended before it was asked
    EXPECT_TRUE(dentro_de_poco([&] { return !retenidos.vigilando("id"); }));
  }
}

}  // namespace
}  // namespace nerith
