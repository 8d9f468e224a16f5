/*
 * Tests TCertList, the list of signing certificates read from store folders that the tests fill
 * with Put, and the functions that turn certificate times into time points and day numbers. Each
 * certificate file shows up twice in a list, once from system storage and once from registry
 * storage, so every count is twice the number of files. The list can filter by qualification and
 * by validity, either at the start of the local day or at a given moment. It describes its entries
 * as lines of text, each paired with the certificate's index.
 */
#include "certificates/signing_cert_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cert_store_fixture.h"
#include "platform/text/format_settings.h"

namespace qerlin {
namespace {

using std::chrono::days;
using std::chrono::hours;
using test::Named;
using test::TestCertificate;

// The machine's zone for these tests: Warsaw, whose midnight is not UTC's.
class WarsawTime {
 public:
  WarsawTime() {
    const char* zone = std::getenv("TZ");
    saved_ = zone ? std::optional<std::string>(zone) : std::nullopt;
    // tzset makes the C library read TZ again; without that call, local-time conversions would
    // keep using the old zone.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  // Puts back the saved zone, or removes TZ if it was unset before, so later tests run in the
  // machine's own zone.
  ~WarsawTime() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Gives a UTC time point: midnight of the day plus the hours and minutes. At(2026, 3, 9, 23, 30)
// is 23:30 UTC on 9 March, which is 00:30 on 10 March in Warsaw.
CertDateTime At(int year, unsigned month, unsigned day, int hour, int minute = 0) {
  return std::chrono::sys_days(std::chrono::year_month_day{
             std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)}) +
         hours(hour) + std::chrono::minutes(minute);
}

class SigningCertList : public test::CertStoreTest {
 protected:
  // The root is the only file in the Root store when each test starts; TheChosenCertificate counts
  // on that.
  void SetUp() override { Put("Root", "root.pem", root_.certificatePem()); }

  TestCertificate Issue(const std::string& name, CertDateTime from, CertDateTime to,
                        bool qualified = false) {
    test::CertificateOptions o = Named(name);
    o.notBefore = from;
    o.notAfter = to;
    // A critical certificatePolicies extension is one of the two things that make
    // IsQualifiedCertificate true.
    if (qualified) o.extensions = {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}};
    return test::IssueCertificate(o, &root_);
  }

  static std::vector<std::string> Texts(const TCertificationLines& lines) {
    std::vector<std::string> texts;
    for (const auto& [text, index] : lines) texts.push_back(text);
    return texts;
  }

  // Valid long before and after the moments of these tests.
  TestCertificate root_ = [] {
    test::CertificateOptions o = test::CaNamed("Główne CA");
    o.notBefore = At(2020, 1, 1, 0);
    o.notAfter = At(2040, 1, 1, 0);
    return test::IssueCertificate(o, nullptr);
  }();
};

TEST_F(SigningCertList, DefaultStoresAreMyAndTrustedPeopleInAnyLetterCase) {
  const CertDateTime from = At(2025, 1, 1, 0), to = At(2035, 1, 1, 0);
  Put("my", "a.pem", Issue("Z magazynu my", from, to).certificatePem());
  Put("TRUSTEDPEOPLE", "a.pem", Issue("Zaufana osoba", from, to).certificatePem());
  Put("Other", "a.pem", Issue("Inny magazyn", from, to).certificatePem());

  // An empty store name selects the default stores, and their folders match in any letter case.
  // The Other folder is left out, so the count is two files, each listed twice.
  TCertList list("", roots());
  EXPECT_EQ(list.PodpisEl()->GetListaMagazynCertyfikatowName(), "My,TrustedPeople");
  ASSERT_EQ(list.CertificateCount(), 4);
  // Folders sort by their bytes: "TRUSTEDPEOPLE" before "my"; system storage, then registry.
  const char* const names[] = {"Zaufana osoba", "Z magazynu my", "Zaufana osoba", "Z magazynu my"};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.CertCaption(i), names[i]);
    EXPECT_EQ(list.Certificates(i)->Name(), names[i]);
  }

  TCertList other("Other", roots());
  ASSERT_EQ(other.CertificateCount(), 2);
  EXPECT_EQ(other.Certificates(0)->Name(), "Inny magazyn");
}

TEST_F(SigningCertList, CertificatesDescribeThemselves) {
  const TestCertificate cert =
      Issue("Jan Kowalski", At(2025, 3, 4, 5, 6), At(2027, 8, 9, 10), true);
  Put("My", "jan.pem", cert.certificatePem());
  TCertList list("", roots());
  const std::shared_ptr<const TCert> jan = list.Certificates(1);
  ASSERT_TRUE(jan);
  EXPECT_EQ(jan->Index(), 1);
  EXPECT_EQ(jan->Name(), "Jan Kowalski");
  EXPECT_EQ(jan->NameFull(), "Organizacja = QerlinUI tests\r\nNazwa powszechna = Jan Kowalski\r\n");
  EXPECT_EQ(jan->Issuer(), "Główne CA");
  EXPECT_EQ(jan->IssuerFull(), "Organizacja = QerlinUI tests\r\nNazwa powszechna = Główne CA\r\n");
  EXPECT_EQ(jan->DataWaznosciOd(), At(2025, 3, 4, 5, 6));
  EXPECT_EQ(jan->DataWaznosciDo(), At(2027, 8, 9, 10));
  EXPECT_TRUE(jan->Kwalifikowany());
  // For an index outside 0..count-1, Certificates returns null, but CertCaption throws
  // std::out_of_range.
  EXPECT_EQ(list.Certificates(2), nullptr);
  EXPECT_EQ(list.Certificates(-1), nullptr);
  EXPECT_THROW(list.CertCaption(2), std::out_of_range);
}

TEST_F(SigningCertList, TheChosenCertificate) {
  const TestCertificate cert = Issue("Jan", At(2025, 1, 1, 0), At(2035, 1, 1, 0));
  Put("My", "jan.pem", cert.certificatePem());
  TCertList list("", roots());
  EXPECT_EQ(list.CertIndex(), -1);
  EXPECT_EQ(list.Certyfikat(), nullptr);
  list.SetCertIndex(1);
  const StoreCertificateRef chosen = list.Certyfikat();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(X509_cmp(chosen->certificate(), cert.certificate.get()), 0);
  // SelectCertificate stores the index even when no certificate has it: 2 is not below the count
  // of 2, so the result is null, yet CertIndex becomes 2.
  EXPECT_EQ(list.SelectCertificate(2), nullptr) << "not below the count";
  EXPECT_EQ(list.CertIndex(), 2);
  EXPECT_EQ(list.SelectCertificate(-5), nullptr);
  EXPECT_EQ(X509_cmp(chosen->certificate(), cert.certificate.get()), 0)
      << "a certificate handed out outlives later selections";

  // Selecting asks for the gateway's root certificates, which are only recorded.
  EXPECT_EQ(RootCertificateNamesAsked(),
            (std::vector<std::string>{"DigiCertHighAssuranceEVRootCA_pem",
                                      "GeoTrust_EV_RSA_CA_2018_pem"}));
  // The Root folder still holds only the root from SetUp, so the asked root names are recorded but
  // never written into the store.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(userRoot() / "Root"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SigningCertList, HandedOutCertificatesOutliveTheList) {
  const TestCertificate cert = Issue("Jan", At(2025, 1, 1, 0), At(2035, 1, 1, 0));
  Put("My", "jan.pem", cert.certificatePem());
  auto list = std::make_unique<TCertList>("", roots());
  const StoreCertificateRef kept = list->SelectCertificate(0);
  const std::shared_ptr<const TCert> entry = list->Certificates(1);
  list.reset();
  EXPECT_EQ(X509_cmp(kept->certificate(), cert.certificate.get()), 0);
  EXPECT_EQ(entry->Name(), "Jan");
}

TEST_F(SigningCertList, ActiveCertificatesAreThoseValidAtTheStartOfToday) {
  WarsawTime zone;
  // Now: 2026-03-10 12:00 in Warsaw (11:00 UTC); the day began at 2026-03-09 23:00 UTC.
  const CertDateTime now = At(2026, 3, 10, 11);
  const CertDateTime longAgo = At(2025, 1, 1, 0), later = At(2027, 1, 1, 0);
  // Today began at 23:00 UTC on 9 March. At that moment only file 2 (from 23:00) and file 4 (until
  // 23:30) are valid. Files 1 and 3 start later, and file 5 ended at 22:00.
  Put("My", "1.pem", Issue("Od 10:00", At(2026, 3, 10, 9), later).certificatePem());
  Put("My", "2.pem", Issue("Od północy", At(2026, 3, 9, 23), later, true).certificatePem());
  Put("My", "3.pem", Issue("Od 00:30", At(2026, 3, 9, 23, 30), later).certificatePem());
  Put("My", "4.pem", Issue("Do 00:30", longAgo, At(2026, 3, 9, 23, 30)).certificatePem());
  Put("My", "5.pem", Issue("Do wczoraj", longAgo, At(2026, 3, 9, 22)).certificatePem());

  // Each certificate is listed twice (system and registry storage): indexes i and i + 5.
  TCertList list("My", roots(), [&] { return now; });
  TCertificationLines lines = {{"earlier line", 99}};
  // The first flag keeps only qualified certificates and the second only those active at the start
  // of today. The list appends, so the earlier line stays first; files 2 and 4 follow at indexes 1
  // and 3, then again at 6 and 8.
  list.GetCertificationList(lines, false, true);
  const std::string fromMidnight =
      "Od północy - wystawione przez: Główne CA ważny od 2026-03-09 do 2027-01-01";
  // File 4 has expired by now but was valid at the start of the day, so it is listed and marked.
  // Dates print as UTC days, which is why file 2's 00:30 start in Warsaw shows as 2026-03-09.
  const std::string until0030 =
      "Do 00:30 >>>(Invalid - nieważny)[Expired - Przedawniony] - wystawione przez: Główne CA "
      "ważny od 2025-01-01 do 2026-03-09";
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"earlier line", fromMidnight, until0030,
                                                    fromMidnight, until0030}));
  EXPECT_EQ(lines[1].second, 1);
  EXPECT_EQ(lines[2].second, 3);
  EXPECT_EQ(lines[4].second, 8);

  TCertificationLines qualified;
  // Only file 2 is qualified, so the two lines point at its copies, indexes 1 and 6.
  list.GetCertificationList(qualified, true, false);
  ASSERT_EQ(qualified.size(), 2u);
  EXPECT_EQ(qualified[1].second, 6);
  TCertificationLines all;
  list.GetCertificationList(all, false, false);
  EXPECT_EQ(all.size(), 10u);

  // Refresh compares with the moment itself: at noon the certificate of 10:00 is valid.
  list.Refresh(false, true, now);
  ASSERT_EQ(list.CertificateCount(), 6);
  // CertCaption counts positions in the filtered list, while Certificates keeps the original
  // indexes. Index 3 is file 4, which was filtered out, so it gives null.
  EXPECT_EQ(list.CertCaption(0), "Od 10:00");
  EXPECT_EQ(list.CertCaption(2), "Od 00:30");
  EXPECT_EQ(list.Certificates(3), nullptr);
  // The moment is not used when only qualification filters, so an empty time point is passed.
  list.Refresh(true, false, CertDateTime{});
  ASSERT_EQ(list.CertificateCount(), 2);
  EXPECT_EQ(list.CertCaption(0), "Od północy");
  EXPECT_EQ(list.Certificates(6)->Index(), 6);
}

TEST_F(SigningCertList, StoreNamesOfTheClassOperation) {
  MakeStore("My");
  MakeStore("Root");
  std::vector<std::string> names = {"kept"};
  // GetListaMagazynow appends: the kept entry stays first, and the two folders created above come
  // right after it.
  TCertList::GetListaMagazynow(names, roots());
  ASSERT_EQ(names.size(), 1u + 18 * 2);
  EXPECT_EQ(names[1], "My");
  EXPECT_EQ(names[2], "Root");
}

TEST_F(SigningCertList, AuthorizingDataAreKeptAsAWhole) {
  TCertList list("", roots());
  EXPECT_TRUE(list.AuthData().IsEmpty());
  TAuthData data;
  data.SetAsComma("NIP=5250000127,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17");
  list.SetAuthData(data);
  EXPECT_EQ(list.AuthData().GetAsComma(), data.GetAsComma());
}

TEST_F(SigningCertList, LinesWriteTheDatesInTheProcessShortDateFormat) {
  Put("My", "1.pem", Issue("Jan", At(2025, 1, 2, 10), At(2027, 1, 31, 22), true).certificatePem());
  // The previous settings are put back before any assertion, so a failed assertion cannot leave
  // the dd.MM.yyyy format for later tests.
  const auto previous = platform::ReplaceProcessFormatSettings(
      platform::FormatSettings{"dd.MM.yyyy", ".", ",", platform::kProcessTwoDigitYearWindow});
  TCertList list("My", roots());
  TCertificationLines lines;
  list.GetCertificationList(lines, false, false);
  platform::ReplaceProcessFormatSettings(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, "Jan - wystawione przez: Główne CA ważny od 02.01.2025 do 31.01.2027");
}

TEST(CertificateDates, AreUtcDays) {
  EXPECT_EQ(CertificateDay(At(2026, 12, 31, 23, 59)),
            AuthDataFormatSettings::DayNumberFromDate(2026, 12, 31));
  // Day numbers count from 30 December 1899 as day 0. The time of day is dropped, so noon on that
  // day gives 0, and 23:59 on 31 December 2026 still gives that day's number.
  EXPECT_EQ(CertificateDay(At(1899, 12, 30, 12)), 0);
  const char* const kTime = "20260310235959Z";
  platform::Handle<ASN1_TIME, ASN1_TIME_free> time(ASN1_TIME_new());
  ASSERT_EQ(ASN1_TIME_set_string(time.get(), kTime), 1);
  // CertificateTime keeps the seconds: 20260310235959Z becomes 23:59 plus 59 seconds.
  EXPECT_EQ(CertificateTime(time.get()), At(2026, 3, 10, 23, 59) + std::chrono::seconds(59));
}

}  // namespace
}  // namespace qerlin
