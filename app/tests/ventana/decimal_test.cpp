/*
 * Checks that the decimal reader takes one optional plus and then digits up to the end of the
 * text, and gives no value for other text or a number too large for the type.
 */
#include "ventana/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace nerith;

TEST(Decimal, OnlyPlainDigitsAfterOneOptionalPlus) {
  const std::pair<const char*, std::optional<std::uint64_t>> casos[] = {
      {"0", 0},
      {"+7", 7},
      {"0012", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [texto, valor] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(leer_decimal<std::uint64_t>(texto), valor);
  }
  // 4294967296 is 2^32, one past the 32-bit limit: it must give no value, not wrap to 0.
  EXPECT_EQ(leer_decimal<std::uint32_t>("4294967295"), UINT32_MAX);
  EXPECT_EQ(leer_decimal<std::uint32_t>("4294967296"), std::nullopt);
}
