/*
 * Keeps a single process-wide ICertList behind a mutex. CertList makes it on first use from the
 * installed factory, or a StoreCertList over TCertList when there is no factory or the factory
 * returns null. ReleaseCertList drops it, so the next CertList makes a new one. CertBufferText
 * turns a CertDescription into the host's CR LF lines, with OneLine flattening the multi-line name
 * texts.
 */
#include "certificates/cert_list.h"

#include <mutex>
#include <vector>

#include "certificates/signing_cert_list.h"
#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

// The certificates of the current user's "My" and "TrustedPeople" stores.
class StoreCertList final : public ICertList {
 public:
  int32_t Count() const override { return list_.CertificateCount(); }
  StoreCertificateRef Certificate(int32_t index) const override {
    return list_.SelectCertificate(index);
  }
  // A null certificate at `index` gives nullopt; its two validity dates go through CertificateDay
  // into the description.
  std::optional<CertDescription> Description(int32_t index) const override {
    const std::shared_ptr<const TCert> cert = list_.Certificates(index);
    if (!cert) return std::nullopt;
    return CertDescription{cert->Name(),
                           cert->NameFull(),
                           cert->Issuer(),
                           cert->IssuerFull(),
                           CertificateDay(cert->DataWaznosciOd()),
                           CertificateDay(cert->DataWaznosciDo()),
                           cert->Kwalifikowany()};
  }

 private:
  // Mutable so the const overrides can call into the list.
  mutable TCertList list_;
};

struct CertListState {
  std::mutex mutex;
  CertListFactory factory;
  std::shared_ptr<ICertList> list;
};

CertListState& State() {
  // One state for the whole process, made on first use.
  static platform::Immortal<CertListState> state;
  return *state;
}

}  // namespace

void SetCertListFactory(CertListFactory factory) {
  CertListState& state = State();
  std::lock_guard guard(state.mutex);
  state.factory = std::move(factory);
}

std::shared_ptr<ICertList> CertList() {
  CertListState& state = State();
  std::lock_guard guard(state.mutex);
  if (!state.list) {
    // The factory is asked only when no list is kept; a null factory, or one that returns null,
    // leaves the store list.
    if (state.factory) state.list = state.factory();
    if (!state.list) state.list = std::make_shared<StoreCertList>();
  }
  return state.list;
}

void ReleaseCertList() {
  // Declared before the guard, so it is destroyed after the lock is released: the list's
  // destructor, if this was its last owner, runs outside the mutex. Callers still holding the
  // pointer keep their list.
  std::shared_ptr<ICertList> dropped;
  CertListState& state = State();
  std::lock_guard guard(state.mutex);
  dropped = std::move(state.list);
}

std::string OneLine(const std::string& text) {
  // Without CR or LF the text is returned as it is, even when it holds a comma or a quote.
  if (text.find_first_of("\r\n") == std::string::npos) return text;
  std::string joined;
  bool first = true;
  // For example, "CN=a" LF "O=b,c" becomes CN=a,"O=b,c".
  for (const std::string& line : platform::SplitLines(text)) {
    if (!first) joined += ',';
    first = false;
    if (line.find_first_of(",\"") == std::string::npos) {
      joined += line;
      continue;
    }
    joined += '"';
    for (char c : line) {
      if (c == '"') joined += '"';
      joined += c;
    }
    joined += '"';
  }
  return joined;
}

std::string CertBufferText(const CertDescription& cert) {
  const std::string crlf = "\r\n";
  return "Name=" + OneLine(cert.Name) + crlf +                                 //
         "NameFull=" + OneLine(cert.NameFull) + crlf +                         //
         "Issuer=" + OneLine(cert.Issuer) + crlf +                             //
         "IssuerFull=" + OneLine(cert.IssuerFull) + crlf +                     //
         "DateOf=" + AuthDataFormatSettings::FormatDate(cert.DateOf) + crlf +  //
         "DateTo=" + AuthDataFormatSettings::FormatDate(cert.DateTo) + crlf +  //
         "IsQualified=" + (cert.IsQualified ? "1" : "0") + crlf;
}

}  // namespace qerlin
