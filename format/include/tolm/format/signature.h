#pragma once
// The content hash of a document and its Ed25519 signature.
//
// A document may store three meta entries:
//   "content_sha256"  64 lowercase hexadecimal digits: the SHA-256 of the canonical text of the document's
//                     whole-document dump with these three entries left out of its "meta" object;
//   "signature"       padded standard Base64 of the 64-byte Ed25519 signature (88 characters);
//   "signer"          "ed25519:" and the padded standard Base64 of the 32-byte public key (52 characters).
// The signed message is `content_signature_domain` followed by the hash text (84 bytes for a 64-digit
// hash), signed with pure Ed25519 (RFC 8032: no context, no pre-hashing, deterministic).
//
// The public key travels inside the file, so a signature that verifies shows only that the content has not
// changed since the holder of that key signed it, not who that holder is.
//
// All functions are pure and thread-safe; none throws except for memory exhaustion (std::bad_alloc).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tolm/format/error.h"
#include "tolm/format/json.h"

namespace tolm::format {

// The meta keys that sealing writes and the content hash leaves out.
inline constexpr std::array<std::string_view, 3> content_seal_meta_keys = {"content_sha256", "signature",
                                                                           "signer"};

// The fixed 20 ASCII bytes in front of the hash text in every signed message.
inline constexpr std::string_view content_signature_domain = "TOLM-content-sha256:";
static_assert(content_signature_domain.size() == 20);

inline constexpr std::size_t ed25519_seed_size = 32;
inline constexpr std::size_t ed25519_public_key_size = 32;
inline constexpr std::size_t ed25519_signature_size = 64;
using Ed25519PublicKey = std::array<std::uint8_t, ed25519_public_key_size>;
using Ed25519Signature = std::array<std::uint8_t, ed25519_signature_size>;

// An Ed25519 signing key: the 32-byte secret seed of RFC 8032 with its public key. Move-only. The seed sits
// in its own heap block, which is overwritten (OPENSSL_cleanse) when the key is destroyed, so moving a key
// never copies the secret; OpenSSL's working copy during `sign` is wiped when the call returns. A moved-
// from key may only be destroyed or assigned to. Distinct keys may be used from distinct threads; one key
// may be shared by threads that only sign.
class SigningKey {
 public:
  // The key of a 32-byte seed; every seed is valid. The caller wipes its own copy of the seed.
  static SigningKey from_seed(std::span<const std::uint8_t, ed25519_seed_size> seed);

  ~SigningKey();
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;

  // The compressed public point (32 bytes, as `signer_text` encodes it).
  const Ed25519PublicKey& public_key() const;

  // The Ed25519 signature of `message` (pure Ed25519, deterministic).
  Ed25519Signature sign(std::span<const std::uint8_t> message) const;

 private:
  struct Material;
  struct MaterialWipe {
    void operator()(Material* material) const;
  };
  explicit SigningKey(std::unique_ptr<Material, MaterialWipe> material);

  std::unique_ptr<Material, MaterialWipe> material_;
};

// The content hash of a whole-document dump (or of any JSON value): when `dump` is an object whose member
// "meta" is an object, the members `content_seal_meta_keys` are removed from that object (which stays,
// empty if nothing else was in it); nothing else changes. Then the SHA-256 of the canonical text
// (`write_canonical_json`) as 64 lowercase hexadecimal digits. Taken by value: callers that no longer need
// the dump move it in and save a copy.
std::string compute_content_sha256(Json dump);

// The signed message of a content hash: `content_signature_domain` followed by `content_sha256` unchanged.
std::string content_signature_message(std::string_view content_sha256);

// The "signature" meta value for `content_sha256`: the padded Base64 of the signature of its message.
std::string sign_content(const SigningKey& key, std::string_view content_sha256);

// The "signer" meta value of a public key: "ed25519:" and its padded Base64.
std::string signer_text(std::span<const std::uint8_t, ed25519_public_key_size> public_key);

// Checks a stored signature; the validator passes the empty text as `signer` when the document has none.
// The checks run in this order; the first that fails gives a `Signature` error with this payload:
//   1. `signer` begins with exactly "ed25519:"        "signer must start with `ed25519:`"
//   2. the rest, white space trimmed, is Base64       "bad signer key: " + the `base64_decode` message
//   3. it decodes to 32 bytes                         "signer key must be 32 bytes"
//   4. they are a compressed curve point              "signature error: Cannot decompress Edwards point"
//   5. `signature`, white space trimmed, is Base64    "bad signature: " + the `base64_decode` message
//   6. it decodes to 64 bytes                         "signature must be 64 bytes"
//   7. it verifies over `content_signature_message(content_sha256)`   "signature does not verify"
// Check 7 is RFC 8032 verification without the cofactor: the scalar half must be below the group order
// and the recomputed point must encode to exactly the first 32 bytes. Keys and signature points of small
// order are not refused for that reason. White space is the Unicode White_Space property.
Result<void> verify_signature(std::string_view content_sha256, std::string_view signature,
                              std::string_view signer);

// True when `encoding` decodes as an Ed25519 point (RFC 8032 section 5.1.3): y, the low 255 bits read
// little-endian, is below p = 2^255 - 19; (y^2 - 1) / (d y^2 + 1) has a square root x modulo p; and the top
// bit, the sign of x, is not set when x is 0. Points of small order decode.
bool ed25519_point_decompresses(std::span<const std::uint8_t, ed25519_public_key_size> encoding);

}  // namespace tolm::format
