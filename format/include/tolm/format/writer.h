#pragma once
// Building a new generation-5 document: the `Writer`, a document held in a private in-memory SQLite database
// until finishing (finish.h) turns it into the bytes of a file. The writer never reads or writes a file.
//
// A write runs: `create_writer` (or `convert_to_current`, convert.h), record inserts, `put_space` and
// `put_vector`, then `finish` or `save_to_path`. Rows may come in any order the foreign keys allow: the
// documents row before its units, a space before its vectors. Every SQLite failure (NOT NULL, UNIQUE,
// primary-key and foreign-key violations among them) is `Sqlite` with SQLite's text; the failing statement
// writes nothing and the rows written before it stay.
//
// Thread-safety: a `Writer` is used by one thread at a time; it may be handed to another thread between
// calls.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tolm/format/bytes.h"
#include "tolm/format/document.h"
#include "tolm/format/error.h"
#include "tolm/format/figure.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"
#include "tolm/format/section.h"
#include "tolm/format/signature.h"
#include "tolm/format/space.h"
#include "tolm/format/unit.h"
#include "tolm/format/vector.h"

namespace tolm::format {

// What finishing adds to the meta table: the content hash alone, or the hash signed with an Ed25519 key
// (`signer`, `content_sha256` and `signature`). Move-only; the signing key is wiped when the seal is dropped.
class Seal {
 public:
  static Seal content_hash() { return Seal(std::nullopt); }
  static Seal signed_with(SigningKey key) { return Seal(std::move(key)); }

  bool is_signed() const { return key_.has_value(); }
  // The signing key of a signed seal; nullptr for a content-hash seal.
  const SigningKey* key() const { return key_ ? &*key_ : nullptr; }

 private:
  explicit Seal(std::optional<SigningKey> key) : key_(std::move(key)) {}
  std::optional<SigningKey> key_;
};

// A document being built. Move-only; dropping it discards the database.
class Writer {
 public:
  // Library-internal state; a Writer is made by `create_writer`.
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> impl);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  // The meta entries that finishing writes into `tolm_meta` (key to text, ordered by key bytes). Empty
  // after `create_writer`; the owner may set and remove entries at any time before finishing.
  MetaMap& meta();
  const MetaMap& meta() const;

  // What finishing seals the file with; absent (no seal) after `create_writer`.
  std::optional<Seal>& seal();

  // Whether the finished file carries the trigram index `fragments_fts_trigram`; false after
  // `create_writer`.
  bool trigram() const;
  void set_trigram(bool on);

  // The id of the documents row last written by `insert_document`; the `document` of every vector that
  // `put_vector` stores. Absent until a documents row is written.
  const std::optional<std::string>& document_row_id() const;

  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A new empty document: an in-memory database with page size 4096, the generation-5 schema,
// `application_id` 0x544F4C4D and `user_version` 500; no seal, no document row, empty meta, trigram off.
// Fails with `Sqlite`.
Result<Writer> create_writer();

// The same writer, but its database is the file at `file` (absent, or empty as a temporary file is made)
// instead of memory: rows go to the file as they are written, so a document of any size is built in bounded
// memory, and `finish_in_file` (finish.h) leaves the finished document there. The file is the caller's
// scratch until then: it is written without a rollback journal (nothing else is ever made beside it) and
// without flushes to storage, which its caller does once it is finished. Fails with `Sqlite` (`Io` for a
// path holding a NUL byte).
Result<Writer> create_writer_in_file(const std::filesystem::path& file);

// Record inserts: each writes the record's JSON form (every column named, so the schema's defaults never
// apply; absent values and non-finite doubles as NULL) as one row of its table, JSON-text columns (anchor,
// notes, metadata...) as compact JSON text. Fail with `Sqlite`: a unit before its documents row fails the
// foreign key, a unit whose confidence is not finite fails NOT NULL.
//
// `insert_document` first deletes every documents row, so the table holds the one written last, and then
// makes the record's id the writer's `document_row_id`. When units still refer to the old row the delete
// fails (foreign key) and nothing changes; when the insert fails after the delete the table stays empty and
// `document_row_id` keeps its value.
Result<void> insert_document(Writer& writer, const Document& document);
Result<void> insert_unit(Writer& writer, const Unit& unit);
Result<void> insert_section(Writer& writer, const Section& section);
Result<void> insert_fragment(Writer& writer, const Fragment& fragment);
Result<void> insert_figure(Writer& writer, const Figure& figure);
Result<void> insert_provenance(Writer& writer, const Provenance& provenance);
Result<void> insert_extension(Writer& writer, const Extension& extension);

// Stores a blob under `key` (replacing one with the same key) with `mime`, the lowercase hexadecimal
// SHA-256 of `data` and `data` itself (empty data is a zero-length BLOB, not NULL). Returns the reference
// "blob:" + key. Fails with `Sqlite`.
Result<std::string> insert_blob(Writer& writer, std::string_view key, std::string_view mime,
                                std::span<const std::uint8_t> data);

// ---------------------------------------------------------------------------------------------------------
// Batches

// Groups the inserts that follow into one transaction, so that a large write is not paid as one commit per
// row. The rows written are the same as without it: a failed insert inside a batch undoes only its own
// statement. `commit_batch` ends it; `finish` commits an open batch before it starts. Nested calls are no-ops
// (a batch already open stays the one batch). Both fail with `Sqlite`.
Result<void> begin_batch(Writer& writer);
Result<void> commit_batch(Writer& writer);

// ---------------------------------------------------------------------------------------------------------
// Spaces and vectors. A vector is always checked against the space row already in the writer: the space
// fixes its dtype and its number of dimensions.

struct SpaceShape {
  VectorDtype dtype = VectorDtype::F32;
  // The stored dims; a stored value of zero or less is 0.
  std::uint64_t dims = 0;

  friend bool operator==(const SpaceShape&, const SpaceShape&) = default;
};

// Adds the space row exactly as the record stands: no check of its dtype, no default for `created`, nothing
// deleted first (a second space with the same id fails the primary key). Fails with `Sqlite`.
Result<void> insert_space(Writer& writer, const Space& space);

// Replaces any space row with the record's id by this one; a `created` left absent becomes
// `utc_timestamp()`. Fails with `Vector` "unknown dtype `{dtype}`" (nothing executed) for a dtype other
// than "f32", "f16" and "i8"; with `Sqlite` when vectors of that space id are in the writer (foreign key:
// a space can be replaced only while no vector refers to it), nothing changed then. A failure after the
// delete leaves the writer without a space of that id.
Result<void> put_space(Writer& writer, const Space& space);

// The dtype and dims of the space `space_id` in the writer. Fails with `Vector` "unknown space `{id}`; add it
// first" when there is no such row (or its dtype is not text, its dims not an integer, or the query fails),
// and "unknown dtype `{text}`" for a stored dtype other than "f32", "f16" and "i8".
Result<SpaceShape> space_shape(const Writer& writer, std::string_view space_id);

// Stores one vector of `values` for the target (`kind`, `target_id`) in the space `space_id`, encoded in the
// space's dtype, replacing a vector of the same target in the same space. The vector's document is the
// writer's `document_row_id` (the empty text before one is written). Fails with `Vector`: the failures of
// `space_shape`, or "vector for `{target}` has {n} dimensions, space `{space}` has {dims}"; and `Sqlite`.
// Values are not checked for NaN or infinities.
Result<void> put_vector(Writer& writer, TargetKind kind, std::string_view target_id, std::string_view space_id,
                        std::span<const float> values);

// As `put_vector`, with the blob already encoded; its length must be dims × the dtype's element size, else
// `Vector` "vector for `{target}` has {length} bytes, expected {expected}".
Result<void> put_vector_data(Writer& writer, TargetKind kind, std::string_view target_id,
                             std::string_view space_id, std::span<const std::uint8_t> data);

}  // namespace tolm::format
