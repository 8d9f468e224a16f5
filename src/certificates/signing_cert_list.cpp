/*
 * Builds and serves the signing-certificate list over one shared store component. A TCert is just
 * a component index. Each of its reads takes the component's lock, selects that index and asks the
 * component, so no other thread can split a selection from its read. TCertList keeps filtered
 * (name, TCert) entries, the chosen index and the authorizing data under its own mutex_. When both
 * locks are needed, mutex_ is taken first and the component's lock second.
 */
#include "certificates/signing_cert_list.h"

#include "platform/text/format_settings.h"
#include "platform/text/local_time.h"

namespace qerlin {

namespace {

constexpr const char* kDefaultStores = "My,TrustedPeople";

}  // namespace

// floor rounds down to whole days, so a date before the epoch lands on its own day rather than the
// next one.
TDayNumber CertificateDay(CertDateTime date) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(date)};
  return AuthDataFormatSettings::DayNumberFromDate(static_cast<int>(day.year()),
                                                   static_cast<unsigned>(day.month()),
                                                   static_cast<unsigned>(day.day()));
}

// ---- TCert ----------------------------------------------------------------------------------

TCert::TCert(std::shared_ptr<IPodpisElektroniczny> podpisEl, int32_t index)
    : FPodpisEl(std::move(podpisEl)), FIndex(index) {}

std::string TCert::Name() const {
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  // The index is selected before the range check, so an out-of-range index still reaches
  // SetListaCertyfikatowIndex; the result is then empty.
  if (FIndex < 0 || FIndex >= FPodpisEl->CertyfikatyCount()) return {};
  return FPodpisEl->GetNazwaCertyfikatu(FIndex);
}

std::string TCert::NameFull() const {
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  return FPodpisEl->getSubject();
}

std::string TCert::Issuer() const {
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  return FPodpisEl->getIssuerName();
}

std::string TCert::IssuerFull() const {
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  return FPodpisEl->getIssuer();
}

CertDateTime TCert::DataWaznosciOd() const {
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  return FPodpisEl->sprDateFrom();
}

CertDateTime TCert::DataWaznosciDo() const {
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  return FPodpisEl->sprDateTo();
}

bool TCert::Kwalifikowany() const {
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  return FPodpisEl->isQualified();
}

// ---- TCertList ------------------------------------------------------------------------------

TCertList::TCertList(const std::string& SymboleMagazynu, CertStoreRoots roots, CertClock clock)
    : clock_(clock ? std::move(clock) : CertClock(SystemCertClock)),
      FPodpisEl(NewPodpisElektroniczny(std::move(roots), clock_)) {
  // clock_ is declared before FPodpisEl, so it is already set when the component receives it.
  // Swapping their declarations would pass an empty clock.
  FPodpisEl->SetListaMagazynCertyfikatowName(SymboleMagazynu.empty() ? kDefaultStores
                                                                     : SymboleMagazynu);
}

// The caller holds mutex_. First use without a Refresh builds an unfiltered list at the clock's
// current time.
void TCertList::EnsureList() {
  if (!FListBuilt) RefreshLocked(false, false, clock_());
}

// The caller holds mutex_. FListBuilt is set before the loop, so a list that comes out empty is
// not rebuilt by EnsureList. ActiveOnly keeps a certificate when DataWaznosciOd ≤ CurrentDate ≤
// DataWaznosciDo, with both ends inclusive.
void TCertList::RefreshLocked(bool QualifiedOnly, bool ActiveOnly, CertDateTime CurrentDate) {
  FCertList.clear();
  if (CurrentDate == CertDateTime{}) CurrentDate = clock_();
  FQualifiedOnly = QualifiedOnly;
  FActiveOnly = ActiveOnly;
  FCurrentDate = CurrentDate;
  FListBuilt = true;
  const int32_t count = FPodpisEl->CertyfikatyCount();
  for (int32_t index = 0; index < count; ++index) {
    auto cert = std::make_shared<const TCert>(FPodpisEl, index);
    if (QualifiedOnly && !cert->Kwalifikowany()) continue;
    if (ActiveOnly &&
        (cert->DataWaznosciOd() > CurrentDate || CurrentDate > cert->DataWaznosciDo()))
      continue;
    // The name is captured here, so CertCaption can return it without asking the component.
    FCertList.emplace_back(cert->Name(), std::move(cert));
  }
}

void TCertList::Refresh(bool QualifiedOnly, bool ActiveOnly, CertDateTime CurrentDate) {
  std::lock_guard guard(mutex_);
  RefreshLocked(QualifiedOnly, ActiveOnly, CurrentDate);
}

int32_t TCertList::CertificateCount() {
  std::lock_guard guard(mutex_);
  EnsureList();
  return static_cast<int32_t>(FCertList.size());
}

// Matches the component index, not the list position. For example, after a Refresh filters out
// index 2, Certificates(2) returns null even when the list is non-empty.
std::shared_ptr<const TCert> TCertList::Certificates(int32_t index) {
  std::lock_guard guard(mutex_);
  EnsureList();
  for (const auto& [name, cert] : FCertList)
    if (cert->Index() == index) return cert;
  return nullptr;
}

void TCertList::GetCertificationList(TCertificationLines& Strings, bool QualifiedOnly,
                                     bool ActiveOnly) {
  // `today` is local midnight. So ActiveOnly keeps a certificate ending at 09:00 today but drops
  // one starting at 10:00 today. Dates are printed by their UTC day via CertificateDay.
  const CertDateTime today = platform::LocalMidnight(clock_());
  const platform::FormatSettings format = platform::ProcessFormatSettings();
  auto dateText = [&format](CertDateTime date) {
    return platform::FormatShortDate(CertificateDay(date), format);
  };
  const int32_t count = CertificateCount();
  for (int32_t i = 0; i < count; ++i) {
    const std::shared_ptr<const TCert> cert = Certificates(i);
    if (!cert) continue;
    if (QualifiedOnly && !cert->Kwalifikowany()) continue;
    const CertDateTime from = cert->DataWaznosciOd();
    const CertDateTime to = cert->DataWaznosciDo();
    if (ActiveOnly && (from > today || today > to)) continue;
    Strings.emplace_back(cert->Name() + " - wystawione przez: " + cert->Issuer() + " ważny od " +
                             dateText(from) + " do " + dateText(to),
                         cert->Index());
  }
}

std::string TCertList::CertCaption(int32_t position) {
  std::lock_guard guard(mutex_);
  EnsureList();
  // `position` counts entries of the possibly filtered list, unlike the component index that
  // Certificates takes.
  if (position < 0 || position >= static_cast<int32_t>(FCertList.size()))
    throw std::out_of_range("List index out of bounds (" + std::to_string(position) + ")");
  return FCertList[static_cast<size_t>(position)].first;
}

int32_t TCertList::CertIndex() const {
  std::lock_guard guard(mutex_);
  return FCertIndex;
}

void TCertList::SetCertIndex(int32_t index) {
  std::lock_guard guard(mutex_);
  FCertIndex = index;
}

StoreCertificateRef TCertList::CertyfikatLocked() {
  // The caller holds mutex_. A negative index yields null without locking the component.
  if (FCertIndex < 0) return nullptr;
  const auto lock = FPodpisEl->Lock();
  FPodpisEl->SetListaCertyfikatowIndex(FCertIndex);
  return FPodpisEl->Certyfikat();
}

StoreCertificateRef TCertList::Certyfikat() {
  std::lock_guard guard(mutex_);
  return CertyfikatLocked();
}

StoreCertificateRef TCertList::SelectCertificate(int32_t index) {
  std::lock_guard guard(mutex_);
  // Storing and reading happen under one hold of mutex_, so no SetCertIndex from another thread
  // can come between them.
  FCertIndex = index;
  return CertyfikatLocked();
}

TAuthData TCertList::AuthData() const {
  std::lock_guard guard(mutex_);
  return FAuthData;
}

void TCertList::SetAuthData(const TAuthData& data) {
  std::lock_guard guard(mutex_);
  FAuthData = data;
}

void TCertList::GetListaMagazynow(std::vector<std::string>& lista, CertStoreRoots roots) {
  // A separate component is built for this call, without a clock. The list's own component and
  // entries are untouched.
  const auto component = NewPodpisElektroniczny(std::move(roots));
  for (int32_t i = 0; i < component->MagazynyCertyfikatowCount(); ++i)
    lista.push_back(component->GetMagazynCertyfikatow(i));
}

}  // namespace qerlin
