// Owners for OpenSSL handles and the few one-call primitives the engine needs: Base64, SHA-256,
// MD5, AES-256-CBC with PKCS#7 padding and random bytes.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"

namespace qerlin::platform {

using EvpPkeyPtr = Handle<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpCipherCtxPtr = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EvpMdCtxPtr = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Ptr = Handle<X509, X509_free>;
using X509StorePtr = Handle<X509_STORE, X509_STORE_free>;
using BioPtr = Handle<BIO, BIO_free_all>;
using Pkcs12Ptr = Handle<PKCS12, PKCS12_free>;

struct X509StackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// A failure of an OpenSSL call, with the library's own error text.
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& what);
};

// The queued OpenSSL errors as one text (and clears the queue); `fallback` when none.
std::string TakeOpenSslErrors(const std::string& fallback);

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Base64 without line breaks.
std::string Base64Encode(ByteView data);
// nullopt for text that is not Base64 (whitespace is ignored).
std::optional<Bytes> Base64Decode(std::string_view text);

class Sha256 {
 public:
  Sha256();
  void update(ByteView data);
  std::array<uint8_t, 32> finish();

 private:
  EvpMdCtxPtr ctx_;
};

std::array<uint8_t, 32> Sha256Of(ByteView data);
std::array<uint8_t, 16> Md5Of(ByteView data);

// One complete AES-256-CBC encryption with PKCS#7 padding.
Bytes Aes256CbcEncrypt(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv,
                       ByteView plain);

// Cryptographically strong random bytes (RAND_bytes); throws CryptoError on failure.
void RandomBytes(std::span<uint8_t> out);

// `bytes` random bytes as lower-case hexadecimal text (identifiers).
std::string RandomHex(size_t bytes);

// Overwrites key material before it is freed.
void WipeBytes(std::span<uint8_t> buffer);

}  // namespace qerlin::platform
