// The exports that give the library its credentials: the signing certificate (bytes, file,
// index or authorizing data), the gateway's public key, the TLS trust keywords, the list of
// signing certificates, and the texts that describe the certificates and the authorizing data.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QerlinUI.h"
#include "certificates/cert_list.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "submission/credentials.h"
#include "submission/module_state.h"
#include "submission/tls_trust.h"

namespace qerlin {
namespace {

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

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Carries out a TLS trust keyword given as the password of SetCertFile; false when `password`
// is none of them.
bool TrustKeyword(const std::string& file, const std::string& password) {
  if (EqualsIgnoreCase(password, "HTTPSCERT")) {
    AddTrustedCertFile(TrustKind::Storage, file);
  } else if (EqualsIgnoreCase(password, "MFCERT")) {
    AddTrustedCertFile(TrustKind::Gateway, file);
  } else if (EqualsIgnoreCase(password, "HTTPS_USESYSTEMCERT")) {
    SetUseSystemCertificates(TrustKind::Storage);
  } else if (EqualsIgnoreCase(password, "MF_USESYSTEMCERT")) {
    SetUseSystemCertificates(TrustKind::Gateway);
  } else {
    return false;
  }
  return true;
}

// The given bytes as the library's own array; a null pointer or a size of 0 or below gives
// none (which clears the certificate or key).
std::vector<uint8_t> CopyBytes(const uint8_t* data, int32_t size) {
  if (!data || size <= 0) return {};
  return std::vector<uint8_t>(data, data + size);
}

void SetCertWith(const uint8_t* cert, int32_t size, const SecretText& password) {
  std::lock_guard guard(EngineLock());
  TMainCert& holder = MainCert();
  holder.SetCert(CopyBytes(cert, size));
  holder.SetCertPass(password.str());
  holder.AuthData().Clear();
}

void SetCertFileWith(const std::string& file, const SecretText& password) {
  std::lock_guard guard(EngineLock());
  TMainCert& holder = MainCert();
  holder.AuthData().Clear();
  holder.SetCertFileNameOrIndex(file);
  holder.SetCertPass(password.str());
}

void SetPublicKeyWith(const uint8_t* key, int32_t size, const SecretText& password) {
  std::lock_guard guard(EngineLock());
  std::vector<uint8_t> bytes = CopyBytes(key, size);
  TMainPublicKey& holder = MainPublicKey();
  holder.SetKeyBytes(
      bytes.empty() ? nullptr : std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
  holder.SetKeyPass(password.str());
}

void SetPublicKeyFileWith(const std::string& file, const SecretText& password) {
  std::lock_guard guard(EngineLock());
  TMainPublicKey& holder = MainPublicKey();
  holder.SetKeyFileName(file);
  holder.SetKeyPass(password.str());
}

}  // namespace
}  // namespace qerlin

using qerlin::SecretText;
namespace platform = qerlin::platform;

// Every export keeps failures (out of memory) inside: the lock guards release EngineLock and the
// host's call returns normally.

QERLINUI_API void SetCert(const uint8_t* Cert, int32_t Size, const char16_t* CertPass) {
  try {
    const SecretText password(platform::Utf16ToUtf8(CertPass));
    qerlin::SetCertWith(Cert, Size, password);
  } catch (...) {
  }
}

QERLINUI_API void SetCertA(const uint8_t* Cert, int32_t Size, const char* CertPass) {
  try {
    const SecretText password(platform::LocaleToUtf8(CertPass));
    qerlin::SetCertWith(Cert, Size, password);
  } catch (...) {
  }
}

QERLINUI_API void SetCertFile(const char16_t* CertFile, const char16_t* CertPass) {
  try {
    // The name may carry authorizing data ("AUTHDATA:"), so it is wiped like the password.
    const SecretText file(platform::Utf16ToUtf8(CertFile));
    const SecretText password(platform::Utf16ToUtf8(CertPass));
    std::lock_guard guard(qerlin::EngineLock());
    if (CertFile && CertPass && qerlin::TrustKeyword(file.str(), password.str())) return;
    qerlin::SetCertFileWith(file.str(), password);
  } catch (...) {
  }
}

QERLINUI_API void SetCertFileA(const char* CertFile, const char* CertPass) {
  try {
    const SecretText file(platform::LocaleToUtf8(CertFile));
    const SecretText password(platform::LocaleToUtf8(CertPass));
    qerlin::SetCertFileWith(file.str(), password);
  } catch (...) {
  }
}

QERLINUI_API void SetPublicKey(const uint8_t* Key, int32_t Size, const char16_t* KeyPass) {
  try {
    const SecretText password(platform::Utf16ToUtf8(KeyPass));
    qerlin::SetPublicKeyWith(Key, Size, password);
  } catch (...) {
  }
}

QERLINUI_API void SetPublicKeyA(const uint8_t* Key, int32_t Size, const char* KeyPass) {
  try {
    const SecretText password(platform::LocaleToUtf8(KeyPass));
    qerlin::SetPublicKeyWith(Key, Size, password);
  } catch (...) {
  }
}

QERLINUI_API void SetPublicKeyFile(const char16_t* KeyFile, const char16_t* KeyPass) {
  try {
    const SecretText password(platform::Utf16ToUtf8(KeyPass));
    qerlin::SetPublicKeyFileWith(platform::Utf16ToUtf8(KeyFile), password);
  } catch (...) {
  }
}

QERLINUI_API void SetPublicKeyFileA(const char* KeyFile, const char* KeyPass) {
  try {
    const SecretText password(platform::LocaleToUtf8(KeyPass));
    qerlin::SetPublicKeyFileWith(platform::LocaleToUtf8(KeyFile), password);
  } catch (...) {
  }
}

QERLINUI_API int32_t GetCertyficateCount(void) {
  try {
    return qerlin::CertList()->Count();
  } catch (...) {
    return 0;
  }
}

QERLINUI_API int32_t GetCertCurrentIndex(void) {
  try {
    std::lock_guard guard(qerlin::EngineLock());
    const qerlin::TMainCert& holder = qerlin::MainCert();
    if (!holder.CheckCertIndex()) return -1;
    return qerlin::DecimalInteger(holder.CertFileNameOrIndex()).value_or(-1);
  } catch (...) {
    return -1;
  }
}

QERLINUI_API QBool GetCertyficate(int32_t Index, const char16_t** Text) {
  if (Text) *Text = nullptr;
  try {
    const char16_t* text = nullptr;
    if (Index < 0) {
      std::lock_guard guard(qerlin::EngineLock());
      text = qerlin::MainCert().AuthDataCommaText();
    } else {
      text = qerlin::CertyficateDescription(Index);
    }
    if (!text) return 0;
    if (Text) *Text = text;
    return 1;
  } catch (...) {
    return 0;
  }
}
