/*
 * Implements the store component. The constructor builds the store list once from the store names,
 * repeated for every storage and access pair. SetListaMagazynCertyfikatowName then opens the
 * wanted stores, drops those that do not open, and fills the certificate list with each
 * signing-capable certificate and its validity. SetListaCertyfikatowIndex picks one entry, and the
 * getters read that selected certificate. All state sits behind one recursive mutex, so a locking
 * method may call another, and a process-wide set records the root names that selection asks for.
 */
#include "certificates/cert_store_component.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

#include "certificates/cert_name_texts.h"
#include "certificates/qualified_certificate.h"
#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The pairs the store list is made of, in its order.
constexpr TSBStorageType kStorageTypes[] = {TSBStorageType::stSystem, TSBStorageType::stRegistry,
                                            TSBStorageType::stMemory};
// Three storage types times six access types give 18 pairs, and the constructor adds every store
// name once per pair: four names make 72 entries. Pairs that StoreRootFor does not map, such as
// stMemory or the group-policy ones, leave the list the first time a load names them.
constexpr TSBStorageAccessType kAccessTypes[] = {
    TSBStorageAccessType::atCurrentUser,
    TSBStorageAccessType::atCurrentUserGroupPolicy,
    TSBStorageAccessType::atLocalMachine,
    TSBStorageAccessType::atLocalMachineEnterprise,
    TSBStorageAccessType::atLocalMachineGroupPolicy,
    TSBStorageAccessType::atUsers,
};

// The two root certificates of the gateway that selecting a certificate asks for.
constexpr const char* kGatewayRootNames[] = {"DigiCertHighAssuranceEVRootCA_pem",
                                             "GeoTrust_EV_RSA_CA_2018_pem"};

// Shared by every component in the process; the set keeps each name once, so repeated selections
// add nothing new.
struct RootInstallerState {
  std::mutex mutex;
  std::set<std::string> asked;
};

RootInstallerState& RootInstaller() {
  // A function-local static, created once on first use even when several threads reach it
  // together.
  static platform::Immortal<RootInstallerState> state;
  return *state;
}

// Installing a root certificate is left to the machine's administrator: the library only
// remembers which ones it would have wanted.
void InstallRootCertificate(const std::string& name) {
  // The lock serializes inserts from selections made on different threads and components.
  RootInstallerState& state = RootInstaller();
  std::lock_guard guard(state.mutex);
  state.asked.insert(name);
}

// The public-key algorithms that can sign.
bool CanSign(const X509* certificate) {
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) {
    // Drops the error OpenSSL queued for the key that failed to load, so a later check of the
    // queue does not pick it up.
    ERR_clear_error();
    return false;
  }
  // Key types not listed, such as X25519 or X448, which only agree keys, give false and keep their
  // certificate out of the certificate list.
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void ListIndexError(int32_t position) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(position) + ")");
}

}  // namespace

CertDateTime SystemCertClock() {
  return std::chrono::floor<seconds>(std::chrono::system_clock::now());
}

CertDateTime CertificateTime(const ASN1_TIME* time) {
  struct tm utc {};
  // A missing or unparsable time gives the zero CertDateTime (the epoch), the same value the
  // getters return when nothing is selected, and the error queued by the conversion is cleared.
  if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) {
    ERR_clear_error();
    return CertDateTime{};
  }
  // struct tm counts years from 1900 and months from 0, hence the +1900 and the +1.
  const std::chrono::year_month_day date{std::chrono::year(utc.tm_year + 1900),
                                         std::chrono::month(static_cast<unsigned>(utc.tm_mon + 1)),
                                         std::chrono::day(static_cast<unsigned>(utc.tm_mday))};
  return std::chrono::sys_days(date) + hours(utc.tm_hour) + minutes(utc.tm_min) +
         seconds(utc.tm_sec);
}

std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> items;
  size_t p = 0;
  // Every byte up to and including the space counts as blank, control characters too.
  auto isBlank = [&](size_t i) {
    return i < text.size() && static_cast<unsigned char>(text[i]) <= ' ';
  };
  while (isBlank(p)) ++p;
  while (p < text.size()) {
    std::string item;
    // Example: a, "b""c" , gives the items a, b"c and an empty one. The doubled quote becomes one
    // quote, the blank after the closing quote is skipped, and the comma at the very end adds the
    // empty item.
    if (text[p] == '"') {
      for (++p; p < text.size(); ++p) {
        if (text[p] != '"') {
          item += text[p];
        } else if (p + 1 < text.size() && text[p + 1] == '"') {
          item += '"';
          ++p;
        } else {
          ++p;
          break;
        }
      }
    } else {
      const size_t start = p;
      while (p < text.size() && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',') ++p;
      item = text.substr(start, p - start);
    }
    items.push_back(std::move(item));
    while (isBlank(p)) ++p;
    if (p < text.size() && text[p] == ',') {
      if (p + 1 == text.size()) items.emplace_back();
      // Skips the comma and the blanks after it but not a second comma, so "a,,b" gives an empty
      // item between a and b.
      do ++p;
      while (isBlank(p));
    }
  }
  return items;
}

std::vector<std::string> RootCertificateNamesAsked() {
  RootInstallerState& state = RootInstaller();
  std::lock_guard guard(state.mutex);
  // Copied under the lock; the set's order makes the result sorted and free of duplicates.
  return {state.asked.begin(), state.asked.end()};
}

std::shared_ptr<TCustomPodpisElektroniczny> NewPodpisElektroniczny(CertStoreRoots roots,
                                                                   CertClock clock) {
  return std::make_shared<TCustomPodpisElektroniczny>(std::move(roots), std::move(clock));
}

TCustomPodpisElektroniczny::TCustomPodpisElektroniczny(CertStoreRoots roots, CertClock clock)
    : roots_(std::move(roots)), clock_(clock ? std::move(clock) : CertClock(SystemCertClock)) {
  // Every pair lists the current user's store names; a pair's own stores show when they open.
  const std::vector<std::string> names = ListSystemStores(roots_);
  // Index keeps the name's position in the enumeration, so the same name has the same Index in
  // every pair.
  for (TSBStorageType storage : kStorageTypes) {
    for (TSBStorageAccessType access : kAccessTypes) {
      for (size_t k = 0; k < names.size(); ++k) {
        // This platform keeps no friendly names of stores: a store shows under its own name.
        FListaMagazynowCertyfikatow.emplace_back(
            names[k], TStringObject{names[k], static_cast<int32_t>(k), access, storage});
      }
    }
  }
}

std::unique_lock<std::recursive_mutex> TCustomPodpisElektroniczny::Lock() const {
  // The mutex is recursive, so a caller holding this lock can still call the methods below, each
  // of which locks again.
  return std::unique_lock(mutex_);
}

void TCustomPodpisElektroniczny::SetListaCertyfikatowIndex(int32_t position) {
  std::lock_guard guard(mutex_);
  // Selecting the current position again does nothing and asks for no roots. After a reload the
  // index is -1, so selecting -1 keeps the earlier certificate, while any other out-of-range
  // position clears it.
  if (position == FListaCertyfikatowIndex) return;
  FListaCertyfikatowIndex = position;
  FWybranyCertyfikat.reset();
  // An out-of-range position is still stored and later returned by GetListaCertyfikatowIndex, with
  // nothing selected.
  if (position < 0 || position >= CertyfikatyCount()) return;
  for (const char* name : kGatewayRootNames) InstallRootCertificate(name);
  // The shared reference keeps the certificate alive even after a reload empties
  // FListaCertyfikatow.
  FWybranyCertyfikat = FListaCertyfikatow[static_cast<size_t>(position)].second.certificate;
}

int32_t TCustomPodpisElektroniczny::GetListaCertyfikatowIndex() const {
  std::lock_guard guard(mutex_);
  return FListaCertyfikatowIndex;
}

std::string TCustomPodpisElektroniczny::GetMagazynCertyfikatow(int32_t position) const {
  std::lock_guard guard(mutex_);
  // Throws std::out_of_range; the count call takes the recursive mutex a second time.
  if (position < 0 || position >= MagazynyCertyfikatowCount()) ListIndexError(position);
  return FListaMagazynowCertyfikatow[static_cast<size_t>(position)].first;
}

std::string TCustomPodpisElektroniczny::GetNazwaCertyfikatu(int32_t position) const {
  std::lock_guard guard(mutex_);
  if (position < 0 || position >= CertyfikatyCount()) ListIndexError(position);
  return FListaCertyfikatow[static_cast<size_t>(position)].first;
}

int32_t TCustomPodpisElektroniczny::MagazynyCertyfikatowCount() const {
  std::lock_guard guard(mutex_);
  return static_cast<int32_t>(FListaMagazynowCertyfikatow.size());
}

std::string TCustomPodpisElektroniczny::GetListaMagazynCertyfikatowName() const {
  std::lock_guard guard(mutex_);
  return FListaMagazynowCertyfikatowName;
}

void TCustomPodpisElektroniczny::SetListaMagazynCertyfikatowName(const std::string& names) {
  std::lock_guard guard(mutex_);
  FListaMagazynowCertyfikatowName = names;
  FListaCertyfikatow.clear();
  FListaCertyfikatowIndex = -1;  // the selected certificate itself stays what it was

  // An empty or all-blank names text gives no items, and then every store entry is opened.
  const std::vector<std::string> wanted = SplitCommaText(names);
  auto isWanted = [&](const std::string& store) {
    return wanted.empty() || std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
             return platform::EqualsIgnoreAsciiCase(w, store);
           });
  };
  // Created on the first signing-capable certificate only, then reused for the rest of this load.
  std::optional<CertificateTrust> trust;
  // One moment for the whole load, so every certificate is validated against the same time.
  const CertDateTime now = clock_();
  // i advances only past kept entries: an erased entry's successor moves into slot i. So i stays
  // the entry's position in the list as it stands afterwards, which is what iMagazyn records.
  for (size_t i = 0; i < FListaMagazynowCertyfikatow.size();) {
    const TStringObject& entry = FListaMagazynowCertyfikatow[i].second;
    // Stores that are not named stay in the list without being opened.
    if (!isWanted(entry.S)) {
      ++i;
      continue;
    }
    const std::optional<std::vector<StoreCertificateRef>> store =
        OpenCertStore(roots_, entry.StorageType, entry.AccessType, entry.S);
    // A store that does not open, whether its pair has no root or it has no such folder, is
    // removed for good. Later loads and GetMagazynCertyfikatow no longer see it, and only the
    // constructor builds the list.
    if (!store) {
      FListaMagazynowCertyfikatow.erase(FListaMagazynowCertyfikatow.begin() +
                                        static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // j counts every certificate of the store, skipped ones too, so iCert stays the position in
    // OpenCertStore's order.
    for (size_t j = 0; j < store->size(); ++j) {
      const StoreCertificateRef& certificate = (*store)[j];
      if (!CanSign(certificate->certificate())) continue;
      if (!trust) trust.emplace(roots_);
      const CertificateValidity validity =
          trust->Validate(certificate->certificate(), certificate->companions(), now);
      // The display name is the list name followed by the marks ValidityMarks derives from this
      // validation.
      std::string name =
          CertificateListName(certificate->certificate(), certificate->friendlyName()) +
          ValidityMarks(validity);
      FListaCertyfikatow.emplace_back(
          std::move(name),
          TListaCertyfikatowObject{static_cast<int32_t>(i), static_cast<int32_t>(j),
                                   validity.reasons, validity.result, certificate});
    }
    ++i;
  }
}

int32_t TCustomPodpisElektroniczny::CertyfikatyCount() const {
  std::lock_guard guard(mutex_);
  return static_cast<int32_t>(FListaCertyfikatow.size());
}

std::string TCustomPodpisElektroniczny::getIssuerCM() const {
  std::lock_guard guard(mutex_);
  if (!FWybranyCertyfikat) return {};
  // Only the common name, so it is empty when the issuer has none; getIssuerName falls back to the
  // organization instead.
  return NameField(X509_get_issuer_name(FWybranyCertyfikat->certificate()), NID_commonName);
}

std::string TCustomPodpisElektroniczny::getSubject() const {
  std::lock_guard guard(mutex_);
  return FWybranyCertyfikat ? SubjectText(FWybranyCertyfikat->certificate()) : std::string();
}

std::string TCustomPodpisElektroniczny::getIssuer() const {
  std::lock_guard guard(mutex_);
  return FWybranyCertyfikat ? IssuerText(FWybranyCertyfikat->certificate()) : std::string();
}

std::string TCustomPodpisElektroniczny::getIssuerName() const {
  std::lock_guard guard(mutex_);
  return FWybranyCertyfikat ? IssuerName(FWybranyCertyfikat->certificate()) : std::string();
}

bool TCustomPodpisElektroniczny::sprKluczPrywatny() const {
  std::lock_guard guard(mutex_);
  return FWybranyCertyfikat && FWybranyCertyfikat->hasPrivateKey();
}

CertDateTime TCustomPodpisElektroniczny::sprDateFrom() const {
  std::lock_guard guard(mutex_);
  if (!FWybranyCertyfikat) return CertDateTime{};
  // Zero when the date cannot be read, as when nothing is selected.
  return CertificateTime(X509_get0_notBefore(FWybranyCertyfikat->certificate()));
}

CertDateTime TCustomPodpisElektroniczny::sprDateTo() const {
  std::lock_guard guard(mutex_);
  if (!FWybranyCertyfikat) return CertDateTime{};
  return CertificateTime(X509_get0_notAfter(FWybranyCertyfikat->certificate()));
}

bool TCustomPodpisElektroniczny::isQualified() const {
  std::lock_guard guard(mutex_);
  return FWybranyCertyfikat && IsQualifiedCertificate(FWybranyCertyfikat->certificate());
}

std::string TCustomPodpisElektroniczny::FriendlyName() const {
  std::lock_guard guard(mutex_);
  return FWybranyCertyfikat ? FWybranyCertyfikat->friendlyName() : std::string();
}

StoreCertificateRef TCustomPodpisElektroniczny::Certyfikat() const {
  std::lock_guard guard(mutex_);
  return FWybranyCertyfikat;
}

std::string TCustomPodpisElektroniczny::PodpiszBase64(const std::string&, bool) { return {}; }

std::string TCustomPodpisElektroniczny::PodpiszXML(const std::string&) { return {}; }

bool TCustomPodpisElektroniczny::PodpiszXML(const char*, char*, int32_t) { return false; }

std::string TCustomPodpisElektroniczny::GetLastErrorText() const { return {}; }

std::vector<TStringObject> TCustomPodpisElektroniczny::StoreEntries() const {
  std::lock_guard guard(mutex_);
  std::vector<TStringObject> entries;
  // Copied under the lock, so the caller gets a snapshot that a later reload does not change.
  for (const auto& [name, entry] : FListaMagazynowCertyfikatow) entries.push_back(entry);
  return entries;
}

std::vector<TListaCertyfikatowObject> TCustomPodpisElektroniczny::CertificateEntries() const {
  std::lock_guard guard(mutex_);
  std::vector<TListaCertyfikatowObject> entries;
  for (const auto& [name, entry] : FListaCertyfikatow) entries.push_back(entry);
  return entries;
}

}  // namespace qerlin
