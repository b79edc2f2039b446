#pragma once
// Blobs: images, thumbnails and other media stored in the file's `blobs` table under a text key, and the
// reference form "blob:<key>" by which cells of other tables name them.
//
// Every reader reads the file at each call. `read_blob` and `resolve_blob_ref` hold the blob they read whole
// in memory; `dump_blobs` (and `list_blobs` of generation 4, which hashes) read each blob in pieces of 1 MiB
// straight from the file's pages, so that hashing never holds a blob whole. A blob larger than the Reader's
// length limit cannot be read (`Sqlite`). Without a `blobs` table the readers give nothing or
// empty lists without querying. A `key` cell that is not text (NULL, a number, a blob), and a `mime` or
// `sha256` cell that is a number or a blob, fail the read with `Sqlite`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/bytes.h"
#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// The five bytes that begin a blob reference (lowercase; matched case-sensitively).
inline constexpr std::string_view blob_ref_prefix = "blob:";

// The reference to the blob `key`: "blob:" followed by the key, verbatim.
std::string blob_ref(std::string_view key);

// The key a reference names: everything after "blob:", verbatim, possibly empty; nothing when `text` does
// not begin with "blob:" (a web address, say).
std::optional<std::string_view> blob_ref_key(std::string_view text);

// One stored blob with its content.
struct Blob {
  std::string key{};   // as stored
  std::string mime{};  // the stored MIME text, empty when NULL; never guessed from the content
  Bytes data{};        // the blob's bytes (a text cell gives its bytes; NULL or a number gives none)
};

// What the file says of one blob, without its content.
struct BlobEntry {
  std::string key{};
  std::string mime{};      // empty when NULL
  std::string sha256{};    // as stored, empty when NULL; generation 4: computed from the data
  std::int64_t bytes = 0;  // SQLite's length() of the data, 0 when NULL
};

// {"key", "mime", "sha256", "bytes"}.
Json to_json(const BlobEntry& entry);

// The digest of one blob's content.
struct BlobDigest {
  std::string key{};
  std::string mime{};      // empty when NULL
  std::int64_t bytes = 0;  // number of bytes hashed
  std::string sha256{};    // 64 lowercase hexadecimal digits: SHA-256 of those bytes
};

// {"key", "mime", "bytes", "sha256"}, the form of the whole-document dump.
Json to_json(const BlobDigest& digest);

// The blob of `key`, or nothing. A `key` beginning with "blob:" has that prefix dropped once, so a bare key
// and a reference read the same blob. Matches with SQLite's `=` (binary, case-sensitive).
Result<std::optional<Blob>> read_blob(const Reader& reader, std::string_view key);

// The blob a reference names, or nothing: a text that does not begin with exactly "blob:" gives nothing
// without querying; otherwise `read_blob` of the rest ("blob:" alone looks up the empty key).
Result<std::optional<Blob>> resolve_blob_ref(const Reader& reader, std::string_view text);

// The bytes `first` to `last` of a blob, both included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Which bytes of a blob of `total` bytes to read: a range, or none for all of them. Called at most once per
// read, while the reader is held, so it must be quick.
using ChooseRange = std::function<std::optional<ByteRange>(std::uint64_t total)>;

// Part of one stored blob as `read_blob_range` read it.
struct BlobRange {
  std::string mime{};       // the stored MIME text, empty when NULL
  std::uint64_t total = 0;  // the blob's whole size in bytes
  std::string data{};       // the chosen bytes (all of them when `choose` chose none)
};

// The bytes `choose` picks of the blob of `key` (a "blob:" prefix is dropped once, as by `read_blob`), with
// its MIME type and size: nothing when the file has no blob of that key, or when the chosen range does not
// lie within the blob (`first` > `last`, or `last` >= `total`). In generation 5, and in any file whose blobs
// table has a row number, only the chosen bytes are read from the file, and the statement that finds the
// blob is prepared once per Reader; any other file (or a cell that is not a blob) is read whole by
// `read_blob` and then cut, with the same answer. Fails as `read_blob` (a `mime` cell that is a number or a
// blob: `Sqlite`), and with `TooLarge` for a blob larger than the Reader's length limit.
Result<std::optional<BlobRange>> read_blob_range(const Reader& reader, std::string_view key,
                                                 const ChooseRange& choose);

// One blob kept open to be read piece by piece, as an answer that streams a large medium reads it. Its row is
// found once, and SQLite remembers where each of the blob's pages lies as it reads them, so reading the blob
// from its start to its end in pieces reads each page once; opening it again for every piece would walk its
// pages from the start each time, a time that grows with the square of the blob's size.
//
// While open it holds a read transaction on its Reader's connection: every piece comes from the file as it
// was when the blob was opened, and another program cannot commit a write to the file meanwhile, so drop it
// as soon as the reading ends. Once `watch` was called, a piece read after the file changed all the same (by
// a program that takes no lock, or once this process lost its lock) fails: the header SQLite itself checks
// for changes (change counter, page count, free list) and the file's size must still be what they were. In a
// file whose blob the direct read cannot serve (see `read_blob_range`) the whole blob is read when it opens
// and held until it is dropped.
//
// Thread-safety: used and dropped as its Reader is, by one thread at a time and with every other use of the
// Reader serialised with it; it must be dropped before the Reader.
class OpenBlob {
 public:
  struct Impl;
  explicit OpenBlob(std::unique_ptr<Impl> impl);
  OpenBlob(OpenBlob&&) noexcept;
  OpenBlob& operator=(OpenBlob&&) noexcept;
  ~OpenBlob();

  const std::string& mime() const;  // the stored MIME text, empty when NULL
  std::uint64_t total() const;      // the blob's whole size in bytes

  // Takes note of the file as it is now (call it right after opening, before the first read): every later
  // read fails if the file then changed. Two more system calls a read, so a blob read once goes without.
  void watch();

  // Exactly `count` bytes from the blob's byte `first` (none for a `count` of 0). Fails with `Sqlite` when
  // they do not lie within the blob, when SQLite cannot read them, or, once watched, when the file changed
  // ("blob `key` changed while read"); a failed read leaves the blob open, and later reads of a changed file
  // fail alike.
  Result<std::string> read(std::uint64_t first, std::size_t count);

 private:
  std::unique_ptr<Impl> impl_;
};

// The blob of `key` (a "blob:" prefix is dropped once, as by `read_blob`) opened for reading: nothing when the
// file has no blob of that key. Fails as `read_blob_range` does.
Result<std::optional<OpenBlob>> open_blob(const Reader& reader, std::string_view key);

// Every blob's stored facts by ascending key, without reading blob content in generation 5 (the stored
// `sha256` is returned unchecked). Generation 4 stores no digest: each blob is read back and hashed.
Result<std::vector<BlobEntry>> list_blobs(const Reader& reader);

// Every blob's digest by ascending key: each blob is read once, in pieces, hashed and dropped. In a file whose
// blobs table has no row number to open a blob by (WITHOUT ROWID), each cell is read whole instead.
Result<std::vector<BlobDigest>> dump_blobs(const Reader& reader);

}  // namespace tolm::format
