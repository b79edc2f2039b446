// Ed25519 keys and the point check, over OpenSSL.

#include <openssl/crypto.h>

#include <algorithm>

#include "openssl_handles.h"
#include "tolm/format/signature.h"

namespace tolm::format {

struct SigningKey::Material {
  std::array<std::uint8_t, ed25519_seed_size> seed;
  Ed25519PublicKey public_key;
};

void SigningKey::MaterialWipe::operator()(Material* material) const {
  OPENSSL_cleanse(material, sizeof(Material));
  delete material;
}

namespace {

detail::EvpPkeyPtr private_key_of(std::span<const std::uint8_t, ed25519_seed_size> seed) {
  detail::EvpPkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  detail::openssl_require(key != nullptr);
  return key;
}

}  // namespace

SigningKey::SigningKey(std::unique_ptr<Material, MaterialWipe> material) : material_(std::move(material)) {}
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

SigningKey SigningKey::from_seed(std::span<const std::uint8_t, ed25519_seed_size> seed) {
  std::unique_ptr<Material, MaterialWipe> material(new Material{});
  std::ranges::copy(seed, material->seed.begin());
  const detail::EvpPkeyPtr key = private_key_of(material->seed);
  std::size_t length = material->public_key.size();
  detail::openssl_require(EVP_PKEY_get_raw_public_key(key.get(), material->public_key.data(), &length) == 1 &&
                          length == material->public_key.size());
  return SigningKey(std::move(material));
}

const Ed25519PublicKey& SigningKey::public_key() const { return material_->public_key; }

Ed25519Signature SigningKey::sign(std::span<const std::uint8_t> message) const {
  // OpenSSL's copy of the secret lives only for this call; freeing the key wipes it.
  const detail::EvpPkeyPtr key = private_key_of(material_->seed);
  const detail::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  detail::openssl_require(ctx != nullptr);
  detail::openssl_require(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1);
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  detail::openssl_require(
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) == 1 &&
      length == signature.size());
  return signature;
}

bool ed25519_point_decompresses(std::span<const std::uint8_t, ed25519_public_key_size> encoding) {
  // OpenSSL's Ed25519 reports every bad key as one failed verification, so the point is decoded here.
  // Keys are public: plain (variable-time) big-number arithmetic serves.
  const detail::BnCtxPtr ctx(BN_CTX_new());
  detail::openssl_require(ctx != nullptr);
  BN_CTX_start(ctx.get());
  struct End {
    BN_CTX* ctx;
    ~End() { BN_CTX_end(ctx); }
  } end{ctx.get()};
  const auto get = [&ctx] { return BN_CTX_get(ctx.get()); };
  BIGNUM* p = get();
  BIGNUM* word = get();
  BIGNUM* inverse = get();
  BIGNUM* d = get();
  BIGNUM* y = get();
  BIGNUM* yy = get();
  BIGNUM* u = get();
  BIGNUM* v = get();
  BIGNUM* x2 = get();
  BIGNUM* e = get();
  BIGNUM* root_test = get();
  detail::openssl_require(root_test != nullptr);  // once one BN_CTX_get fails, every later one does
  const BIGNUM* one = BN_value_one();
  BN_CTX* bn = ctx.get();

  // p = 2^255 - 19; d = -121665 / 121666 mod p. (No result below shares storage with an operand.)
  detail::openssl_require(BN_set_bit(p, 255) == 1 && BN_sub_word(p, 19) == 1);
  detail::openssl_require(BN_set_word(word, 121666) == 1 && BN_mod_inverse(inverse, word, p, bn) != nullptr &&
                          BN_set_word(word, 121665) == 1 && BN_mod_mul(u, inverse, word, p, bn) == 1 &&
                          BN_sub(d, p, u) == 1);

  // y is little-endian with the sign of x in the top bit.
  std::array<std::uint8_t, ed25519_public_key_size> little = {};
  std::ranges::copy(encoding, little.begin());
  const bool x_negative = (little[31] & 0x80) != 0;
  little[31] &= 0x7F;
  detail::openssl_require(BN_lebin2bn(little.data(), static_cast<int>(little.size()), y) != nullptr);
  if (BN_cmp(y, p) >= 0) return false;

  // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator is never 0 since -1/d is no square modulo p.
  detail::openssl_require(BN_mod_sqr(yy, y, p, bn) == 1 && BN_mod_sub(u, yy, one, p, bn) == 1 &&
                          BN_mod_mul(word, d, yy, p, bn) == 1 && BN_mod_add(v, word, one, p, bn) == 1 &&
                          BN_mod_inverse(inverse, v, p, bn) != nullptr &&
                          BN_mod_mul(x2, u, inverse, p, bn) == 1);
  if (BN_is_zero(x2)) return !x_negative;

  // Euler's criterion: x^2 has a root exactly when (x^2)^((p-1)/2) is 1; (p-1)/2 is p >> 1 as p is odd.
  detail::openssl_require(BN_rshift1(e, p) == 1 && BN_mod_exp(root_test, x2, e, p, bn) == 1);
  return BN_is_one(root_test) == 1;
}

}  // namespace tolm::format
