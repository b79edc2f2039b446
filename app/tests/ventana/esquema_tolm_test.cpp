/*
 * Checks how a request for a `tolm:` address becomes an answer, with no window and no real
 * documents. The address is cut to its path, the path gives an entry and a key, and a resolver is
 * asked for that blob; it learns which part is wanted by calling back with the blob's size. The
 * result is a status, headers and a body. Some tests follow that whole way with resolvers made
 * here, others check the range, decoding and path functions alone.
 */
#include "ventana/esquema_tolm.h"

#include <gtest/gtest.h>

#include <map>

using namespace nerith;

namespace {

using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// One document "d1" with a few blobs; counts what it was asked.
struct Documentos {
  // The keys with a slash or a space need escaping in an address. The type of `roto` holds a line
  // break that would start a header of its own if copied out, so the tests expect a generic type
  // in its place.
  std::map<std::string, std::pair<std::string, std::string>> blobs = {
      {"diez", {"text/plain", "0123456789"}},
      {"page/3.jpg", {"image/jpeg", "jpeg"}},
      {"A", {"text/plain", "a"}},
      {"vacio", {"application/octet-stream", ""}},
      {"sin tipo", {"", "x"}},
      {"p 1.png", {"image/png", "png"}},
      {"roto", {"text/plain\r\nx-otra: 1", "r"}},
  };
  std::vector<std::pair<std::string, std::string>> pedidos;

  // The resolver captures `this`, so the object must outlive it and stay where it is.
  ResolverRecurso resolver() {
    return [this](std::string_view entrada, std::string_view clave, const ElegirTramo& elegir) -> std::optional<Recurso> {
      // Noted before any lookup, so requests that find nothing count too; the pair stores strings
      // because the views need not outlive the call.
      pedidos.emplace_back(entrada, clave);
      if (entrada != "d1") return std::nullopt;
      const auto it = blobs.find(std::string(clave));
      if (it == blobs.end()) return std::nullopt;
      return recurso_de_bytes(it->second.first, it->second.second, elegir);
    };
  }
};

// The headers shared by the blob answers, 200 and 206 alike. They are compared as a vector, so
// their order matters as well as their values.
Cabeceras fijas(std::string tipo) {
  return {{"content-type", std::move(tipo)},
          {"accept-ranges", "bytes"},
          {"access-control-allow-origin", "*"},
          {"cache-control", "max-age=31536000, immutable"}};
}

// Appends in the order given; a partial answer therefore lists content-range before
// content-length.
Cabeceras con(Cabeceras c, std::initializer_list<std::pair<std::string, std::string>> mas) {
  c.insert(c.end(), mas.begin(), mas.end());
  return c;
}

}  // namespace

TEST(EsquemaTolm, PathNamesTheEntryAndTheTwiceEncodedKey) {
  struct Caso {
    const char* uri;
    const char* entrada;
    const char* clave;
  };
  // The path is decoded once, split at its first slash, and the key decoded again:
  // `d1%2Fpage%252F3.jpg` becomes `d1/page%2F3.jpg`, then entry `d1` and key `page/3.jpg`.
  // Likewise `%2541` becomes `%41` and then `A`.
  const Caso casos[] = {
      {"tolm://localhost/d1%2Fdiez", "d1", "diez"},
      {"tolm://localhost/d1/page/3.jpg", "d1", "page/3.jpg"},
      {"tolm://localhost/d1%2Fpage%252F3.jpg", "d1", "page/3.jpg"},
      {"tolm://localhost/d1/page%2F3.jpg", "d1", "page/3.jpg"},
      {"tolm://localhost/d1/%2541", "d1", "A"},
      {"tolm://localhost///d1/diez", "d1", "diez"},
      {"tolm://localhost/d1%2Fp%25201.png?n=3#x", "d1", "p 1.png"},
      {"tolm://otro/d1/diez", "d1", "diez"},  // the host is not used
      {"tolm:d1/diez", "d1", "diez"},
      {"tolm://localhost/%FF%2Fx", "\xEF\xBF\xBD", "x"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.uri);
    Documentos docs;
    // The answer is dropped, since only what the resolver was asked matters; an entry it does not
    // have serves as well.
    servir_recurso({c.uri, std::nullopt}, docs.resolver());
    // Stops the case before the indexing below if nothing was asked. The count is exact because
    // `docs` is new for each case.
    ASSERT_EQ(docs.pedidos.size(), 1u);
    EXPECT_EQ(docs.pedidos[0].first, c.entrada);
    EXPECT_EQ(docs.pedidos[0].second, c.clave);
  }
}

TEST(EsquemaTolm, AnswersWholeBlobsRangesAndFailures) {
  struct Caso {
    const char* uri;
    std::optional<std::string> rango;
    unsigned estado;
    Cabeceras cabeceras;
    const char* cuerpo;
  };
  // A failure carries its type and no blob headers, so a missing blob is not marked as immutable
  // for the cache.
  const auto texto = Cabeceras{{"content-type", "text/plain; charset=utf-8"}};
  // A range that selects nothing is ignored, not refused: `bytes=10-` on ten bytes gets the whole
  // blob with 200. One that runs over is cut: `bytes=2-100` ends at 9, which makes 9 - 2 + 1 = 8
  // bytes.
  const Caso casos[] = {
      {"tolm://localhost/d1%2Fdiez", std::nullopt, 200, con(fijas("text/plain"), {{"content-length", "10"}}),
       "0123456789"},
      {"tolm://localhost/d1%2Fdiez", "bytes=0-", 206,
       con(fijas("text/plain"), {{"content-range", "bytes 0-9/10"}, {"content-length", "10"}}), "0123456789"},
      {"tolm://localhost/d1%2Fdiez", "bytes=2-100", 206,
       con(fijas("text/plain"), {{"content-range", "bytes 2-9/10"}, {"content-length", "8"}}), "23456789"},
      {"tolm://localhost/d1%2Fdiez", "bytes=+2-+4", 206,
       con(fijas("text/plain"), {{"content-range", "bytes 2-4/10"}, {"content-length", "3"}}), "234"},
      {"tolm://localhost/d1%2Fdiez", "bytes=9-9", 206,
       con(fijas("text/plain"), {{"content-range", "bytes 9-9/10"}, {"content-length", "1"}}), "9"},
      {"tolm://localhost/d1%2Fdiez", "bytes=10-", 200, con(fijas("text/plain"), {{"content-length", "10"}}),
       "0123456789"},
      {"tolm://localhost/d1%2Fvacio", "bytes=0-", 200,
       con(fijas("application/octet-stream"), {{"content-length", "0"}}), ""},
      {"tolm://localhost/d1%2Fsin%2520tipo", std::nullopt, 200, con(fijas(""), {{"content-length", "1"}}), "x"},
      {"tolm://localhost/d1%2Froto", std::nullopt, 200, con(fijas("application/octet-stream"), {{"content-length", "1"}}),
       "r"},
      {"tolm://localhost/d1%2Froto", "bytes=0-0", 206,
       con(fijas("application/octet-stream"), {{"content-range", "bytes 0-0/1"}, {"content-length", "1"}}), "r"},
      {"tolm://localhost/d1", std::nullopt, 400, texto, "ruta"},
      {"tolm://localhost/", std::nullopt, 400, texto, "ruta"},
      {"tolm://localhost", std::nullopt, 400, texto, "ruta"},
      {"tolm://localhost/d1%2Fnada", std::nullopt, 404, texto, "no está"},
      {"tolm://localhost/d2%2Fdiez", "bytes=0-1", 404, texto, "no está"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.uri) + " " + c.rango.value_or("-"));
    Documentos docs;
    const auto r = servir_recurso({c.uri, c.rango}, docs.resolver());
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(r.cabeceras, c.cabeceras);
    EXPECT_EQ(r.cuerpo, c.cuerpo);
  }
}

TEST(EsquemaTolm, OnlyOneSimpleByteRangeCounts) {
  using R = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Both ends are inclusive, so ten bytes end at 9. A start of 2^64 does not fit and voids the
  // range, whereas an end of 2^64 - 1 fits and is cut to 9; adding 1 to it before the cut would
  // wrap to 0.
  const std::pair<const char*, R> casos[] = {
      {"bytes=0-", R{{0, 9}}},
      {"bytes=2-100", R{{2, 9}}},
      {"bytes=+2-+4", R{{2, 4}}},
      {"bytes=0-0", R{{0, 0}}},
      {"bytes=10-", std::nullopt},
      {"bytes=10-20", std::nullopt},
      {"bytes=5-2", std::nullopt},
      {"bytes=-3", std::nullopt},
      {"bytes=0-1,4-5", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"bytes= 0-1", std::nullopt},
      {"bytes=0 -1", std::nullopt},
      {"bytes=++1-2", std::nullopt},
      {"bytes=1", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
      {"bytes=0-18446744073709551615", R{{0, 9}}},
      {"bytes=0-1\x7f", std::nullopt},
      {"bytes=0-1\t", std::nullopt},  // a tab is allowed in the value but is no digit
      {"bytes=0-\xc3\xa9", std::nullopt},
  };
  for (const auto& [valor, esperado] : casos) {
    SCOPED_TRACE(valor);
    EXPECT_EQ(rango_pedido(valor, 10), esperado);
  }
  // An empty blob has no first byte, so even an open range selects nothing; with one byte the
  // range is 0 to 0, which is not the same as none.
  EXPECT_EQ(rango_pedido("bytes=0-", 0), std::nullopt);
  EXPECT_EQ(rango_pedido("bytes=0-", 1), (R{{0, 0}}));
}

TEST(EsquemaTolm, PercentDecodingKeepsWhatIsNotAnEscape) {
  // Escapes become bytes first, and then bytes that are not UTF-8 are replaced. E2 82 is the valid
  // start of a longer sequence, so it gives one mark; A0 cannot follow ED, so ED, A0 and 80 give
  // one each.
  const std::pair<const char*, const char*> casos[] = {
      {"a%20b", "a b"},
      {"%2f%2F", "//"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"a+b", "a+b"},
      {"%C3%B1", "ñ"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},                  // a truncated sequence is one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C0%80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [entrada, salida] : casos) {
    SCOPED_TRACE(entrada);
    EXPECT_EQ(decodificar_porcentaje(entrada), salida);
  }
}

TEST(EsquemaTolm, PathIsTakenWithoutQueryOrFragment) {
  // Escapes are left alone here: the query has to be cut before decoding, or a `%3F` inside a key
  // would be taken for its start. An empty path reads as `/`.
  const std::pair<const char*, const char*> casos[] = {
      {"tolm://localhost/a%2Fb?x=1#y", "/a%2Fb"},
      {"tolm://localhost", "/"},
      {"tolm://localhost?x", "/"},
      {"tolm:a/b", "a/b"},
      {"tolm:", "/"},
  };
  for (const auto& [uri, ruta] : casos) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(ruta_de_uri(uri), ruta);
  }
}

TEST(EsquemaTolm, AResolverReadsOnlyTheRangeItIsAskedFor) {
  struct Caso {
    std::optional<std::string> rango;
    std::uint64_t total;  // what the resolver says the blob holds
    std::string leidos;   // the bytes it answers
    unsigned estado;
    std::string cuerpo;
  };
  // The length is checked against the part chosen: `bytes=3-5` calls for 5 - 3 + 1 = 3 bytes, so
  // `345` is served and four bytes are not. With no range all 4 are due, and three are refused.
  const Caso casos[] = {
      {"bytes=3-5", 1000, "345", 206, "345"},
      {std::nullopt, 4, "0123", 200, "0123"},
      {"bytes=3-5", 1000, "3456", 404, "no está"},  // more than was asked
      {std::nullopt, 4, "012", 404, "no está"},      // less than the blob holds
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rango.value_or("-") + " " + c.leidos);
    int preguntas = 0;
    Tramo elegido;
    const auto r = servir_recurso({"tolm://localhost/d1/k", c.rango},
                                  [&](std::string_view, std::string_view, const ElegirTramo& elegir) {
                                    ++preguntas;
                                    // The size is known to the resolver and not to the caller, so
                                    // the part can be chosen only from in here.
                                    elegido = elegir(c.total);
                                    return std::optional<Recurso>(Recurso{"text/plain", c.total, c.leidos});
                                  });
    // One question per request, even when the bytes it brought are refused.
    EXPECT_EQ(preguntas, 1);
    EXPECT_EQ(elegido.has_value(), c.rango.has_value());
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(r.cuerpo, c.cuerpo);
  }
}

TEST(EsquemaTolm, WithoutAResolverEverythingIsNotThere) {
  // The address is well formed, so the lack of a resolver reads as a missing blob, 404, and not as
  // the 400 of a bad path.
  const auto r = servir_recurso({"tolm://localhost/d1%2Fdiez", std::nullopt}, nullptr);
  EXPECT_EQ(r.estado, 404u);
  EXPECT_EQ(r.cuerpo, "no está");
}
