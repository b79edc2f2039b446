/*
 * Checks how analizar_captura tells a painted view from a blank one, and the number of colours and
 * share of the commonest one that it reports. Each test draws rectangles on an in-memory picture
 * and reads the resulting report.
 */
#include "ventana/captura.h"

#include <gtest/gtest.h>

#include <vector>

using namespace nerith;

namespace {

// A picture of four bytes per pixel, blue first, filled with one paper colour. paso must stay
// declared before bytes, since members are initialised in that order and the buffer size uses it.
// Padding bytes stay zero, so reading them as pixels would add a second colour.
struct Lienzo {
  int ancho, alto, paso;
  std::vector<std::uint8_t> bytes;
  Lienzo(int an, int al, int relleno = 0) : ancho(an), alto(al), paso(an * 4 + relleno), bytes(paso * al) {
    pintar(0, 0, an, al, 0xe8, 0xf0, 0xf5);
  }
  void pintar(int x0, int y0, int x1, int y1, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        std::uint8_t* p = &bytes[y * paso + x * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = 0xff;
      }
    }
  }
  InformeCaptura analizar() const { return analizar_captura(bytes, ancho, alto, paso); }
};

}  // namespace

TEST(Captura, APlainViewIsNotPainted) {
  for (int relleno : {0, 12}) {
    SCOPED_TRACE(relleno);
    Lienzo l(200, 100, relleno);
    const auto i = l.analizar();
    EXPECT_FALSE(i.pintada);
    EXPECT_EQ(i.colores, 1u);
    EXPECT_DOUBLE_EQ(i.fraccion_dominante, 1.0);
  }
}

TEST(Captura, FaintNoiseStaysOneColourAndAFewDotsDoNotCount) {
  Lienzo l(200, 100);
  for (int x = 0; x < 200; x += 3) l.pintar(x, 0, x + 1, 100, 0xe9, 0xf1, 0xf6);  // off by one: same colour
  EXPECT_FALSE(l.analizar().pintada);
  for (int k = 0; k < 10; ++k) l.pintar(k * 10, 5, k * 10 + 1, 6, static_cast<std::uint8_t>(k * 25), 0, 0);
  const auto i = l.analizar();
  EXPECT_GE(i.colores, 8u);
  EXPECT_FALSE(i.pintada);  // ten pixels in twenty thousand
}

TEST(Captura, TextAndBlocksOnPaperArePainted) {
  Lienzo l(200, 100);
  // Ten bars of 180 by 4 pixels cover 7200 of the 20000, which leaves the paper 64%.
  for (int k = 0; k < 10; ++k) {
    l.pintar(10, 10 + k * 8, 190, 14 + k * 8, static_cast<std::uint8_t>(0x10 + k * 20), 0x18, 0x2c);
  }
  const auto i = l.analizar();
  EXPECT_TRUE(i.pintada);
  EXPECT_LT(i.fraccion_dominante, 0.9);
}

TEST(Captura, MalformedPicturesAreNotPainted) {
  Lienzo l(10, 10);
  EXPECT_FALSE(analizar_captura(l.bytes, 0, 10, 40).pintada);
  EXPECT_FALSE(analizar_captura(l.bytes, 10, 10, 39).pintada);          // rows shorter than the width
  EXPECT_FALSE(analizar_captura({l.bytes.data(), 399}, 10, 10, 40).pintada);  // one byte short
}
