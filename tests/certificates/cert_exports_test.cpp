// The certificate exports as a host calls them: the list of the stores' signing certificates,
// their descriptions and the index of the chosen one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "QerlinUI.h"
#include "cert_store_fixture.h"
#include "certificates/cert_list.h"
#include "credentials/credentials.h"
#include "engine/engine.h"
#include "platform/text/text.h"

namespace qerlin {
namespace {

using test::Named;
using test::TestCertificate;

// Before each test the store root variable is pointed at the fixture's user folder. Reset frees
// the credential holders, the list factory, the module's list and the last error, so each test
// reads the stores afresh.
class CertificateExports : public test::CertStoreTest {
 protected:
  void SetUp() override {
    setenv("QERLINUI_CERTSTORE", userRoot().c_str(), 1);
    Reset();
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    FreeCredentialHolders();
    SetCertListFactory(nullptr);
    ReleaseCertList();
    TakeLastError();
  }

  // The out pointer starts at a non-null marker, so a failing call shows whether it cleared the
  // text or left it set.
  static std::string Text(int32_t index) {
    const char16_t* text = reinterpret_cast<const char16_t*>(1);
    if (!GetCertyficate(index, &text)) return text == nullptr ? "<false>" : "<false, text set>";
    return platform::Utf16ToUtf8(text);
  }

  TestCertificate ca_ = test::MakeCa("Centrum Zaufania");
};

// Jan's description appears at indexes 0 and 2, once for each storage of "My". The critical policy
// extension gives IsQualified=1. The organization holding quotes and a comma is quoted whole with
// doubled quotes. A notBefore of 23:00 still shows as that day. Index 4, equal to the count, fails
// and clears the text.
TEST_F(CertificateExports, CountAndOneLineDescriptions) {
  test::CertificateOptions o = Named("Jan Kowalski");
  o.organization = "Firma \"Kowalski\", Sp. z o.o.";
  o.notBefore = std::chrono::sys_days(std::chrono::year(2025) / 2 / 3) + std::chrono::hours(23);
  o.notAfter = std::chrono::sys_days(std::chrono::year(2030) / 4 / 5);
  o.extensions = {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}};
  Put("Root", "ca.pem", ca_.certificatePem());
  Put("My", "jan.pem", test::IssueCertificate(o, &ca_).certificatePem());
  test::CertificateOptions anna = Named("Anna");
  anna.notBefore = o.notBefore;
  anna.notAfter = o.notAfter;
  Put("TrustedPeople", "anna.der", test::IssueCertificate(anna, nullptr).certificateDer());

  // "My" and "TrustedPeople", each in system and registry storage of the current user.
  EXPECT_EQ(GetCertyficateCount(), 4);
  const std::string jan =
      "Name=Jan Kowalski\r\n"
      "NameFull=\"Organizacja = Firma \"\"Kowalski\"\", Sp. z o.o.\",Nazwa powszechna = Jan "
      "Kowalski\r\n"
      "Issuer=Centrum Zaufania\r\n"
      "IssuerFull=Organizacja = QerlinUI tests,Nazwa powszechna = Centrum Zaufania\r\n"
      "DateOf=2025-02-03\r\n"
      "DateTo=2030-04-05\r\n"
      "IsQualified=1\r\n";
  EXPECT_EQ(Text(0), jan);
  EXPECT_EQ(Text(2), jan);
  EXPECT_EQ(Text(1),
            "Name=Anna >>>(SelfSigned - podpis własny)\r\n"
            "NameFull=Organizacja = QerlinUI tests,Nazwa powszechna = Anna\r\n"
            "Issuer=Anna\r\n"
            "IssuerFull=Organizacja = QerlinUI tests,Nazwa powszechna = Anna\r\n"
            "DateOf=2025-02-03\r\n"
            "DateTo=2030-04-05\r\n"
            "IsQualified=0\r\n");
  EXPECT_EQ(Text(4), "<false>");

  const char16_t* first = nullptr;
  const char16_t* again = nullptr;
  ASSERT_TRUE(GetCertyficate(3, &first));
  ASSERT_TRUE(GetCertyficate(3, &again));
  EXPECT_EQ(first, again) << "the description is made once and kept";
}

// The list is read on first use and kept, so only Reset's release shows a certificate added later;
// that certificate counts twice, as in the first test.
TEST_F(CertificateExports, TheListIsReadOnceUntilFinalisation) {
  EXPECT_EQ(GetCertyficateCount(), 0);
  EXPECT_EQ(Text(0), "<false>");
  Put("My", "jan.pem", test::IssueCertificate(Named("Jan"), &ca_).certificatePem());
  EXPECT_EQ(GetCertyficateCount(), 0) << "a certificate added later is not seen";
  Reset();
  EXPECT_EQ(GetCertyficateCount(), 2);
}

// SetCertFile chooses an index only for a signed decimal number inside the list. An index past the
// end, a negative number, a file name or AUTHDATA text leaves -1. SetCertFileA takes narrow text
// and a password. Passing certificate bytes to SetCert drops the index without raising an error.
TEST_F(CertificateExports, TheCurrentIndexIsThatOfAChosenCertificateOfTheList) {
  Put("My", "a.pem", test::IssueCertificate(Named("A"), &ca_).certificatePem());
  Put("My", "b.pem", test::IssueCertificate(Named("B"), &ca_).certificatePem());
  ASSERT_EQ(GetCertyficateCount(), 4);
  EXPECT_EQ(GetCertCurrentIndex(), -1) << "nothing chosen";

  const struct {
    const char16_t* chosen;  // given to SetCertFile
    int32_t index;
  } cases[] = {
      {u"3", 3},
      {u"0", 0},
      {u"+1", 1},
      {u"4", -1},
      {u"-1", -1},
      {u"a.pem", -1},
      {u"AUTHDATA:NIP=5250000127,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17", -1},
  };
  for (const auto& c : cases) {
    SetCertFile(c.chosen, u"");
    EXPECT_EQ(GetCertCurrentIndex(), c.index) << platform::Utf16ToUtf8(c.chosen);
  }
  SetCertFileA("2", "haslo");
  EXPECT_EQ(GetCertCurrentIndex(), 2);
  const std::vector<uint8_t> pfx = ca_.pkcs12("");
  SetCert(pfx.data(), static_cast<int32_t>(pfx.size()), u"");
  EXPECT_EQ(GetCertCurrentIndex(), -1) << "certificate bytes replace the index";
  EXPECT_EQ(TakeLastError().ErrCode, 0);
}

}  // namespace
}  // namespace qerlin
