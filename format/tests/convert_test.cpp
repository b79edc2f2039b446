/*
 * Checks conversion of an opened document into a Writer in the current format. A source is built
 * as an in-memory image from SQL rows or a finished sample, opened as a Reader, and passed to
 * convert_to_current. The tests then look at the Writer's meta, flags and database, and two of
 * them also finish it and reopen the result to compare its records with the source's. Covered are
 * a legacy source, a sealed current one, one with irregular stored values, and sources whose
 * conversion ends in an error.
 */
#include "tolm/format/convert.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "parsed_json.h"
#include "reader_impl.h"
#include "sample.h"
#include "tolm/format/blob.h"
#include "tolm/format/document.h"
#include "tolm/format/dump.h"
#include "tolm/format/figure.h"
#include "tolm/format/finish.h"
#include "tolm/format/section.h"
#include "tolm/format/space.h"
#include "tolm/format/stored_vector.h"
#include "tolm/format/unit.h"
#include "writer_impl.h"

namespace tolm::format {
namespace {

using test_support::finished;
using test_support::legacy_document;
using test_support::open_image;
using test_support::parsed;
using test_support::read_records;
using test_support::relaxed_current_document;

Writer converted(const Reader& reader) {
  auto writer = convert_to_current(reader);
  EXPECT_TRUE(writer.has_value()) << writer.error().message();
  return std::move(*writer);
}

// Unit u2 (orden 2) is inserted before u1 (orden 1), and the fragments are numbered 7 and 9, so a
// copy that renumbered them would show. One vector names document 'otro'. The other holds a single
// byte, although its space has one dimension and the vector beside it takes four.
constexpr std::string_view legacy_rows_to_convert = R"sql(
  INSERT INTO tolm VALUES ('tolm_version', '4.2'), ('generador', 'nerith 4'), ('fts_pendiente', '1'),
    ('titulo', 'Viejo'), ('content_sha256', 'x');
  INSERT INTO documentos (id, tipo, metadatos, huella, original, mime, bytes, unidades, creado, actualizado, titulo)
    VALUES ('d', 'pdf_escaneado', '{"titulo":"El libro","autores":["Ana"]}', 'abc', 'fuente', 'application/pdf',
            10, 2, 'c', 'u', 'El libro');
  INSERT INTO unidades (id, documento, orden, ancla, texto, imagen, miniatura, nerith, confianza)
    VALUES ('u2', 'd', 2, '{"tipo":"pagina","fisica":2}', 'Segunda página', '', NULL, 'ocr', 0.5),
           ('u1', 'd', 1, '{"tipo":"pagina","fisica":1}', 'Canción primera', 'img1', 'img1', 'ocr', 1);
  INSERT INTO secciones (id, documento, nivel, titulo, unidad_desde) VALUES ('s1', 'd', 1, 'Uno', 'u1');
  INSERT INTO fragmentos (n, id, documento, unidad, orden, texto, contexto, ancla)
    VALUES (7, 'f1', 'd', 'u1', 1, 'Canción primera', '', '{"tipo":"pagina","fisica":1}'),
           (9, 'f2', 'd', 'u2', 2, 'Segunda página', '', '{"tipo":"pagina","fisica":2}');
  INSERT INTO figuras (id, documento, unidad, imagen, pie, ancla) VALUES ('g1', 'd', 'u1', 'img1', 'Mapa', '{}');
  INSERT INTO espacios (id, proveedor, modelo, dims, normalizado, modalidades) VALUES ('s', 'p', 'm', 1, 1, '["texto"]');
  INSERT INTO vectores VALUES ('unidad', 'u1', 's', 'otro', x'0000803f'), ('fragmento', 'f1', 's', 'd', x'00');
  INSERT INTO blobs VALUES ('img1', 'image/png', x'89504e47'), ('fuente', 'application/pdf', x'25504446');
  INSERT INTO procedencia VALUES ('d', 'ocr', 'tesseract', '{"lang":"spa"}', 12, '2020-01-01T00:00:00Z');
)sql";

TEST(ConvertToCurrent, LegacyFileConvertsFinishesAndReopensAsCurrent) {
  const Reader source = open_image(legacy_document(legacy_rows_to_convert));
  Writer writer = converted(source);
  // The old version 4.2 moves to converted_from and generador to source_generator, while
  // tolm_version becomes 5.0. The titulo key passes unchanged; fts_pendiente and content_sha256
  // are dropped. The whole map is compared, so an extra key would fail too.
  const MetaMap expected_meta{{"converted_from", "4.2"},
                              {"source_generator", "nerith 4"},
                              {"titulo", "Viejo"},
                              {"tolm_version", "5.0"}};
  EXPECT_EQ(writer.meta(), expected_meta);
  EXPECT_EQ(writer.document_row_id(), "d");
  EXPECT_FALSE(writer.trigram());
  // The source's content_sha256 does not turn into a seal on the writer.
  EXPECT_FALSE(writer.seal().has_value());

  const Reader copy = open_image(finished(writer));
  EXPECT_EQ(copy.dialect(), Dialect::Current);
  EXPECT_EQ(copy.version(), "5.0");
  auto meta = read_meta(copy);
  ASSERT_TRUE(meta.has_value());
  // generator, document_id and profile were not in the writer's meta compared above; they appear
  // only in the finished file.
  EXPECT_EQ(meta->at("generator"), "tolm-cpp/0.1.0");
  EXPECT_EQ(meta->at("converted_from"), "4.2");
  EXPECT_EQ(meta->at("source_generator"), "nerith 4");
  EXPECT_EQ(meta->at("document_id"), "d");
  EXPECT_EQ(meta->at("profile"), "core semantic");
  EXPECT_FALSE(meta->contains("content_sha256"));
  EXPECT_FALSE(meta->contains("fts_pendiente"));

  // Every record reads back as the source's readers give it, except the blob digests, which the copy
  // computes (the legacy readers compute them too) and the vectors' document, now the document row's id.
  EXPECT_EQ(json_compact(read_records(copy)), json_compact(read_records(source)));
  // Both rows must give the same value, so the joined text does not depend on the order SQLite
  // visits them. The 'otro' of the source is now 'd'.
  EXPECT_EQ(copy.impl().connection.query_value("SELECT group_concat(document) FROM vectors"),
            SqlValue(std::string("d,d")));
  // The unaccented words find 'Canción' and 'página', so the copy's full-text index is filled and
  // folds accents. Its rowids are the fragments' own numbers, 7 and 9, not 1 and 2.
  EXPECT_EQ(copy.impl().connection.query_value(
                "SELECT group_concat(rowid) FROM fragments_fts WHERE fragments_fts MATCH 'cancion OR pagina'"),
            SqlValue(std::string("7,9")));
}

TEST(ConvertToCurrent, LegacyFileWithoutGenerator) {
  const Reader source = open_image(legacy_document(R"sql(
    INSERT INTO tolm VALUES ('tolm_version', '4.0');
    INSERT INTO documentos (id, tipo, metadatos, huella, mime, bytes, unidades, creado, actualizado)
      VALUES ('d', 'documento', '{}', 'h', 'text/plain', 1, 0, 'c', 'u');
  )sql"));
  Writer writer = converted(source);
  // With no generador in the source, source_generator is left out rather than stored empty.
  EXPECT_EQ(writer.meta(), (MetaMap{{"converted_from", "4.0"}, {"tolm_version", "5.0"}}));
}

// A source already in the current format takes no legacy renaming: its profile and foreign
// generator stay as they were, and only the keys of the content seal go.
TEST(ConvertToCurrent, CurrentFileKeepsItsMetaButNotItsSeal) {
  Writer original = test_support::sample_writer();
  original.meta()["profile"] = "core";
  original.meta()["generator"] = "other/1";
  original.set_trigram(true);
  original.seal() = Seal::content_hash();
  auto sealed = finish(original);
  ASSERT_TRUE(sealed.has_value());
  // Copied after finish, so that anything finishing writes into the original's own meta is
  // expected as well.
  MetaMap expected = original.meta();
  for (std::string_view key : content_seal_meta_keys) expected.erase(std::string(key));

  const Reader source = open_image(*sealed);
  Writer writer = converted(source);
  EXPECT_EQ(writer.meta(), expected);
  EXPECT_TRUE(writer.trigram());
  const Bytes bytes = finished(writer);
  const Reader copy = open_image(bytes);
  EXPECT_EQ(json_compact(read_records(copy)), json_compact(read_records(source)));
  auto source_dump = read_dump(source);
  auto copy_dump = read_dump(copy);
  ASSERT_TRUE(source_dump && copy_dump);
  // Equal digests computed from both dumps show that the content is the same, although the copy
  // stores no content_sha256 of its own.
  EXPECT_EQ(compute_content_sha256(*copy_dump), compute_content_sha256(*source_dump));
  EXPECT_FALSE(read_meta(copy)->contains("content_sha256"));
}

TEST(ConvertToCurrent, CopiesWhatItReadsAsIs) {
  // A wrong stored digest is computed anew; a vector of the wrong length and a foreign document id are
  // carried (with the document row's id).
  const Reader source = open_image(relaxed_current_document(R"sql(
    INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated)
      VALUES ('d', 'book', '{}', 'h', 'm', 1, 0, 'c', 'u');
    INSERT INTO spaces (id, provider, model, dims, dtype, normalized, modalities) VALUES ('s', 'p', 'm', 4, 'f32', 1, '[]');
    INSERT INTO vectors VALUES ('fragment', 'f1', 's', 'elsewhere', x'0102');
    INSERT INTO blobs VALUES ('k', 'text/plain', 'wrong', 'abc');
  )sql"));
  Writer writer = converted(source);
  // The writer's database is queried directly, before finishing, so these values are what the
  // conversion itself stored.
  const Connection& db = writer.impl().connection;
  EXPECT_EQ(db.query_value("SELECT sha256 FROM blobs"), SqlValue(sha256_hex("abc")));
  // The two bytes 01 02 survive although four f32 dimensions take 16, and 'elsewhere' has become
  // 'd'; joined, they read d0102.
  EXPECT_EQ(db.query_value("SELECT document || hex(data) FROM vectors"), SqlValue(std::string("d0102")));
}

// A conversion that cannot complete returns an error with its cause. The relaxed source accepts a
// unit of document 'x' beside the only document 'd'; the refusal comes from the foreign key when
// the row is copied.
TEST(ConvertToCurrent, RowsTheSchemaRefusesEndTheConversion) {
  struct Case {
    std::string_view name;
    std::string_view rows;
    std::string_view message;
  };
  const Case cases[] = {
      {"unit of another document",
       "INSERT INTO units (id, document, ord, anchor, text, reader, confidence) VALUES ('u1', 'x', 1, '{}', '', 'r', 1)",
       "SQLite error: FOREIGN KEY constraint failed"},
      {"no document row", "", "not found: the file has no document row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rows(c.rows);
    // Empty rows stay empty, which leaves the source without a document row for the second case.
    if (!c.rows.empty()) {
      rows = "INSERT INTO documents (id, kind, metadata, source_sha256, mime, bytes, unit_count, created, updated) "
             "VALUES ('d', 'book', '{}', 'h', 'm', 1, 0, 'c', 'u');" + rows;
    }
    auto writer = convert_to_current(open_image(relaxed_current_document(rows)));
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tolm::format
