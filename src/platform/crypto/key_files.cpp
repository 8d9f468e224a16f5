#include "platform/crypto/key_files.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "platform/crypto/crypto.h"

namespace qerlin::platform {

namespace {

OSSL_LIB_CTX* MakeKeyFileContext() {
  OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
  if (context == nullptr) throw CryptoError(TakeOpenSslErrors("no OpenSSL library context"));
  // A context that loads a provider explicitly gets the default one only when it loads it too.
  if (OSSL_PROVIDER_load(context, "default") == nullptr) {
    OSSL_LIB_CTX_free(context);
    throw CryptoError(TakeOpenSslErrors("OpenSSL default provider unavailable"));
  }
  // Without it an old file fails as its cipher unsupported, as in OpenSSL's own tools.
  if (OSSL_PROVIDER_load(context, "legacy") == nullptr) ERR_clear_error();
  return context;
}

}  // namespace

OSSL_LIB_CTX* KeyFileContext() {
  static OSSL_LIB_CTX* const context = MakeKeyFileContext();
  return context;
}

KeyFileReading::KeyFileReading() : previous_(OSSL_LIB_CTX_set0_default(KeyFileContext())) {
  if (previous_ == nullptr) throw CryptoError(TakeOpenSslErrors("OpenSSL library context"));
}

KeyFileReading::~KeyFileReading() { OSSL_LIB_CTX_set0_default(previous_); }

}  // namespace qerlin::platform
