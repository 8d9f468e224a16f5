// A submission signed by a certificate of the stores, chosen by its index as a host does
// (SetCertFile with the index and the key's password), against the gateway emulator.
#include <gtest/gtest.h>

#include <cstdlib>

#include "certificates/cert_list.h"
#include "e2e/submission_fixture.h"
#include "platform/text/text.h"

namespace qerlin::test {
namespace {

class SignedByIndex : public SubmissionTest {
 protected:
  void SetUp() override {
    SubmissionTest::SetUp();
    if (IsSkipped()) return;
    const std::filesystem::path my = work() / "certstore" / "My";
    std::filesystem::create_directories(my);
    CertificateOptions jan;
    jan.commonName = "Jan Kowalski";
    WriteBytes(my / "b-jan.p12", IssueCertificate(jan, nullptr).pkcs12ForStore("hasło"));
    WriteText(my / "a-anna.pem", IssueCertificate(CertificateOptions{}, nullptr).certificatePem());
    setenv("QERLINUI_CERTSTORE", (work() / "certstore").c_str(), 1);
    ReleaseCertList();
  }

  // Submits one document signed by certificate `index` and waits for the end.
  std::vector<std::string> SubmitSignedBy(const char16_t* index, const char16_t* password) {
    NextCase();
    SetCertFile(index, password);
    Queue(InMemory("JPK_V7M.xml", JpkDocument()));
    void* session = SignSendJPK(1, RecordProgress, RecordFinish, 0);
    EXPECT_NE(session, nullptr) << LastError().second;
    return session ? WaitNumbers(session) : std::vector<std::string>{};
  }
};

TEST_F(SignedByIndex, TheChosenCertificateSignsTheHeader) {
  // "a-anna.pem" (no key), "b-jan.p12"; once in system, once in registry storage.
  ASSERT_EQ(GetCertyficateCount(), 4);
  for (const char16_t* index : {u"1", u"3"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(index));
    const std::vector<std::string> numbers = SubmitSignedBy(index, u"hasło");
    EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
    ASSERT_EQ(numbers.size(), 1u);
    ExpectDeliveredIntact(numbers[0], InMemory("JPK_V7M.xml", JpkDocument()), Credential::CertBytes,
                          true);
    EXPECT_EQ(GetCertCurrentIndex(), index[0] - u'0');
  }
}

TEST_F(SignedByIndex, AKeyThatDoesNotOpenEndsTheSubmissionWithItsReason) {
  const struct {
    const char16_t* index;
    const char16_t* password;
    const char* reason;
  } cases[] = {
      {u"1", u"złe hasło", "Failed to load certificate. Error code: 20488"},
      {u"2", u"", "Certificate doesn't contain a private key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(SubmitSignedBy(c.index, c.password), std::vector<std::string>{});
    EXPECT_EQ(LastError(), std::make_pair(-3, "SignXML: -3: Błąd podpisywania danych: (" +
                                                  std::string(c.reason) + ")"));
    EXPECT_TRUE(Requests("POST", "/InitUploadSigned").empty());
  }
}

}  // namespace
}  // namespace qerlin::test
