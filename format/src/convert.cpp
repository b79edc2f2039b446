/*
 * Copies what a Reader has open into a new Writer, bringing metadata of the Legacy dialect into
 * the current form on the way. Both public functions end in convert_into and differ only in the
 * writer they create. Metadata is settled first; then copy_rows moves one kind of record after
 * another inside a single batch. The first error from a read or an insert ends the conversion and
 * becomes its result.
 */
#include "tolm/format/convert.h"

#include <span>
#include <vector>

#include "tolm/format/blob.h"
#include "tolm/format/document.h"
#include "tolm/format/figure.h"
#include "tolm/format/schema.h"
#include "tolm/format/section.h"
#include "tolm/format/signature.h"
#include "tolm/format/space.h"
#include "tolm/format/stored_vector.h"
#include "tolm/format/unit.h"
#include "writer_impl.h"

namespace tolm::format {
namespace {

// Takes `meta` by value so that it can be edited and then moved into `out`, replacing whatever the
// new writer held there.
void convert_meta(const Reader& reader, MetaMap meta, MetaMap& out) {
  if (reader.dialect() == Dialect::Legacy) {
    meta["tolm_version"] = std::string(tolm_version_text);
    meta["converted_from"] = reader.version();
    // Extracting the node drops the old key while its value moves to the new one: generator "a" is
    // left as source_generator "a" alone. Without a generator the handle is empty and nothing is
    // added.
    if (auto generator = meta.extract("generator")) meta["source_generator"] = std::move(generator.mapped());
    meta.erase("fts_pendiente");
  }
  // Applies to both dialects; erasing an absent key does nothing.
  for (std::string_view key : content_seal_meta_keys) meta.erase(std::string(key));
  out = std::move(meta);
}

// Reads every record with `read` and writes each with `insert`.
template <class Read, class Insert>
Result<void> copy_records(const Reader& reader, Writer& writer, Read read, Insert insert) {
  // All records of one kind are in memory together here, unlike blobs.
  auto records = read(reader);
  if (!records) return std::unexpected(records.error());
  for (const auto& record : *records) {
    if (auto written = insert(writer, record); !written) return written;
  }
  return {};
}

Result<void> copy_spaces(const Reader& reader, Writer& writer) {
  auto spaces = read_spaces(reader);
  if (!spaces) return std::unexpected(spaces.error());
  // Goes into every vector row below, so the document row has to be inserted before this function
  // runs.
  const std::string document = writer.document_row_id().value_or("");
  for (const Space& space : *spaces) {
    if (auto written = insert_space(writer, space); !written) return written;
    // Read space by space, so that only one space's vectors are held at a time.
    auto vectors = read_space_vectors(reader, space.id);
    if (!vectors) return std::unexpected(vectors.error());
    for (StoredVector& vector : *vectors) {
      // Copied as stored: a blob of the wrong length is the validator's to report, not a reason to refuse.
      const SqlValue values[] = {std::move(vector.target), std::move(vector.id), space.id, document,
                                 std::move(vector.data)};
      // The placeholders follow the order of `values`. A row that collides with an earlier one on
      // a unique key replaces it instead of failing the copy.
      if (auto written = run_cached(writer.impl(),
                                    "INSERT OR REPLACE INTO vectors (target, id, space, document, data) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5)",
                                    values);
          !written) {
        return written;
      }
    }
  }
  return {};
}

// Each blob is copied in pieces: a large one is never held whole.
Result<void> copy_blobs(const Reader& reader, Writer& writer) {
  return for_each_blob(reader, [&](const BlobHead& head, const ReadPieces& read) {
    return insert_blob_pieces(writer, head.key, head.mime, head.bytes, read);
  });
}

// The document goes first because copy_spaces asks the writer for its id. read_document fails with
// NotFound when the source has no document row, so such a source is not converted; of several
// rows, only the one with the lowest rowid is copied.
Result<void> copy_rows(const Reader& reader, Writer& writer) {
  auto document = read_document(reader);
  if (!document) return std::unexpected(document.error());
  if (auto written = insert_document(writer, *document); !written) return written;
  if (auto copied = copy_records(reader, writer, read_units, insert_unit); !copied) return copied;
  if (auto copied = copy_records(reader, writer, read_sections, insert_section); !copied) return copied;
  if (auto copied = copy_records(reader, writer, read_fragments, insert_fragment); !copied) return copied;
  if (auto copied = copy_records(reader, writer, read_figures, insert_figure); !copied) return copied;
  if (auto copied = copy_spaces(reader, writer); !copied) return copied;
  if (auto copied = copy_blobs(reader, writer); !copied) return copied;
  if (auto copied = copy_records(reader, writer, read_provenance, insert_provenance); !copied) return copied;
  return copy_records(reader, writer, read_extensions, insert_extension);
}

}  // namespace

namespace {

// Fills `writer`, new and empty, with the copy of `reader`.
Result<Writer> convert_into(const Reader& reader, Result<Writer> writer) {
  // A writer that could not be created arrives as an error and is handed back before the reader is
  // used.
  if (!writer) return writer;
  auto meta = read_meta(reader);
  if (!meta) return std::unexpected(meta.error());
  convert_meta(reader, std::move(*meta), writer->meta());

  // One transaction for the whole copy; on failure the writer is dropped with everything in it.
  if (auto begun = begin_batch(*writer); !begun) return std::unexpected(begun.error());
  if (auto copied = copy_rows(reader, *writer); !copied) return std::unexpected(copied.error());
  if (auto committed = commit_batch(*writer); !committed) return std::unexpected(committed.error());

  // The setting follows the source: on when it has the trigram table, off otherwise.
  writer->set_trigram(reader.schema().tables.contains("fragments_fts_trigram"));
  return writer;
}

}  // namespace

Result<Writer> convert_to_current(const Reader& reader) { return convert_into(reader, create_writer()); }

Result<Writer> convert_to_current_in_file(const Reader& reader, const std::filesystem::path& file) {
  return convert_into(reader, create_writer_in_file(file));
}

}  // namespace tolm::format
