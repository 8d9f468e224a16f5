/*
 * Each export takes EngineLock and then writes one holder: the signing certificate's bytes, file
 * or index with its password, or the gateway public key's bytes or file with its password. Bytes
 * from the host are always copied first. SetCertFileOrTrustKeyword can instead turn the pair into
 * a TLS trust setting. The two readers return the chosen index or a description.
 */
#include "engine/credential_setters.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/credentials.h"
#include "credentials/engine_lock.h"
#include "gateway/tls_trust.h"
#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

namespace qerlin {
namespace {
using platform::EqualsIgnoreAsciiCase;

// Carries out a TLS trust keyword given as the password of SetCertFile; false when `password`
// is none of them.
bool TrustKeyword(const std::string& file, const std::string& password) {
  // Compared ignoring ASCII case, so "mfcert" matches too; the file is used only by the two
  // keywords that add a trusted file.
  if (EqualsIgnoreAsciiCase(password, "HTTPSCERT")) {
    AddTrustedCertFile(TrustKind::Storage, file);
  } else if (EqualsIgnoreAsciiCase(password, "MFCERT")) {
    AddTrustedCertFile(TrustKind::Gateway, file);
  } else if (EqualsIgnoreAsciiCase(password, "HTTPS_USESYSTEMCERT")) {
    SetUseSystemCertificates(TrustKind::Storage);
  } else if (EqualsIgnoreAsciiCase(password, "MF_USESYSTEMCERT")) {
    SetUseSystemCertificates(TrustKind::Gateway);
  } else {
    return false;
  }
  return true;
}

// The given bytes as the library's own array; a null pointer or a size of 0 or below gives
// none (which clears the certificate or key).
std::vector<uint8_t> CopyBytes(const uint8_t* data, int32_t size) {
  // Checked before the pointer arithmetic, so a negative size never forms a range.
  if (!data || size <= 0) return {};
  return std::vector<uint8_t>(data, data + size);
}

}  // namespace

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
  // No bytes become a null holder value rather than an empty array, which drops the key.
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

void SetCertFileOrTrustKeyword(const SecretText& file, const SecretText& password, bool bothGiven) {
  std::lock_guard guard(EngineLock());
  // SetCertFileWith takes EngineLock again while this guard holds it, so this relies on the lock
  // being re-entrant. Without both texts, a keyword password is stored as a certificate password.
  if (bothGiven && TrustKeyword(file.str(), password.str())) return;
  SetCertFileWith(file.str(), password);
}

const char16_t* CertyficateText(int32_t index) {
  // A list entry's description is read without EngineLock; only the authorizing data needs it.
  if (index >= 0) return CertyficateDescription(index);
  std::lock_guard guard(EngineLock());
  return MainCert().AuthDataCommaText();
}

int32_t CertCurrentIndex() {
  std::lock_guard guard(EngineLock());
  const TMainCert& holder = MainCert();
  if (!holder.CheckCertIndex()) return -1;
  // A file name in place of an index, such as "cert.pfx", parses to nothing and gives -1.
  return DecimalInteger(holder.CertFileNameOrIndex()).value_or(-1);
}

}  // namespace qerlin
