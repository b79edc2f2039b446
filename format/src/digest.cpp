/*
 * Computes SHA-256 digests through OpenSSL and writes bytes as lowercase hex. A Sha256 starts
 * ready for use, takes bytes in any number of updates and is ready again after finish; the free
 * functions wrap one such round.
 */
#include "tolm/format/digest.h"

#include "openssl_handles.h"

namespace tolm::format {

// The high half of each byte comes first: 0x4F gives "4f".
std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

struct Sha256::Impl {
  detail::EvpMdCtxPtr ctx;

  void start() { detail::openssl_require(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx.reset(EVP_MD_CTX_new());
  detail::openssl_require(impl_->ctx != nullptr);
  impl_->start();
}

// Defaulted here, where Impl is complete, as its unique_ptr requires. A moved-from object has no
// Impl and may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, which is thus never passed on.
  if (bytes.empty()) return;
  detail::openssl_require(EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size()) == 1);
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  detail::openssl_require(EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &length) == 1 &&
                          length == digest.size());
  // Restarts the context so that the next update begins a new message.
  impl_->start();
  return digest;
}

std::string Sha256::finish_hex() { return hex_lower(finish()); }

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

}  // namespace tolm::format
