/*
 * Overwrites a secret string's bytes with OPENSSL_cleanse, then empties it.
 */
#include "platform/text.h"

#include <openssl/crypto.h>

namespace qerlin::platform {

void SecureWipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace qerlin::platform
