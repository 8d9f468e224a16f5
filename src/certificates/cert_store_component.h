// The store component: enumerates the certificate stores, loads the certificates of the stores
// named to it, gives every signing-capable certificate a display name with validity marks, and
// answers questions about one selected certificate.
//
// One component serves several threads (the module's certificate list is read by the exports
// and by the workers that sign): every operation takes the component's lock, and a caller that
// selects a certificate and then reads it holds Lock() across both, so no other thread's
// selection comes between them. Certificates are handed out shared, so a later selection or
// reload never frees one that a caller still holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certificates/cert_store.h"
#include "certificates/cert_validation.h"
#include "certificates/store_certificate.h"

namespace qerlin {

// A certificate's validity dates and the moments they are compared with (UTC).
using CertDateTime = std::chrono::sys_seconds;
// Where the component and the certificate list take the current time from.
using CertClock = std::function<CertDateTime()>;
CertDateTime SystemCertClock();

// The start or end of a certificate's validity.
CertDateTime CertificateTime(const ASN1_TIME* time);

// One entry of the store list.
struct TStringObject {
  std::string S;      // the store's name as the enumeration gives it ("My")
  int32_t Index = 0;  // its position in that enumeration
  TSBStorageAccessType AccessType = TSBStorageAccessType::atCurrentUser;
  TSBStorageType StorageType = TSBStorageType::stSystem;
};

// One entry of the certificate list.
struct TListaCertyfikatowObject {
  int32_t iMagazyn = 0;  // position of the certificate's store entry in the store list
  int32_t iCert = 0;     // position of the certificate inside that store
  TSBCertificateValidityReasons FValidityReason = 0;
  TSBCertificateValidity FValidityResult = TSBCertificateValidity::cvOk;
  StoreCertificateRef certificate;  // the certificate as the load read it
};

class IPodpisElektroniczny {
 public:
  virtual ~IPodpisElektroniczny() = default;

  // The component's lock (re-entrant): held, it makes a selection and the reads after it one
  // step for other threads.
  [[nodiscard]] virtual std::unique_lock<std::recursive_mutex> Lock() const = 0;

  // Selects the certificate at `position` of the certificate list (none when out of range).
  virtual void SetListaCertyfikatowIndex(int32_t position) = 0;
  virtual int32_t GetListaCertyfikatowIndex() const = 0;  // -1: none selected
  // Display name of the store entry at `position`; std::out_of_range outside the list.
  virtual std::string GetMagazynCertyfikatow(int32_t position) const = 0;
  // Display name of the certificate at `position`; std::out_of_range outside the list.
  virtual std::string GetNazwaCertyfikatu(int32_t position) const = 0;
  virtual int32_t MagazynyCertyfikatowCount() const = 0;
  virtual std::string GetListaMagazynCertyfikatowName() const = 0;
  // Loads the certificates of the stores named by a comma list ("My,TrustedPeople"; an empty
  // list takes every store). A store that cannot be opened leaves the store list silently.
  virtual void SetListaMagazynCertyfikatowName(const std::string& names) = 0;
  virtual int32_t CertyfikatyCount() const = 0;

  // About the selected certificate; empty texts, false and zero dates when none is selected.
  virtual std::string getIssuerCM() const = 0;    // issuer's common name
  virtual std::string getSubject() const = 0;     // labelled lines of the subject
  virtual std::string getIssuer() const = 0;      // labelled lines of the issuer
  virtual std::string getIssuerName() const = 0;  // issuer's common name, else organization
  virtual bool sprKluczPrywatny() const = 0;      // whether the store holds its private key
  virtual CertDateTime sprDateFrom() const = 0;
  virtual CertDateTime sprDateTo() const = 0;
  virtual bool isQualified() const = 0;
  virtual std::string FriendlyName() const = 0;  // the name its store keeps for it
  // The selected certificate, shared; null when none is selected.
  virtual StoreCertificateRef Certyfikat() const = 0;

  // The component signs nothing (the submission signs its header itself): these answer empty.
  virtual std::string PodpiszBase64(const std::string& Base64, bool WriteBOM) = 0;
  virtual std::string PodpiszXML(const std::string& XML) = 0;
  virtual bool PodpiszXML(const char* XML, char* SignedXML, int32_t Size) = 0;
  virtual std::string GetLastErrorText() const = 0;  // always empty
};

class TCustomPodpisElektroniczny final : public IPodpisElektroniczny {
 public:
  // Enumerates the stores: for each storage type (system, registry, memory) and each access
  // type (current user, its group policy, local machine, its enterprise and group policy,
  // users), one entry per store name of the current user.
  TCustomPodpisElektroniczny(CertStoreRoots roots, CertClock clock);

  std::unique_lock<std::recursive_mutex> Lock() const override;
  void SetListaCertyfikatowIndex(int32_t position) override;
  int32_t GetListaCertyfikatowIndex() const override;
  std::string GetMagazynCertyfikatow(int32_t position) const override;
  std::string GetNazwaCertyfikatu(int32_t position) const override;
  int32_t MagazynyCertyfikatowCount() const override;
  std::string GetListaMagazynCertyfikatowName() const override;
  void SetListaMagazynCertyfikatowName(const std::string& names) override;
  int32_t CertyfikatyCount() const override;
  std::string getIssuerCM() const override;
  std::string getSubject() const override;
  std::string getIssuer() const override;
  std::string getIssuerName() const override;
  bool sprKluczPrywatny() const override;
  CertDateTime sprDateFrom() const override;
  CertDateTime sprDateTo() const override;
  bool isQualified() const override;
  std::string FriendlyName() const override;
  StoreCertificateRef Certyfikat() const override;
  std::string PodpiszBase64(const std::string& Base64, bool WriteBOM) override;
  std::string PodpiszXML(const std::string& XML) override;
  bool PodpiszXML(const char* XML, char* SignedXML, int32_t Size) override;
  std::string GetLastErrorText() const override;

  // The store entries, for tests and the store list of the certificate list.
  std::vector<TStringObject> StoreEntries() const;
  // The certificate entries, for tests.
  std::vector<TListaCertyfikatowObject> CertificateEntries() const;

 private:
  const CertStoreRoots roots_;
  const CertClock clock_;
  mutable std::recursive_mutex mutex_;
  std::vector<std::pair<std::string, TStringObject>> FListaMagazynowCertyfikatow;
  std::string FListaMagazynowCertyfikatowName;
  std::vector<std::pair<std::string, TListaCertyfikatowObject>> FListaCertyfikatow;
  int32_t FListaCertyfikatowIndex = -1;
  StoreCertificateRef FWybranyCertyfikat;
};

std::shared_ptr<TCustomPodpisElektroniczny> NewPodpisElektroniczny(
    CertStoreRoots roots = CertStoreRoots::FromEnvironment(), CertClock clock = SystemCertClock);

// The names the root-certificate installer was asked for, in sorted order. Selecting a
// certificate asks it for the gateway's two root certificates; it only records their names and
// never writes a trust store.
std::vector<std::string> RootCertificateNamesAsked();

// Splits a comma text: commas and blanks separate items, double quotes group ("" inside a
// quoted item is one quote).
std::vector<std::string> SplitCommaText(const std::string& text);

}  // namespace qerlin
