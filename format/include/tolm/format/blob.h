#pragma once
// Blobs: images, thumbnails and other media stored in the file's `blobs` table under a text key, and the
// reference form "blob:<key>" by which cells of other tables name them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/format/bytes.h"
#include "tolm/format/json.h"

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

}  // namespace tolm::format
