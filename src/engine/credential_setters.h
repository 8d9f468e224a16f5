// The bodies of the credential exports: the signing certificate (bytes, file, index or
// authorizing data), the gateway's public key, the TLS trust keywords, and the texts that
// describe the certificates and the authorizing data, and the index of the chosen certificate. Each
// takes EngineLock for its work.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text/text.h"

namespace qerlin {

// A password, wiped when it goes.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { platform::SecureWipe(text_); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// SetCert: the certificate as bytes (copied; null or a size of 0 or below clears it) and its
// password; clears the authorizing data.
void SetCertWith(const uint8_t* cert, int32_t size, const SecretText& password);
// SetCertFileA: the certificate file name or index (or "AUTHDATA:" and comma text) and its
// password; clears the authorizing data first. Knows no trust keywords.
void SetCertFileWith(const std::string& file, const SecretText& password);
// SetCertFile: with both texts given and a trust keyword as the password, carries out the
// keyword and nothing else; otherwise as SetCertFileWith.
void SetCertFileOrTrustKeyword(const SecretText& file, const SecretText& password, bool bothGiven);
// SetPublicKey: the production key as bytes (copied; none drops it) and its password.
void SetPublicKeyWith(const uint8_t* key, int32_t size, const SecretText& password);
// SetPublicKeyFile: the key file for both modes and its password.
void SetPublicKeyFileWith(const std::string& file, const SecretText& password);
// GetCertyficate: index -1 (any negative) the authorizing data's comma text, else the
// description of the certificate list's entry; null when there is none.
const char16_t* CertyficateText(int32_t index);
// GetCertCurrentIndex: the index of the chosen certificate of the list; -1 when the holder keeps
// no valid index.
int32_t CertCurrentIndex();

}  // namespace qerlin
