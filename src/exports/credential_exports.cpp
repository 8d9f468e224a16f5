// The exports that give the library its credentials: the signing certificate (bytes, file,
// index or authorizing data), the gateway's public key, the TLS trust keywords, and the texts
// that describe the certificates and the authorizing data, and the list of signing certificates.
#include "QerlinUI.h"
#include "certificates/cert_list.h"
#include "engine/credential_setters.h"
#include "exports/boundary.h"
#include "platform/text/text.h"

using qerlin::SecretText;
using qerlin::exports::Boundary;
namespace platform = qerlin::platform;

extern "C" {

QERLINUI_API void SetCert(const uint8_t* Cert, int32_t Size, const char16_t* CertPass) {
  Boundary([&] { qerlin::SetCertWith(Cert, Size, SecretText(platform::Utf16ToUtf8(CertPass))); });
}

QERLINUI_API void SetCertA(const uint8_t* Cert, int32_t Size, const char* CertPass) {
  Boundary([&] { qerlin::SetCertWith(Cert, Size, SecretText(platform::LocaleToUtf8(CertPass))); });
}

QERLINUI_API void SetCertFile(const char16_t* CertFile, const char16_t* CertPass) {
  Boundary([&] {
    // The name may carry authorizing data ("AUTHDATA:"), so it is wiped like the password.
    const SecretText file(platform::Utf16ToUtf8(CertFile));
    const SecretText password(platform::Utf16ToUtf8(CertPass));
    qerlin::SetCertFileOrTrustKeyword(file, password, CertFile != nullptr && CertPass != nullptr);
  });
}

QERLINUI_API void SetCertFileA(const char* CertFile, const char* CertPass) {
  Boundary([&] {
    const SecretText file(platform::LocaleToUtf8(CertFile));
    const SecretText password(platform::LocaleToUtf8(CertPass));
    qerlin::SetCertFileWith(file.str(), password);
  });
}

QERLINUI_API void SetPublicKey(const uint8_t* Key, int32_t Size, const char16_t* KeyPass) {
  Boundary(
      [&] { qerlin::SetPublicKeyWith(Key, Size, SecretText(platform::Utf16ToUtf8(KeyPass))); });
}

QERLINUI_API void SetPublicKeyA(const uint8_t* Key, int32_t Size, const char* KeyPass) {
  Boundary(
      [&] { qerlin::SetPublicKeyWith(Key, Size, SecretText(platform::LocaleToUtf8(KeyPass))); });
}

QERLINUI_API void SetPublicKeyFile(const char16_t* KeyFile, const char16_t* KeyPass) {
  Boundary([&] {
    const SecretText password(platform::Utf16ToUtf8(KeyPass));
    qerlin::SetPublicKeyFileWith(platform::Utf16ToUtf8(KeyFile), password);
  });
}

QERLINUI_API void SetPublicKeyFileA(const char* KeyFile, const char* KeyPass) {
  Boundary([&] {
    const SecretText password(platform::LocaleToUtf8(KeyPass));
    qerlin::SetPublicKeyFileWith(platform::LocaleToUtf8(KeyFile), password);
  });
}

QERLINUI_API int32_t GetCertyficateCount(void) {
  return Boundary(int32_t{0}, [] { return qerlin::CertList()->Count(); });
}

QERLINUI_API int32_t GetCertCurrentIndex(void) {
  return Boundary(int32_t{-1}, [] { return qerlin::CertCurrentIndex(); });
}

QERLINUI_API QBool GetCertyficate(int32_t Index, const char16_t** Text) {
  if (Text) *Text = nullptr;
  return Boundary(QBool{0}, [&] {
    const char16_t* text = qerlin::CertyficateText(Index);
    if (!text) return QBool{0};
    if (Text) *Text = text;
    return QBool{1};
  });
}

}  // extern "C"
