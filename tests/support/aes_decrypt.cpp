/*
 * Decrypts AES-256-CBC in one update call and strips the PKCS#7 padding in the final call, turning
 * any OpenSSL failure into platform::CryptoError.
 */
#include "support/aes_decrypt.h"

#include <limits>

namespace qerlin::test {

platform::Bytes Aes256CbcDecrypt(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv,
                                 platform::ByteView cipher) {
  platform::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
    throw platform::CryptoError(platform::TakeOpenSslErrors("AES-256-CBC unavailable"));
  // One call: the library's encrypted parts are far below EVP's int length limit.
  if (cipher.size() > static_cast<size_t>(std::numeric_limits<int>::max() - 16))
    throw platform::CryptoError("AES-256-CBC input too long");
  // Sized 16 bytes over the input to leave room for a whole block; for 32 bytes of cipher holding
  // 20 of text, update gives 16, final gives 4, and the buffer shrinks to 20.
  platform::Bytes out(cipher.size() + 16);
  int written = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, cipher.data(),
                        static_cast<int>(cipher.size())) != 1)
    throw platform::CryptoError(platform::TakeOpenSslErrors("AES-256-CBC failed"));
  int n = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &n) != 1)
    throw platform::CryptoError(platform::TakeOpenSslErrors("bad AES padding"));
  out.resize(static_cast<size_t>(written + n));
  return out;
}

}  // namespace qerlin::test
