// The list of signing certificates: the certificates of the current user's "My" and
// "TrustedPeople" stores that can sign, each a TCert that describes itself through the list's
// store component. A certificate's index (its position in the component's list) identifies it
// everywhere; two lists made from the same stores give every certificate the same index.
//
// A list may be used from several threads: its own lock guards the entries, the chosen index
// and the authorizing data, and the component's lock makes every selection and the reads after
// it one step.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "certificates/auth_data.h"
#include "certificates/cert_store_component.h"

namespace qerlin {

class TCert {
 public:
  TCert(std::shared_ptr<IPodpisElektroniczny> podpisEl, int32_t index);

  int32_t Index() const { return FIndex; }
  // Each read selects this certificate in the component, then asks it.
  std::string Name() const;        // the display name with its validity marks
  std::string NameFull() const;    // the subject text
  std::string Issuer() const;      // the issuer's common name (or organization)
  std::string IssuerFull() const;  // the issuer text
  CertDateTime DataWaznosciOd() const;
  CertDateTime DataWaznosciDo() const;
  bool Kwalifikowany() const;

 private:
  std::shared_ptr<IPodpisElektroniczny> FPodpisEl;
  int32_t FIndex;
};

// One display line of GetCertificationList and the index of its certificate.
using TCertificationLines = std::vector<std::pair<std::string, int32_t>>;

class TCertList {
 public:
  // Loads the stores of `SymboleMagazynu` (a comma list), or "My,TrustedPeople" when empty.
  explicit TCertList(const std::string& SymboleMagazynu = "",
                     CertStoreRoots roots = CertStoreRoots::FromEnvironment(),
                     CertClock clock = SystemCertClock);

  // The number of certificates (the list is built on first need).
  int32_t CertificateCount();
  // The entry of certificate `index`; null when there is none.
  std::shared_ptr<const TCert> Certificates(int32_t index);
  // Appends "<Name> - wystawione przez: <Issuer> ważny od <from> do <to>" per certificate (the
  // dates in the process's short date format), with its index; QualifiedOnly keeps qualified
  // ones, ActiveOnly those valid at the start of today.
  void GetCertificationList(TCertificationLines& Strings, bool QualifiedOnly, bool ActiveOnly);
  // Rebuilds the entries, keeping those that pass the filters; a zero CurrentDate means now.
  void Refresh(bool QualifiedOnly, bool ActiveOnly, CertDateTime CurrentDate);
  // The display name of the entry at `position`.
  std::string CertCaption(int32_t position);

  int32_t CertIndex() const;
  void SetCertIndex(int32_t index);
  // The chosen certificate (CertIndex selected in the component); null for none.
  StoreCertificateRef Certyfikat();
  // CertIndex := index and Certyfikat in one step.
  StoreCertificateRef SelectCertificate(int32_t index);

  TAuthData AuthData() const;
  void SetAuthData(const TAuthData& data);

  std::shared_ptr<IPodpisElektroniczny> PodpisEl() const { return FPodpisEl; }

  // The display names of every store entry (a component of its own, made for the question).
  static void GetListaMagazynow(std::vector<std::string>& lista,
                                CertStoreRoots roots = CertStoreRoots::FromEnvironment());

 private:
  void EnsureList();
  void RefreshLocked(bool QualifiedOnly, bool ActiveOnly, CertDateTime CurrentDate);
  StoreCertificateRef CertyfikatLocked();

  const CertClock clock_;
  mutable std::mutex mutex_;
  int32_t FCertIndex = -1;
  bool FListBuilt = false;
  std::vector<std::pair<std::string, std::shared_ptr<const TCert>>> FCertList;
  bool FQualifiedOnly = false;
  bool FActiveOnly = false;
  CertDateTime FCurrentDate{};
  std::shared_ptr<IPodpisElektroniczny> FPodpisEl;
  TAuthData FAuthData;
};

// The calendar day (UTC) of a certificate's date.
TDayNumber CertificateDay(CertDateTime date);

}  // namespace qerlin
