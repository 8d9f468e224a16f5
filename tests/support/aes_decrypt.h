// AES-256-CBC decryption for the tests and the gateway emulator: the library only encrypts, so
// the reverse lives beside the code that checks what it sent.
#pragma once

#include <span>

#include "platform/crypto/crypto.h"

namespace qerlin::test {

// One complete AES-256-CBC decryption with PKCS#7 padding; throws platform::CryptoError on bad
// padding.
platform::Bytes Aes256CbcDecrypt(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv,
                                 platform::ByteView cipher);

}  // namespace qerlin::test
