// The OpenSSL library context in which the module reads key and certificate files. Old PKCS#12
// files (and old encrypted keys) use RC2, RC4 or DES, which OpenSSL 3 keeps in its legacy
// provider. That provider never enters the host's OpenSSL: a context of the module's own holds
// the default and legacy providers, and only the reads of such files use it.
#pragma once

#include <openssl/types.h>

namespace qerlin::platform {

// While it lives, OpenSSL calls of the calling thread that name no library context (OpenSSL's
// PKCS#12 reader takes none) use the key files' context; the thread's own default comes back
// when it goes. Keys and certificates read meanwhile serve in any context afterwards: the key
// files' context is made once and never freed. Throws CryptoError when it cannot be made.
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
