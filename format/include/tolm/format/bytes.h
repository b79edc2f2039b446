#pragma once
// Byte buffers and their two text forms in the format: lowercase hexadecimal (digests, `hex_lower` from
// digest.h) and standard Base64 with padding (BLOB cells read as JSON, keys and signatures, from base64.h).

#include <cstdint>
#include <vector>

#include "tolm/format/base64.h"
#include "tolm/format/digest.h"

namespace tolm::format {

// An owned byte buffer: a whole database image, a blob, a digest.
using Bytes = std::vector<std::uint8_t>;

}  // namespace tolm::format
