// The module's list of signing certificates as the credential code sees it: how many there are,
// one of them (with where its key lies), and what describes it. By default it is the list of
// the certificate stores (TCertList); tests install lists of their own through
// SetCertListFactory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "certificates/auth_data.h"
#include "certificates/store_certificate.h"

namespace qerlin {

// What describes one certificate of the list.
struct CertDescription {
  std::string Name;        // the name it is listed under, with its validity marks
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
  // Chooses the certificate at `index` and hands it out; null when `index` names none. The
  // certificate is shared: it stays usable whatever the list does afterwards.
  virtual StoreCertificateRef Certificate(int32_t index) const = 0;
  // nullopt when `index` names no certificate.
  virtual std::optional<CertDescription> Description(int32_t index) const = 0;
};

using CertListFactory = std::function<std::shared_ptr<ICertList>()>;

// Installs how the list is made (null restores the list of the certificate stores). Takes
// effect when the list is next made: after ReleaseCertList, or before its first use.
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
