#pragma once
// Every blob of a file read in pieces, so that hashing or copying one never holds it whole: shared by the
// readers of blob.cpp and by conversion (not installed).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "tolm/format/error.h"
#include "tolm/format/reader.h"

namespace tolm::format {

// The most bytes of a blob handed over at once.
inline constexpr std::size_t blob_piece_bytes = 1 << 20;

// One blob as the walk meets it.
struct BlobHead {
  std::string key{};
  std::string mime{};      // empty when NULL
  std::int64_t bytes = 0;  // the number of bytes its content has (a text cell: its UTF-8 bytes; NULL: 0)
};

// Hands a blob's bytes to `take` in order, in pieces of at most `blob_piece_bytes` (one empty piece, or
// none, for an empty blob); stops at the first failure of `take` or of the read and returns it.
using TakePiece = std::function<Result<void>(std::span<const std::uint8_t> piece)>;
using ReadPieces = std::function<Result<void>(const TakePiece& take)>;

// Calls `each(head, read)` for every row of the blobs table by ascending key (nothing without a table); the
// blob's bytes are read only when `each` calls `read` (as often as it likes, each time from the start),
// before it returns. A blob cell is read
// straight from the file's pages in pieces; in a file whose blobs table has no usable row number a cell is
// read whole, as `read_blob` reads it. Fails with `Sqlite` (a `key` that is not text, a `mime` that is a
// number or a blob, a blob larger than the Reader's length limit "string or blob too big"), or with the
// first failure of `each`.
Result<void> for_each_blob(const Reader& reader,
                           const std::function<Result<void>(const BlobHead& head, const ReadPieces& read)>& each);

}  // namespace tolm::format
