#include "credentials/credentials.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "certificates/cert_list.h"
#include "credentials/engine_lock.h"
#include "credentials/key_loading.h"
#include "credentials/last_error.h"
#include "platform/crypto/crypto.h"
#include "platform/data/resources.h"
#include "platform/files/paths.h"
#include "platform/files/regular_file.h"
#include "platform/immortal.h"
#include "platform/libraries/library_init.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

constexpr std::string_view kAuthDataPrefix = "AUTHDATA:";

// What the loader says of a key that the password does not open.
std::string WrongPasswordMessage() {
  return "Failed to load certificate. Error code: " + std::to_string(kCertLoadWrongPassword);
}

// Key data of a certificate chosen in the window whose key the password does not open: the
// reason says where the password goes, as the window has no field for it.
IElXMLKeyInfoX509Data WithPasswordHint(IElXMLKeyInfoX509Data keyData) {
  if (keyData->keyProblem() != WrongPasswordMessage()) return keyData;
  X509_up_ref(keyData->certificate());
  return std::make_shared<const X509KeyData>(
      platform::X509Ptr(keyData->certificate()), nullptr, nullptr,
      "Klucza prywatnego wybranego certyfikatu nie można otworzyć: wymaga hasła, które należy "
      "podać przez SetCertFile(\"\", hasło) przed wyborem certyfikatu (kod błędu " +
          std::to_string(kCertLoadWrongPassword) + ").");
}

void WipeText(std::u16string& text) {
  OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

void ReplaceSecret(std::string& field, const std::string& value) {
  if (&field == &value) return;
  platform::SecureWipe(field);
  field = value;
}

}  // namespace

std::optional<int32_t> DecimalInteger(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end || (begin != text.data() && *begin == '-')) return std::nullopt;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

namespace {

bool ExistingFile(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path path(name);
  return std::filesystem::exists(path, ec) && !platform::IsDirectory(name);
}

// Descriptions of the list's certificates, made on the first request for an index and kept
// (pointer-stable) until the holders are freed.
std::map<int32_t, platform::HostText>& CertBufferList() {
  static platform::Immortal<std::map<int32_t, platform::HostText>> list;
  return *list;
}

// The descriptions of lists made before the current one: the host may still hold them.
std::vector<std::map<int32_t, platform::HostText>>& RetiredCertBuffers() {
  static platform::Immortal<std::vector<std::map<int32_t, platform::HostText>>> retired;
  return *retired;
}

}  // namespace

// ---- TMainCert ------------------------------------------------------------------------------

TMainCert::~TMainCert() { Clear(); }

void TMainCert::ReleaseKeyData() {
  FX509KeyData.reset();
  FChosenCertificate.reset();
  FUnusableReason.clear();
}

void TMainCert::WipeCert() {
  platform::WipeBytes(FCert);
  FCert.clear();
}

void TMainCert::SetCertFileNameOrIndex(const std::string& value) {
  if (!value.empty() && value == FCertFileNameOrIndex) return;
  ReleaseKeyData();
  WipeCert();
  if (!value.starts_with(kAuthDataPrefix)) {
    ReplaceSecret(FCertFileNameOrIndex, value);
    return;
  }
  std::string comma = value.substr(kAuthDataPrefix.size());
  FAuthData.SetAsComma(comma);
  platform::SecureWipe(comma);
  platform::SecureWipe(FCertPass);
  if (const std::optional<std::string> refusal = AuthDataRefusal(FAuthData)) {
    FAuthData.Clear();
    platform::SecureWipe(FCertFileNameOrIndex);
    JPKSetLastError(-1, *refusal);
    return;
  }
  ReplaceSecret(FCertFileNameOrIndex, "-1");
}

void TMainCert::SetCert(std::vector<uint8_t> bytes) {
  platform::SecureWipe(FCertFileNameOrIndex);
  ReleaseKeyData();
  WipeCert();
  FCert = std::move(bytes);
}

void TMainCert::SetCertPass(const std::string& password) { ReplaceSecret(FCertPass, password); }

void TMainCert::ChooseStoreCertificate(StoreCertificateRef certificate, int32_t index) {
  ReleaseKeyData();
  WipeCert();
  ReplaceSecret(FCertFileNameOrIndex, std::to_string(index));
  FChosenCertificate = std::move(certificate);
}

bool TMainCert::CheckCertIndex() const {
  const std::optional<int32_t> index = DecimalInteger(FCertFileNameOrIndex);
  if (!index) return false;
  return CertList()->Certificate(*index) != nullptr;
}

IElXMLKeyInfoX509Data TMainCert::GetX509KeyData(const IElXMLKeyInfoX509Data& cert) {
  // The quick path takes the lock too: a write on another thread cannot release the cached key
  // data between the test and the copy.
  std::lock_guard guard(EngineLock());
  if (FX509KeyData) {
    if (!cert || cert == FX509KeyData) return FX509KeyData;
    if (X509_cmp(cert->certificate(), FX509KeyData->certificate()) == 0) return FX509KeyData;
  }
  if (cert) {
    FX509KeyData = cert;
    FChosenCertificate.reset();
    platform::SecureWipe(FCertFileNameOrIndex);
    return FX509KeyData;
  }
  if (const std::optional<int32_t> index = DecimalInteger(FCertFileNameOrIndex)) {
    const StoreCertificateRef listed =
        FChosenCertificate ? FChosenCertificate : CertList()->Certificate(*index);
    if (listed) {
      IElXMLKeyInfoX509Data fromList = KeyDataOfStoreCertificate(*listed, FCertPass);
      if (!fromList->privateKey())
        return FChosenCertificate ? WithPasswordHint(std::move(fromList)) : fromList;
      FX509KeyData = std::move(fromList);
      return FX509KeyData;
    }
  }
  FX509KeyData = BuildFromFileOrBytes();
  return FX509KeyData;
}

IElXMLKeyInfoX509Data TMainCert::BuildFromFileOrBytes() {
  FUnusableReason.clear();
  const bool named = !FCertFileNameOrIndex.empty() && FCertFileNameOrIndex != "-1";
  if (named) {
    platform::WholeFile file = platform::ReadRegularFile(FCertFileNameOrIndex);
    if (!file) {
      // The name is not repeated: a mistyped prefix may have put personal data into it.
      JPKSetLastError(-1, "Cannot read the certificate file (" + file.reason + ").");
      FUnusableReason = "nie można odczytać pliku certyfikatu: " + platform::UnreadReason(file);
      return nullptr;
    }
    WipeCert();
    FCert = std::move(file.bytes);
  }
  if (FCert.empty()) return nullptr;
  IElXMLKeyInfoX509Data keyData;
  std::string message;
  if (!LoadSigningCertificate(FCert, FCertPass, keyData, message, &FUnusableReason)) {
    JPKSetLastError(-1, message);
    return nullptr;
  }
  if (!keyData) FUnusableReason = "plik nie zawiera certyfikatu w żadnym znanym formacie";
  return keyData;
}

const char16_t* TMainCert::AuthDataCommaText() {
  if (FAuthData.IsEmpty()) return nullptr;
  std::u16string text = platform::Utf8ToUtf16(FAuthData.GetAsComma());
  if (!FAuthDataText || *FAuthDataText != text) {
    if (FAuthDataText) WipeText(*FAuthDataText);
    FAuthDataText = std::make_unique<std::u16string>(std::move(text));
  }
  WipeText(text);
  return FAuthDataText->c_str();
}

void TMainCert::Clear() {
  ReleaseKeyData();
  WipeCert();
  platform::SecureWipe(FCertPass);
  platform::SecureWipe(FCertFileNameOrIndex);
  FAuthData.Clear();
  if (FAuthDataText) WipeText(*FAuthDataText);
  FAuthDataText.reset();
}

// ---- TMainPublicKey -------------------------------------------------------------------------

void TMainPublicKey::SetKeyFileName(const std::string& value) {
  if (!value.empty() && value == FKeyFileName) return;
  FKeyFileName = value;
  FKey[false].reset();
}

void TMainPublicKey::SetKeyPass(const std::string& password) { ReplaceSecret(FKeyPass, password); }

void TMainPublicKey::SetKeyBytes(IPublicKeyValue bytes) {
  if (bytes && bytes == FKey[false]) return;
  FKey[false] = bytes && !bytes->empty() ? std::move(bytes) : nullptr;
  FKeyFileName.clear();
}

IPublicKeyValue TMainPublicKey::GetKey(bool test) {
  std::lock_guard guard(EngineLock());
  if (FKey[test]) return FKey[test];
  std::vector<uint8_t> bytes;
  if (!FKeyFileName.empty() && ExistingFile(FKeyFileName)) {
    platform::WholeFile file = platform::ReadRegularFile(FKeyFileName);
    if (!file) {
      JPKSetLastError(
          -1, "Cannot read the public key file \"" + FKeyFileName + "\" (" + file.reason + ").");
      return std::make_shared<const std::vector<uint8_t>>();
    }
    if (file.bytes.empty()) {
      JPKSetLastError(-1, "The public key file \"" + FKeyFileName + "\" is empty.");
      return std::make_shared<const std::vector<uint8_t>>();
    }
    bytes = std::move(file.bytes);
  } else {
    std::optional<std::vector<uint8_t>> resource =
        platform::LoadResource(test ? "PUBLICKEY_TEST" : "PUBLICKEY");
    // Not kept when absent, so a key file named later still serves this mode.
    if (!resource) return std::make_shared<const std::vector<uint8_t>>();
    bytes = std::move(*resource);
  }
  FKey[test] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return FKey[test];
}

void TMainPublicKey::Clear() {
  FKeyFileName.clear();
  platform::SecureWipe(FKeyPass);
  FKey[false].reset();
  FKey[true].reset();
}

// ---- Module instances -----------------------------------------------------------------------

TMainCert& MainCert() {
  // OpenSSL is ready before the holder loads anything.
  platform::EnsureLibrariesInitialised();
  static platform::Immortal<TMainCert> holder;
  return *holder;
}

TMainPublicKey& MainPublicKey() {
  static platform::Immortal<TMainPublicKey> holder;
  return *holder;
}

IElXMLKeyInfoX509Data KeyDataOfStoreCertificate(const StoreCertificate& certificate,
                                                const std::string& password) {
  auto withoutKey = [&](const std::string& problem) {
    X509_up_ref(certificate.certificate());
    return std::make_shared<const X509KeyData>(platform::X509Ptr(certificate.certificate()),
                                               nullptr, nullptr, problem);
  };
  std::string problem;
  std::vector<uint8_t> container = certificate.ReadKeyContainer(problem);
  if (container.empty()) return withoutKey(problem);
  IElXMLKeyInfoX509Data keyData;
  std::string message;
  const bool loaded = LoadSigningCertificate(container, password, keyData, message);
  platform::WipeBytes(container);
  if (!loaded) return withoutKey(message);
  if (!keyData)
    return withoutKey("Failed to load certificate. Error code: " +
                      std::to_string(kCertLoadUnrecognisedFormat));
  // The store's file may have changed since the list was read.
  if (X509_cmp(keyData->certificate(), certificate.certificate()) != 0)
    return withoutKey("The certificate's store file no longer holds it with its key.");
  return keyData;
}

IElXMLKeyInfoX509Data CurrentX509KeyData() { return MainCert().GetX509KeyData(); }

const char16_t* CertyficateDescription(int32_t index) {
  std::lock_guard guard(EngineLock());
  if (index < 0) return nullptr;
  std::map<int32_t, platform::HostText>& cache = CertBufferList();
  if (auto found = cache.find(index); found != cache.end()) return found->second.c_str();
  const std::shared_ptr<ICertList> list = CertList();
  if (index >= list->Count()) return nullptr;
  const std::optional<CertDescription> description = list->Description(index);
  if (!description) return nullptr;
  auto [entry, added] = cache.emplace(index, platform::HostText(CertBufferText(*description)));
  return entry->second.c_str();
}

void RefreshCertList() {
  std::lock_guard guard(EngineLock());
  RetiredCertBuffers().push_back(std::exchange(CertBufferList(), {}));
  ReleaseCertList();
}

void FreeCredentialHolders() {
  std::lock_guard guard(EngineLock());
  MainCert().Clear();
  MainPublicKey().Clear();
  CertBufferList().clear();
  RetiredCertBuffers().clear();
  ReleaseCertList();
}

}  // namespace qerlin
