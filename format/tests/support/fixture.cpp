/*
 * Makes the inputs of the format tests: directories, database images of both generations,
 * compressed or patched bytes, and runs of other programs. The document builders only put SQL text
 * together; database_from_sql runs it on an in-memory database and gives back the serialized
 * bytes, which open_image turns into a Reader or write_file stores on disk. Nothing is shared
 * between calls, so the helpers can be used in any order. Most report trouble to GoogleTest and
 * return something empty or partial, so a caller may go on running after a failure.
 */
#include "fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "sqlite.h"
#include "tolm/docgen/docgen.h"
#include "tolm/format/schema.h"

namespace tolm::format::test_support {

// create_directory returns false when the name already exists, and then another name is drawn. So
// the object owns a directory it created itself, which its destructor relies on when it deletes
// the whole tree. Other errors, such as a missing parent directory, throw instead of looping.
TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() / fmt::format("tolm-test-{:016x}", std::uniform_int_distribution<std::uint64_t>()(random));
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  // With an error code argument, a failed removal is not thrown, which would end the process from
  // a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One check covers opening and writing: a stream that did not open stays failed, and write()
  // does nothing on it.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

Bytes database_from_sql(std::string_view sql) {
  auto connection = Connection::open_memory();
  if (!connection) {
    ADD_FAILURE() << connection.error().message();
    return {};
  }
  if (auto done = connection->exec(sql); !done) {
    ADD_FAILURE() << done.error().message() << "\nin: " << sql;
    return {};
  }
  auto image = connection->serialize();
  if (!image) {
    ADD_FAILURE() << image.error().message();
    return {};
  }
  return *image;
}

// `rows_sql` is an argument of the format string, not part of it, so braces in JSON text pass
// through unchanged. It runs last, when the tables exist.
Bytes current_document(std::string_view rows_sql) {
  return database_from_sql(fmt::format("{}\nPRAGMA application_id = {};\nPRAGMA user_version = {};\n{}",
                                       current_schema_sql(), tolm_application_id, tolm_user_version, rows_sql));
}

Bytes relaxed_current_document(std::string_view rows_sql) {
  std::string schema(current_schema_sql());
  // " NOT NULL" is 9 characters with its leading space, so "id TEXT NOT NULL, x" becomes "id TEXT,
  // x". After an erase the following text moves to `at`, so the search goes on from the same
  // place.
  for (auto at = schema.find(" NOT NULL"); at != std::string::npos; at = schema.find(" NOT NULL", at)) {
    schema.erase(at, 9);
  }
  return database_from_sql(fmt::format("PRAGMA foreign_keys = OFF;\n{}\nPRAGMA application_id = {};\nPRAGMA user_version = {};\n{}", schema,
                                       tolm_application_id, tolm_user_version, rows_sql));
}

Reader open_image(const Bytes& image) {
  auto reader = open_bytes(image, lenient_open_limits());
  if (!reader) {
    ADD_FAILURE() << reader.error().message();
    // There is no empty Reader to return, so this helper throws; GoogleTest counts an exception
    // that leaves a test body as a failure.
    throw std::runtime_error("the test document does not open");
  }
  return std::move(*reader);
}

// The full-text table uses external content: it keeps only the index and reads texts from
// `fragmentos` by `n`, so the triggers must keep both in step. The 'delete' command needs exactly
// the old texts, since FTS5 cannot look them up after the row has changed; that is why the update
// trigger removes the old entry before it adds the new one.
const std::string_view legacy_schema_sql = R"sql(
CREATE TABLE tolm (clave TEXT, valor TEXT);
CREATE TABLE documentos (id TEXT PRIMARY KEY, tipo TEXT, metadatos TEXT, huella TEXT, original TEXT, mime TEXT,
  bytes INTEGER, unidades INTEGER, duracion REAL, creado TEXT, actualizado TEXT, titulo TEXT, autores TEXT,
  anio INTEGER, idioma TEXT);
CREATE TABLE unidades (id TEXT PRIMARY KEY, documento TEXT, orden INTEGER, ancla TEXT, texto TEXT, notas TEXT,
  cabecera TEXT, pie TEXT, imagen TEXT, miniatura TEXT, nerith TEXT, confianza REAL, impresa TEXT, t0 REAL,
  t1 REAL, palabras TEXT);
CREATE TABLE secciones (id TEXT PRIMARY KEY, documento TEXT, padre TEXT, nivel INTEGER, titulo TEXT,
  unidad_desde TEXT, unidad_hasta TEXT, resumen TEXT);
CREATE TABLE fragmentos (n INTEGER PRIMARY KEY, id TEXT UNIQUE, documento TEXT, unidad TEXT, orden INTEGER,
  texto TEXT, contexto TEXT, seccion TEXT, ancla TEXT, ancla_fin TEXT, texto_busqueda TEXT);
CREATE VIRTUAL TABLE fragmentos_fts USING fts5(texto, contexto, content='fragmentos', content_rowid='n');
CREATE TRIGGER fragmentos_ai AFTER INSERT ON fragmentos BEGIN
  INSERT INTO fragmentos_fts(rowid, texto, contexto) VALUES (new.n, new.texto, new.contexto);
END;
CREATE TRIGGER fragmentos_ad AFTER DELETE ON fragmentos BEGIN
  INSERT INTO fragmentos_fts(fragmentos_fts, rowid, texto, contexto) VALUES ('delete', old.n, old.texto, old.contexto);
END;
CREATE TRIGGER fragmentos_au AFTER UPDATE ON fragmentos BEGIN
  INSERT INTO fragmentos_fts(fragmentos_fts, rowid, texto, contexto) VALUES ('delete', old.n, old.texto, old.contexto);
  INSERT INTO fragmentos_fts(rowid, texto, contexto) VALUES (new.n, new.texto, new.contexto);
END;
CREATE TABLE figuras (id TEXT PRIMARY KEY, documento TEXT, unidad TEXT, imagen TEXT, pie TEXT, descripcion TEXT,
  ancla TEXT);
CREATE TABLE espacios (id TEXT PRIMARY KEY, proveedor TEXT, modelo TEXT, version TEXT, dims INTEGER,
  normalizado INTEGER, modalidades TEXT, creado TEXT);
CREATE TABLE vectores (objetivo TEXT, id TEXT, espacio TEXT, documento TEXT, valores BLOB,
  PRIMARY KEY (objetivo, id, espacio));
CREATE TABLE blobs (clave TEXT PRIMARY KEY, mime TEXT, datos BLOB);
CREATE TABLE procedencia (documento TEXT, fase TEXT, proveedor TEXT, detalle TEXT, ms INTEGER, cuando TEXT);
)sql";

// The schema comes before the rows so that the triggers index each inserted fragment. No
// application_id is set, so it stays 0 unless `rows_sql` sets one.
Bytes legacy_document(std::string_view rows_sql) {
  return database_from_sql(fmt::format("{}\nPRAGMA user_version = 400;\n{}", legacy_schema_sql, rows_sql));
}

void write_generated(const std::filesystem::path& path, std::uint64_t units) {
  docgen::Options options;
  options.units = units;
  options.images = false;
  options.dims = 0;
  auto written = docgen::write_document(options, path);
  // ASSERT_TRUE returns from this function alone, which is why it must return void; the caller's
  // next statement still runs unless it checks for the failure.
  ASSERT_TRUE(written.has_value()) << written.error().message();
}

Bytes gzip(std::span<const std::uint8_t> data) {
  // Zeroed fields leave the allocator hooks null, which makes zlib use its own; deflateInit2 reads
  // them.
  z_stream stream{};
  // 16 + 15 window bits: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2 failed";
    return {};
  }
  // deflateBound is asked after deflateInit2 so that it counts the gzip wrapper. The buffer must
  // hold the whole result, because deflate is called just once.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  // Z_FINISH gives Z_STREAM_END only when all input is consumed and the trailer is written; Z_OK
  // here would mean that the output ran out of room.
  if (rc != Z_STREAM_END) ADD_FAILURE() << "deflate failed: " << rc;
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Bytes with_wal_header(Bytes image) {
  // An SQLite file starts with a 100-byte header, which holds the write version at offset 18 and
  // the read version at 19.
  if (image.size() < 100) {
    ADD_FAILURE() << "not a database image";
    return image;
  }
  image[18] = 2;
  image[19] = 2;
  return image;
}

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log, const RunOptions& options) {
  if (argv.empty()) return -1;
  // The spawn call takes pointers to mutable characters, so they point into this copy. `words`
  // must not change once the pointers are taken, and the list ends with a null pointer.
  std::vector<std::string> words = argv;
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  std::vector<std::string> settings;
  // All settings are gathered before any pointer is taken, since growing the vector can move its
  // strings.
  for (char** entry = environ; *entry != nullptr; ++entry) settings.emplace_back(*entry);
  settings.insert(settings.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> environment;
  for (std::string& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the child in the order added. Descriptor 1 must be open on the log before
  // it is copied to 2, and the directory changes only after that, so a relative `log` is resolved
  // from the test's own directory.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; it does not report through -1 and errno.
  if (spawned != 0) return -1;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int status = 0;
  for (;;) {
    // With WNOHANG the result is 0 while the child still runs, so the loop polls every 10 ms until
    // the child ends or the deadline passes.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    // SIGKILL cannot be caught, so the blocking waitpid after it returns soon and reaps the child,
    // leaving no zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << argv[0] << " took longer than " << options.timeout_seconds << " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // WEXITSTATUS means something only after a normal exit: exit(3) gives 3, while a child ended by
  // a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tolm::format::test_support
