#include "ventana/flujo_recurso.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nerith {
namespace {

// A blob of `n` bytes that do not repeat within a piece.
std::string blob_de(std::size_t n) {
  std::mt19937 azar(7);
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>(azar());
  return b;
}

// Everything the stream gives, read in reads of `paso` bytes; the error text when a read fails.
std::string leer_todo(GInputStream* flujo, std::size_t paso, std::string* error_texto = nullptr) {
  std::string leido;
  std::vector<char> b(paso);
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(flujo, b.data(), b.size(), nullptr, &error);
    if (n < 0) {
      if (error_texto) *error_texto = error->message;
      g_error_free(error);
      return leido;
    }
    if (n == 0) return leido;
    leido.append(b.data(), static_cast<std::size_t>(n));
  }
}

// The stream gives the part read beforehand and then the rest of the blob, byte for byte, whatever the size of
// the reads and of the blob against the piece size; a range that begins inside the blob reads from there.
TEST(FlujoRecurso, GivesTheBlobByteForByte) {
  const std::string blob = blob_de(2 * kTrozoFlujo + 4097);
  struct Caso {
    std::uint64_t desde, hasta;  // the bytes answered, [desde, hasta)
    std::size_t inicio;          // of which read beforehand
    std::size_t paso;
  };
  const Caso casos[] = {
      {0, blob.size(), kTrozoFlujo, 8192},          // the whole blob, as WebKit reads it
      {0, blob.size(), kTrozoFlujo, 3 * kTrozoFlujo},  // reads larger than a piece
      {0, kTrozoFlujo + 1, kTrozoFlujo, 1000},       // one byte after the first piece
      {4096, blob.size(), 10, 65536},                // a long range from inside the blob
      {0, blob.size(), 0, 8192},                     // nothing read beforehand
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.desde << "-" << c.hasta << " inicio " << c.inicio << " paso " << c.paso);
    int lecturas = 0;
    const LeerTrozo leer = [&](std::uint64_t desde, std::size_t cuantos) -> std::optional<std::string> {
      ++lecturas;
      EXPECT_LE(cuantos, kTrozoFlujo);
      return blob.substr(desde, cuantos);
    };
    GInputStream* flujo = flujo_recurso_nuevo(blob.substr(c.desde, c.inicio), leer, c.desde + c.inicio,
                                              c.hasta - c.desde - c.inicio);
    EXPECT_EQ(leer_todo(flujo, c.paso), blob.substr(c.desde, c.hasta - c.desde));
    EXPECT_EQ(static_cast<std::uint64_t>(lecturas), (c.hasta - c.desde - c.inicio + kTrozoFlujo - 1) / kTrozoFlujo);
    g_object_unref(flujo);
  }
}

// A piece that cannot be read (or comes short) ends the stream with an error, after the bytes given before it.
TEST(FlujoRecurso, APieceThatCannotBeReadFailsTheRead) {
  const std::string blob = blob_de(3 * kTrozoFlujo);
  for (const bool corto : {false, true}) {
    SCOPED_TRACE(corto ? "short" : "none");
    const LeerTrozo leer = [&](std::uint64_t desde, std::size_t cuantos) -> std::optional<std::string> {
      if (desde < 2 * kTrozoFlujo) return blob.substr(desde, cuantos);
      if (corto) return blob.substr(desde, cuantos - 1);
      return std::nullopt;
    };
    GInputStream* flujo = flujo_recurso_nuevo(blob.substr(0, 10), leer, 10, blob.size() - 10);
    std::string error;
    EXPECT_EQ(leer_todo(flujo, 65536, &error), blob.substr(0, 10 + 2 * kTrozoFlujo));
    EXPECT_EQ(error, "no está");
    g_object_unref(flujo);
  }
}

}  // namespace
}  // namespace nerith
