// Turning key material given as bytes into what a submission needs: the session key wrapped
// under the gateway's public key (CryptAESKey) and the signing certificate with its private key
// (LoadSigningCertificate).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "certificates/key_data.h"
#include "platform/crypto/crypto.h"

namespace qerlin {

// Result codes of the certificate loaders, carried in decimal by the error messages (hence the
// fixed 32-bit type).
enum CertLoadResult : int32_t {
  kCertLoadOk = 0,
  kCertLoadCorruptData = 20481,           // the format was recognised but its content is damaged
  kCertLoadWrongPassword = 20488,         // the password does not open the PKCS#12 file or PEM key
  kCertLoadUnrecognisedFormat = 20489,    // no certificate format recognised in the bytes
  kCertLoadNoCertificate = 20490,         // the container holds no certificate
  kCertLoadUnsupportedAlgorithm = 20491,  // encrypted with an algorithm this build cannot use
};

// A certificate read from bytes (DER, PEM, PKCS#12 or a PKCS#7 certificate bundle), with its
// private key when the bytes carry one, and any further certificates.
struct LoadedCertificate {
  platform::X509Ptr certificate;
  platform::EvpPkeyPtr privateKey;
  platform::X509StackPtr chain;
};

enum class CertFormat { Unknown, Der, Pem, Pfx, Spc };

// The format of the bytes, recognised from their content.
CertFormat DetectCertFormat(platform::ByteView bytes);
// Loads a certificate of `format`; the password opens PKCS#12 files and encrypted PEM keys.
CertLoadResult LoadCertificate(platform::ByteView bytes, CertFormat format,
                               const std::string& password, LoadedCertificate& out);

// Loads the signing certificate. True with `keyData` set for a certificate with a matching
// private key; True with `keyData` null for bytes in no known format; False with `message` for a
// certificate that cannot be loaded, has no private key, or whose key does not belong to it.
// `userReason`, when given, is then set to the same reason in Polish (for a user who cannot read
// the code), e.g. "nieprawidłowe hasło certyfikatu".
bool LoadSigningCertificate(platform::ByteView bytes, const std::string& password,
                            IElXMLKeyInfoX509Data& keyData, std::string& message,
                            std::string* userReason = nullptr);

// Wraps the session key under the gateway's public key (an RSA key or a certificate, in PEM or
// DER; `password` opens an encrypted key or PKCS#12 file) with RSA PKCS#1 v1.5. True with
// `wrappedKey` set to its Base64; false with `message` saying why.
bool CryptAESKey(const IPublicKeyValue& publicKey, const std::string& password,
                 std::span<const uint8_t, 32> sessionKey, std::string& message,
                 std::string& wrappedKey);

}  // namespace qerlin
