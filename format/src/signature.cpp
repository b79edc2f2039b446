/*
 * Computes the hash of a document's content, signs it with Ed25519 and checks such signatures. The
 * dump is written as canonical JSON without its seal keys and hashed; the hash, behind a fixed
 * domain prefix, is the message that is signed. Signing and verifying build that message with the
 * same function, so a change to it or to the canonical form invalidates existing signatures.
 */
#include "tolm/format/signature.h"

#include <openssl/err.h>

#include "openssl_handles.h"
#include "tolm/format/base64.h"
#include "tolm/format/canon.h"
#include "tolm/format/digest.h"
#include "tolm/format/text.h"

namespace tolm::format {
namespace {

constexpr std::string_view signer_prefix = "ed25519:";

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unexpected<FormatError> signature_error(std::string message) {
  return fail(FormatErrorKind::Signature, std::move(message));
}

// Cofactorless RFC 8032 verification through OpenSSL, which neither refuses small-order points nor checks
// the key beyond decoding it.
bool ed25519_verifies(const std::vector<std::uint8_t>& public_key, const std::vector<std::uint8_t>& signature,
                      std::string_view message) {
  const detail::EvpPkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  detail::openssl_require(key != nullptr);
  const detail::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  detail::openssl_require(ctx != nullptr);
  // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL refuses a
  // separate digest for it.
  detail::openssl_require(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1);
  const std::span<const std::uint8_t> bytes = bytes_of(message);
  // Only 1 means verified; OpenSSL returns 0 or a negative number otherwise, and a plain truth
  // test would take a negative one for success.
  const bool verified =
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), bytes.data(), bytes.size()) == 1;
  // A refusal may leave entries on the thread's OpenSSL error queue, where a later TLS call on this
  // thread would take them for its own failure.
  if (!verified) ERR_clear_error();
  return verified;
}

}  // namespace

// The dump is taken by value, so erasing keys leaves the caller's own intact. Dumps that differ
// only in the seal keys hash alike, which lets a seal be added without changing the hash. A dump
// that is no object, or has no meta object, is hashed as it is.
std::string compute_content_sha256(Json dump) {
  if (dump.is_object()) {
    const auto meta = dump.find("meta");
    if (meta != dump.end() && meta->is_object()) {
      for (const std::string_view key : content_seal_meta_keys) meta->erase(std::string(key));
    }
  }
  std::string text;
  write_canonical_json(dump, text);
  return sha256_hex(text);
}

std::string content_signature_message(std::string_view content_sha256) {
  std::string message;
  message.reserve(content_signature_domain.size() + content_sha256.size());
  message.append(content_signature_domain);
  message.append(content_sha256);
  return message;
}

// The message is a temporary that lives until the end of the full expression, so the span over it
// is still valid while the key signs.
std::string sign_content(const SigningKey& key, std::string_view content_sha256) {
  return base64_encode(key.sign(bytes_of(content_signature_message(content_sha256))));
}

std::string signer_text(std::span<const std::uint8_t, ed25519_public_key_size> public_key) {
  return std::string(signer_prefix) + base64_encode(public_key);
}

// Success means that the key named in `signer` signed this hash. The hash is taken as given, so
// comparing it with the document's content is the caller's task, as is deciding whether the key is
// an expected one.
Result<void> verify_signature(std::string_view content_sha256, std::string_view signature,
                              std::string_view signer) {
  if (!signer.starts_with(signer_prefix)) return signature_error("signer must start with `ed25519:`");
  const auto key = base64_decode(trim_white_space(signer.substr(signer_prefix.size())));
  if (!key) return signature_error("bad signer key: " + key.error());
  // This must come before the fixed-size span below, whose construction from any other length is
  // undefined behaviour.
  if (key->size() != ed25519_public_key_size) return signature_error("signer key must be 32 bytes");
  if (!ed25519_point_decompresses(
          std::span<const std::uint8_t, ed25519_public_key_size>(key->data(), key->size()))) {
    return signature_error("signature error: Cannot decompress Edwards point");
  }
  const auto bytes = base64_decode(trim_white_space(signature));
  if (!bytes) return signature_error("bad signature: " + bytes.error());
  if (bytes->size() != ed25519_signature_size) return signature_error("signature must be 64 bytes");
  if (!ed25519_verifies(*key, *bytes, content_signature_message(content_sha256))) {
    return signature_error("signature does not verify");
  }
  return {};
}

}  // namespace tolm::format
