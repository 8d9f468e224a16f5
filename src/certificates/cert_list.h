// The module's list of signing certificates as the credential code sees it: how many there are,
// the key data of one of them, and what describes it. The list itself (certificate stores,
// validity marks, qualified-certificate detection) installs itself through SetCertListFactory;
// until it does, the list is empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "certificates/auth_data.h"
#include "certificates/key_data.h"

namespace qerlin {

// What describes one certificate of the list.
struct CertDescription {
  std::string Name;        // the subject's common name
  std::string NameFull;    // the full subject, one line per part (CR LF or LF between lines)
  std::string Issuer;      // the issuer's common name
  std::string IssuerFull;  // the full issuer, one line per part
  TDayNumber DateOf = 0;   // first day of validity
  TDayNumber DateTo = 0;   // last day of validity
  bool IsQualified = false;
};

class ICertList {
 public:
  virtual ~ICertList() = default;

  virtual int32_t Count() const = 0;
  // Key data over the list's own copy of the certificate at `index` (with its private key when
  // the store has one); null when `index` names no certificate. The result must stay usable
  // whatever the list does afterwards.
  virtual IElXMLKeyInfoX509Data KeyData(int32_t index) const = 0;
  // nullopt when `index` names no certificate.
  virtual std::optional<CertDescription> Description(int32_t index) const = 0;
};

using CertListFactory = std::function<std::shared_ptr<ICertList>()>;

// Installs how the list is made (null restores the empty list). Takes effect when the list is
// next made: after ReleaseCertList, or before its first use.
void SetCertListFactory(CertListFactory factory);
// The list, made on first use and then kept (never refreshed) until ReleaseCertList.
std::shared_ptr<ICertList> CertList();
// Drops the list (FinalizeDLL).
void ReleaseCertList();

// The text that describes a certificate to the host: seven lines, each ended by CR LF:
// Name=, NameFull=, Issuer=, IssuerFull=, DateOf=yyyy-MM-dd, DateTo=yyyy-MM-dd, IsQualified=0|1.
std::string CertBufferText(const CertDescription& cert);
// A text of several lines as one line: the lines joined by commas, a line holding a comma or a
// double quote enclosed in double quotes (inner double quotes doubled). A text without a line
// break is returned as it is.
std::string OneLine(const std::string& text);

}  // namespace qerlin
