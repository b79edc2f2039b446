#include "nucleo/recursos.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nucleo/apoyo.h"
#include "tolm/format/blob.h"
#include "tolm/format/testing/writer_process.h"
#include "ventana/esquema_tolm.h"

namespace nerith {
namespace {

using prueba::RaizPrueba;
namespace fs = std::filesystem;

// A request answered as the program answers it: the shell's transport over the core's resolver.
RespuestaRecurso pedir(Estado& estado, const std::string& uri, std::optional<std::string> rango = std::nullopt) {
  return servir_recurso({uri, std::move(rango)},
                        [&](std::string_view entrada, std::string_view clave, const ElegirTramo& elegir) {
                          return leer_recurso(estado, entrada, clave, elegir).transform([](RecursoLeido r) {
                            return Recurso{std::move(r.tipo), r.total, std::move(r.bytes), std::move(r.resto)};
                          });
                        });
}

tolm::docgen::Options pequeno(std::uint64_t semilla = 1) {
  tolm::docgen::Options o;
  o.units = 2;
  o.dims = 0;
  o.figure_every = 0;
  o.seed = semilla;
  return o;
}

// The bytes of a blob as the format library reads it, whole.
std::string blob_entero(const fs::path& ruta, std::string_view clave) {
  auto lector = tolm::format::open_path(ruta);
  EXPECT_TRUE(lector.has_value());
  auto blob = tolm::format::read_blob(*lector, clave);
  EXPECT_TRUE(blob.has_value() && blob->has_value());
  return {(*blob)->data.begin(), (*blob)->data.end()};
}

std::string cabecera(const RespuestaRecurso& r, std::string_view nombre) {
  for (const auto& [n, v] : r.cabeceras)
    if (n == nombre) return v;
  return "-";
}

TEST(LeerRecurso, AnswersTheBlobsOfALibraryDocument) {
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(pequeno());
  RaizPrueba::ejecutar_sql(ruta,
                           "INSERT INTO blobs VALUES ('diez', 'text/plain', 'x', CAST('0123456789' AS BLOB)),"
                           " ('page/3.jpg', 'image/jpeg', 'x', X'FFD8FFD9'), ('A', 'text/plain', 'x', X'61'),"
                           " ('vacio', 'application/octet-stream', 'x', X''), ('p 1.png', '', 'x', X'89'),"
                           " ('roto', 'text/plain' || char(13, 10) || 'x-otra: 1', 'x', X'72'),"
                           " ('texto', 'text/plain', 'x', 'hola')");
  const std::string id = raiz.anadir_fichero(ruta);
  const std::string ausente(64, 'e');
  Entrada perdida;
  perdida.id = std::string(64, 'f');
  perdida.ruta = (raiz.raiz() / "no-existe.tolm").string();
  raiz.estado->biblioteca.con([&](Biblioteca& b) { b.entradas.push_back(perdida); });
  const std::string u = "tolm://localhost/";

  struct Caso {
    std::string uri;
    std::optional<std::string> rango;
    unsigned estado;
    std::string tipo;
    std::string rango_respuesta;
    std::string cuerpo;
  };
  const Caso casos[] = {
      {u + id + "%2Fdiez", std::nullopt, 200, "text/plain", "-", "0123456789"},
      {u + id + "/page/3.jpg", std::nullopt, 200, "image/jpeg", "-", "\xFF\xD8\xFF\xD9"},
      {u + id + "%2Fpage%252F3.jpg", std::nullopt, 200, "image/jpeg", "-", "\xFF\xD8\xFF\xD9"},
      {u + id + "/page%2F3.jpg", std::nullopt, 200, "image/jpeg", "-", "\xFF\xD8\xFF\xD9"},
      {u + id + "/%2541", std::nullopt, 200, "text/plain", "-", "a"},
      {u + "///" + id + "/diez", std::nullopt, 200, "text/plain", "-", "0123456789"},
      {u + id + "%2Fblob%253Adiez", std::nullopt, 200, "text/plain", "-", "0123456789"},
      {u + id + "%2Fp%25201.png", std::nullopt, 200, "", "-", "\x89"},
      {u + id + "%2Froto", std::nullopt, 200, "application/octet-stream", "-", "r"},
      {u + id + "%2Ftexto", "bytes=1-2", 206, "text/plain", "bytes 1-2/4", "ol"},
      {u + id + "%2Fdiez", "bytes=0-", 206, "text/plain", "bytes 0-9/10", "0123456789"},
      {u + id + "%2Fdiez", "bytes=2-100", 206, "text/plain", "bytes 2-9/10", "23456789"},
      {u + id + "%2Fdiez", "bytes=+2-+4", 206, "text/plain", "bytes 2-4/10", "234"},
      {u + id + "%2Fdiez", "bytes=10-", 200, "text/plain", "-", "0123456789"},
      {u + id + "%2Fdiez", "bytes=-3", 200, "text/plain", "-", "0123456789"},
      {u + id + "%2Fdiez", "bytes=0-1,4-5", 200, "text/plain", "-", "0123456789"},
      {u + id + "%2Fvacio", "bytes=0-", 200, "application/octet-stream", "-", ""},
      {u + id, std::nullopt, 400, "text/plain; charset=utf-8", "-", "ruta"},
      {u, std::nullopt, 400, "text/plain; charset=utf-8", "-", "ruta"},
      {u + id + "%2Fnada", std::nullopt, 404, "text/plain; charset=utf-8", "-", "no está"},
      {u + id + "%2F", std::nullopt, 404, "text/plain; charset=utf-8", "-", "no está"},
      {u + ausente + "%2Fdiez", std::nullopt, 404, "text/plain; charset=utf-8", "-", "no está"},
      {u + perdida.id + "%2Fdiez", "bytes=0-1", 404, "text/plain; charset=utf-8", "-", "no está"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.uri + " " + c.rango.value_or("-"));
    const auto r = pedir(*raiz.estado, c.uri, c.rango);
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(cabecera(r, "content-type"), c.tipo);
    EXPECT_EQ(cabecera(r, "content-range"), c.rango_respuesta);
    EXPECT_EQ(r.cuerpo, c.cuerpo);
  }

  // A generated facsimile, whole and in part, is the blob the format library reads.
  const std::string png = blob_entero(ruta, "img/u0001.png");
  ASSERT_GT(png.size(), 100u);
  EXPECT_EQ(pedir(*raiz.estado, u + id + "%2Fimg%252Fu0001.png").cuerpo, png);
  const auto parte = pedir(*raiz.estado, u + id + "%2Fimg%252Fu0001.png", "bytes=50-");
  EXPECT_EQ(parte.estado, 206u);
  EXPECT_EQ(parte.cuerpo, png.substr(50));
  EXPECT_EQ(cabecera(parte, "content-length"), std::to_string(png.size() - 50));
}

// Files whose blobs table the direct read cannot use read the same bytes the format library's way.
TEST(LeerRecurso, OddBlobTablesReadTheRightRow) {
  struct Caso {
    const char* nombre;
    const char* sql;
  };
  const Caso casos[] = {
      {"sin números de fila",
       "CREATE TABLE b2 (key TEXT PRIMARY KEY, mime TEXT NOT NULL, sha256 TEXT NOT NULL, data BLOB NOT NULL) "
       "WITHOUT ROWID; INSERT INTO b2 VALUES ('a', 'text/plain', 'x', X'414141'), ('b', 'image/png', 'x', X'4242');"
       "DROP TABLE blobs; ALTER TABLE b2 RENAME TO blobs;"},
      // A column named like the row number hides it: its values must not choose the row read.
      {"columna RowId",
       "DROP TABLE blobs; CREATE TABLE blobs (key TEXT PRIMARY KEY, mime TEXT NOT NULL, sha256 TEXT NOT NULL, "
       "data BLOB NOT NULL, RowId INTEGER); INSERT INTO blobs VALUES ('a', 'text/plain', 'x', X'414141', 2), "
       "('b', 'image/png', 'x', X'4242', 1);"},
      {"columna oid",
       "DROP TABLE blobs; CREATE TABLE blobs (oid TEXT, key TEXT PRIMARY KEY, mime TEXT NOT NULL, sha256 TEXT NOT "
       "NULL, data BLOB NOT NULL); INSERT INTO blobs VALUES ('2', 'a', 'text/plain', 'x', X'414141'), "
       "('1', 'b', 'image/png', 'x', X'4242');"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    RaizPrueba raiz;
    const fs::path ruta = raiz.generar(pequeno());
    RaizPrueba::ejecutar_sql(ruta, c.sql);
    auto lector = tolm::format::open_path(ruta);
    ASSERT_TRUE(lector.has_value()) << lector.error().message();
    const ElegirBytes todo = [](std::uint64_t) { return std::nullopt; };
    const ElegirBytes ultimo = [](std::uint64_t total) { return std::pair{total - 1, total - 1}; };
    const auto a = leer_blob(*lector, "a", todo);
    const auto b = leer_blob(*lector, "blob:b", ultimo);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, "AAA");
    EXPECT_EQ(a->tipo, "text/plain");
    EXPECT_EQ(b->bytes, "B");
    EXPECT_EQ(b->total, 2u);
    EXPECT_EQ(b->tipo, "image/png");
    EXPECT_FALSE(leer_blob(*lector, "c", todo));
  }
}

// Every byte of an answer: its body, then the rest read in pieces as the window reads a streamed answer.
std::string cuerpo_entero(const RespuestaRecurso& r) {
  std::string todo = r.cuerpo;
  for (std::uint64_t hecho = 0; hecho < r.resto_bytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(300000, r.resto_bytes - hecho));
    const auto trozo = r.resto(r.resto_desde + hecho, n);
    if (!trozo) return todo + "<fallo>";
    todo += *trozo;
    hecho += n;
  }
  return todo;
}

// Of a blob larger than a piece, only the first piece is read with the request, the rest as it is sent: the
// bytes are the blob's, whole or from a long range; a short range is read at once, as before.
TEST(LeerRecurso, ALargeBlobIsReadPieceByPiece) {
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(pequeno());
  const std::uint64_t total = 2 * kTrozoRecurso + 12345;
  RaizPrueba::ejecutar_sql(ruta, fmt::format("INSERT INTO blobs VALUES ('grande', 'video/mp4', 'x', randomblob({}))", total));
  const std::string blob = blob_entero(ruta, "grande");
  const std::string id = raiz.anadir_fichero(ruta);
  const std::string uri = "tolm://localhost/" + id + "%2Fgrande";
  struct Caso {
    std::optional<std::string> rango;
    unsigned estado;
    std::uint64_t desde, bytes;
    bool a_trozos;
  };
  const Caso casos[] = {
      {std::nullopt, 200, 0, total, true},
      {"bytes=0-", 206, 0, total, true},  // what a media player asks first
      {fmt::format("bytes=100-{}", kTrozoRecurso + 99), 206, 100, kTrozoRecurso, false},  // one piece exactly
      {fmt::format("bytes=100-{}", kTrozoRecurso + 100), 206, 100, kTrozoRecurso + 1, true},
      {"bytes=65536-131071", 206, 65536, 65536, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rango.value_or("whole"));
    const RespuestaRecurso r = pedir(*raiz.estado, uri, c.rango);
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(cabecera(r, "content-length"), std::to_string(c.bytes));
    EXPECT_EQ(static_cast<bool>(r.resto), c.a_trozos);
    EXPECT_LE(r.cuerpo.size(), kTrozoRecurso);
    EXPECT_TRUE(cuerpo_entero(r) == blob.substr(c.desde, c.bytes));
  }
}

// A streamed answer reads its document's file as it was when the answer began: another program's write is
// kept out until the answer's last piece is read, or until an answer left half read is dropped; should the
// file change all the same (the process's lock on it lost, as closing any descriptor of the file loses it),
// the rest of the answer reads nothing rather than bytes of two files.
TEST(LeerRecurso, AStreamedBlobKeepsItsFileAsItWasToTheEnd) {
  RaizPrueba raiz;
  const std::uint64_t total = 2 * kTrozoRecurso + 12345;
  const std::string reescribir = fmt::format("UPDATE blobs SET data = randomblob({}) WHERE key = 'grande'", total);
  std::vector<fs::path> rutas;
  std::vector<std::string> uris;
  for (const char* nombre : {"a.tolm", "b.tolm"}) {
    rutas.push_back(raiz.generar(pequeno(), nombre));
    RaizPrueba::ejecutar_sql(rutas.back(),
                             fmt::format("INSERT INTO blobs VALUES ('grande', 'video/mp4', 'x', randomblob({}))", total));
    uris.push_back("tolm://localhost/" + raiz.anadir_fichero(rutas.back()) + "%2Fgrande");
  }
  const std::string blob = blob_entero(rutas[0], "grande");
  // Made before this process holds any lock on the files.
  tolm::format::testing::WriterProcess escritor_a(rutas[0]);
  tolm::format::testing::WriterProcess escritor_b(rutas[1]);

  const RespuestaRecurso leida = pedir(*raiz.estado, uris[0]);
  ASSERT_TRUE(leida.resto);
  {
    const RespuestaRecurso dejada = pedir(*raiz.estado, uris[0]);
    ASSERT_TRUE(dejada.resto);
    EXPECT_FALSE(escritor_a.write(reescribir));
    EXPECT_TRUE(cuerpo_entero(leida) == blob);
    EXPECT_FALSE(escritor_a.write(reescribir));  // the other answer still holds the file
    EXPECT_TRUE(dejada.resto(dejada.resto_desde, 1000).has_value());
  }
  // The answer dropped half read lets go on a thread of its own: the writer waits for it.
  EXPECT_TRUE(escritor_a.write(reescribir, 30000));

  const RespuestaRecurso cambiada = pedir(*raiz.estado, uris[1]);
  ASSERT_TRUE(cambiada.resto);
  ::close(::open(rutas[1].c_str(), O_RDONLY));
  ASSERT_TRUE(escritor_b.write(reescribir));
  EXPECT_FALSE(cambiada.resto(cambiada.resto_desde, 1000).has_value());
}

// A file rewritten where it stands (`cp` over it) by another version whose header and size are the same (the
// program's own writer leaves the change counter at 0), while an answer streams one of its blobs: the rest of
// the answer reads nothing rather than bytes of the other version.
TEST(LeerRecurso, AStreamedBlobStopsWhenItsFileIsCopiedOver) {
  RaizPrueba raiz;
  const std::uint64_t total = 2 * kTrozoRecurso + 12345;
  const fs::path ruta = raiz.generar(pequeno(), "a.tolm");
  RaizPrueba::ejecutar_sql(ruta, fmt::format("INSERT INTO blobs VALUES ('grande', 'video/mp4', 'x', randomblob({}))", total));
  // The other version: the same blob with other bytes, and the first file's header put back.
  const fs::path otra = raiz.raiz() / "otra.tolm";
  fs::copy_file(ruta, otra);
  RaizPrueba::ejecutar_sql(otra, fmt::format("UPDATE blobs SET data = randomblob({}) WHERE key = 'grande'", total));
  {
    const std::string cabecera = RaizPrueba::leer_todo(ruta).substr(0, 100);
    const int fd = ::open(otra.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, cabecera.data(), cabecera.size(), 0), 100);
    ::close(fd);
  }
  ASSERT_EQ(fs::file_size(otra), fs::file_size(ruta));
  ASSERT_NE(blob_entero(otra, "grande"), blob_entero(ruta, "grande"));
  const std::string uri = "tolm://localhost/" + raiz.anadir_fichero(ruta) + "%2Fgrande";

  const RespuestaRecurso r = pedir(*raiz.estado, uri);
  ASSERT_TRUE(r.resto);
  ASSERT_EQ(std::system(("cp '" + otra.string() + "' '" + ruta.string() + "'").c_str()), 0);
  EXPECT_FALSE(r.resto(r.resto_desde, 1000).has_value());
  EXPECT_FALSE(r.resto(r.resto_desde + 1000, 1000).has_value());
}

TEST(LeerRecurso, ARangeOutsideTheBlobReadsNothing) {
  RaizPrueba raiz;
  const fs::path ruta = raiz.generar(pequeno());
  RaizPrueba::ejecutar_sql(ruta, "INSERT INTO blobs VALUES ('diez', 'text/plain', 'x', CAST('0123456789' AS BLOB)),"
                                 " ('texto', 'text/plain', 'x', '0123456789')");
  auto lector = tolm::format::open_path(ruta);
  ASSERT_TRUE(lector.has_value());
  for (const char* clave : {"diez", "texto"}) {
    SCOPED_TRACE(clave);
    EXPECT_FALSE(leer_blob(*lector, clave, [](std::uint64_t) { return std::pair{std::uint64_t{3}, std::uint64_t{10}}; }));
    EXPECT_FALSE(leer_blob(*lector, clave, [](std::uint64_t) { return std::pair{std::uint64_t{5}, std::uint64_t{4}}; }));
    const auto r = leer_blob(*lector, clave, [](std::uint64_t) { return std::pair{std::uint64_t{9}, std::uint64_t{9}}; });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes, "9");
  }
}

// Many requests at once, over more documents than the cache keeps, each get their own document's bytes.
TEST(LeerRecurso, ConcurrentRequestsGetTheirOwnDocumentsBytes) {
  RaizPrueba raiz;
  std::vector<std::string> ids;
  for (int d = 0; d < 8; ++d) {
    const fs::path ruta = raiz.generar(pequeno(100 + d), "doc" + std::to_string(d) + ".tolm");
    RaizPrueba::ejecutar_sql(ruta, ("INSERT INTO blobs VALUES ('n', 'text/plain', 'x', CAST('documento " +
                                    std::to_string(d) + "' AS BLOB))").c_str());
    ids.push_back(raiz.anadir_fichero(ruta));
  }
  std::atomic<int> fallos = 0;
  std::vector<std::thread> hilos;
  for (int h = 0; h < 8; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = 0; i < 40; ++i) {
        const int d = (h + i) % 8;
        const auto r = pedir(*raiz.estado, "tolm://localhost/" + ids[d] + "/n", i % 2 ? "bytes=10-" : "bytes=0-");
        const std::string esperado = std::string("documento ") + char('0' + d);
        if (r.cuerpo != (i % 2 ? esperado.substr(10) : esperado)) ++fallos;
      }
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallos, 0);
}

}  // namespace
}  // namespace nerith
