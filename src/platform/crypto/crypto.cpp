/*
 * Thin wrappers over OpenSSL's EVP, RAND and cleanse calls. Each failure becomes a CryptoError
 * carrying the drained OpenSSL error queue. Inputs larger than an int are processed in bounded
 * slices.
 */
#include "platform/crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

namespace qerlin::platform {

CryptoError::CryptoError(const std::string& what) : std::runtime_error(what) {}

// Drains the whole queue, so a later failure does not report errors left over from this one.
std::string TakeOpenSslErrors(const std::string& fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? fallback : text;
}

std::string Base64Encode(ByteView data) {
  // Sized for padded output: 4 characters per started group of 3 bytes. For example, 10 bytes give
  // 16 characters.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  if (data.empty()) return out;
  // EVP_EncodeBlock takes an int length; encode in slices that keep a multiple of 3.
  constexpr size_t kSlice = size_t{3} << 28;
  size_t written = 0;
  for (size_t offset = 0; offset < data.size(); offset += kSlice) {
    size_t n = std::min(kSlice, data.size() - offset);
    written += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                               data.data() + offset, static_cast<int>(n));
  }
  out.resize(written);
  return out;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  }
  // Lengths that are not a multiple of 4 are rejected before any decoding, counted after
  // whitespace is removed.
  if (clean.size() % 4 != 0) return std::nullopt;
  // Padding: at most two '=', only at the very end.
  const size_t padStart = clean.find('=');
  if (padStart != std::string::npos &&
      (padStart + 2 < clean.size() || clean.find_first_not_of('=', padStart) != std::string::npos))
    return std::nullopt;
  // Using min covers padStart == npos, which means there is no padding and every character is
  // checked.
  for (size_t i = 0; i < std::min(padStart, clean.size()); ++i) {
    char c = clean[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::nullopt;
  }
  Bytes out(clean.size() / 4 * 3);
  if (clean.empty()) return out;
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  // EVP_DecodeBlock counts each padding character as a decoded zero byte, so they are taken off
  // below. For example, 8 characters ending in "==" decode to 6 bytes, and 4 are kept.
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (clean.ends_with("==")) pad = 2;
  else if (clean.ends_with("=")) pad = 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A null context and a failed init both throw; the handle frees the context either way.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw CryptoError(TakeOpenSslErrors("SHA-256 unavailable"));
}

void Sha256::update(ByteView data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1)
    throw CryptoError(TakeOpenSslErrors("SHA-256 update failed"));
}

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  // The digest must be exactly 32 bytes, or the call counts as failed.
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size())
    throw CryptoError(TakeOpenSslErrors("SHA-256 final failed"));
  return digest;
}

std::array<uint8_t, 32> Sha256Of(ByteView data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

std::array<uint8_t, 16> Md5Of(ByteView data) {
  std::array<uint8_t, 16> digest{};
  unsigned int length = 0;
  // MD5 in a single EVP_Digest call, with no context to manage.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1)
    throw CryptoError(TakeOpenSslErrors("MD5 failed"));
  return digest;
}

Bytes Aes256CbcEncrypt(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv,
                       ByteView plain) {
  EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
    throw CryptoError(TakeOpenSslErrors("AES-256-CBC unavailable"));
  // PKCS#7 adds 1 to 16 bytes. 10,000,000 bytes is a whole number of 16-byte blocks, so it gets a
  // full padding block: 10,000,016.
  Bytes out(plain.size() + 16);
  size_t written = 0;
  // 1,073,741,824 bytes per update fits in an int. CBC carries the chaining state across updates,
  // so the slices join into one ciphertext.
  constexpr size_t kChunk = 1u << 30;  // EVP takes int lengths
  for (size_t offset = 0; offset < plain.size(); offset += kChunk) {
    int n = 0;
    int chunk = static_cast<int>(std::min(kChunk, plain.size() - offset));
    if (EVP_EncryptUpdate(ctx.get(), out.data() + written, &n, plain.data() + offset, chunk) != 1)
      throw CryptoError(TakeOpenSslErrors("AES-256-CBC failed"));
    written += static_cast<size_t>(n);
  }
  int n = 0;
  // Writes the last block with its padding after the bytes already written.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &n) != 1)
    throw CryptoError(TakeOpenSslErrors("AES-256-CBC failed"));
  out.resize(written + static_cast<size_t>(n));
  return out;
}

void RandomBytes(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    throw CryptoError(TakeOpenSslErrors("no random bytes"));
}

std::string RandomHex(size_t bytes) {
  std::vector<uint8_t> random(bytes);
  // Two lower-case hex digits per byte, high nibble first: 16 bytes give 32 characters.
  RandomBytes(random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (uint8_t b : random) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// OPENSSL_cleanse is not removed by the optimiser the way a plain memset before freeing can be.
void WipeBytes(std::span<uint8_t> buffer) { OPENSSL_cleanse(buffer.data(), buffer.size()); }

}  // namespace qerlin::platform
