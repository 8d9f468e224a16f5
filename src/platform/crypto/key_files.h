// The OpenSSL library context in which the module reads key and certificate files. Old PKCS#12
// files (and old encrypted keys) use RC2, RC4 or DES, which OpenSSL 3 keeps in its legacy
// provider. That provider never enters the host's OpenSSL: a context of the module's own holds
// the default and legacy providers, and only the reads of such files use it.
#pragma once

#include <openssl/types.h>

namespace qerlin::platform {

// The key files' context, for OpenSSL calls that take one. Made on first use and never freed:
// the keys and certificates read in it serve in any context afterwards, and live on in the
// module's holders. Throws CryptoError when it cannot be made.
OSSL_LIB_CTX* KeyFileContext();

// For OpenSSL calls that take no context (the PKCS#12 reader): while it lives, the calling
// thread's calls that name no library context use the key files' context; the thread's own
// default comes back when it goes. Other threads never see it.
class KeyFileReading {
 public:
  KeyFileReading();
  ~KeyFileReading();
  KeyFileReading(const KeyFileReading&) = delete;
  KeyFileReading& operator=(const KeyFileReading&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
};

}  // namespace qerlin::platform
