#pragma once
// OpenSSL handles owned by unique_ptr, and the one way this library treats an OpenSSL failure.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <new>

namespace tolm::format::detail {

struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct EvpPkeyFree {
  // Frees the key; OpenSSL overwrites a private key's bytes before releasing them.
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

// The digest, key and big-number calls used here fail only when memory runs out (the algorithms are
// built into OpenSSL's default provider and every input has been checked), so a failure is reported the
// way the library reports exhaustion everywhere else.
inline void openssl_require(bool ok) {
  if (!ok) throw std::bad_alloc();
}

}  // namespace tolm::format::detail
