// GetUPO and BreakGetUPO against the gateway emulator: numbers in processing, accepted, refused
// and unknown, answers that carry nothing usable, and questions ended from the host's loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/loop/event_loop.h"
#include "submission_fixture.h"

namespace qerlin::test {
namespace {

using ::testing::HasSubstr;

const char* const kUpoReady = "Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO.";
const char* const kProcessing =
    "Sesja została poprawnie zakończona. Dane zostały poprawnie zapisane. Plik zostanie "
    "zweryfikowany.";
const char* const kBrokenText = "Proces odczytu UPO został przerwany.";

struct Answer {
  bool answered = false;
  int32_t status = -1;
  std::string text, upo;
};

Answer AskUpo(bool testMode, const std::string& number) {
  const char16_t* upo = nullptr;
  const char16_t* text = nullptr;
  Answer answer;
  answer.answered = GetUPO(testMode ? 1 : 0, platform::Utf8ToUtf16(number).c_str(), &upo,
                           &answer.status, &text) != 0;
  answer.text = platform::Utf16ToUtf8(text);
  answer.upo = platform::Utf16ToUtf8(upo);
  return answer;
}

class UpoQueries : public SubmissionTest {
 protected:
  // One document submitted in test mode; its number as the finish callback gave it.
  std::string SubmitOne(const std::string& scenario = "ok") {
    NextCase(scenario);
    UseCredential(Credential::CertBytes);
    Queue(InMemory("JPK_V7M.xml", JpkDocument()));
    void* session = Submit(/*testMode=*/true, Credential::CertBytes);
    EXPECT_NE(session, nullptr);
    if (!session) return {};
    WaitNumbers(session);
    const auto finishes = CallbackLog::Instance().Finishes();
    EXPECT_EQ(finishes.size(), 1u);
    return finishes.empty() ? std::string() : finishes[0].referenceNumber;
  }

  // An upload the gateway refuses once it looks into the parts (they hold no ZIP archive).
  std::string RefusedUpload() {
    gateway::HandMadeSubmissionOptions options;
    options.gatewayCertificatePem = emulator().gatewayKeyCertificatePem();
    options.authData = "<DaneAutoryzujace/>";
    options.archiveOverride = "to nie jest archiwum ZIP";
    const gateway::UploadRun run =
        gateway::RunUpload(gateway::MakeHandMadeSubmission(options), GatewayCall{.testMode = true});
    EXPECT_EQ(run.finish, 200) << run.errMsg;
    return run.referenceNumber;
  }
};

TEST_F(UpoQueries, ANumberInProcessingGetsItsReceiptOnceProcessingEnds) {
  const std::string number = SubmitOne("processing");
  ASSERT_THAT(number, ::testing::StartsWith("test:"));
  EXPECT_EQ(CallbackLog::Instance().Finishes()[0].status, 120);

  // The prefix in any case selects the test environment; the number goes without it.
  const Answer first = AskUpo(false, "TEST:" + number.substr(5));
  EXPECT_TRUE(first.answered);
  EXPECT_EQ(first.status, 120);
  EXPECT_EQ(first.text, kProcessing);
  EXPECT_EQ(first.upo, "");

  const Answer second = AskUpo(true, number.substr(5));
  EXPECT_TRUE(second.answered);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.text, kUpoReady);
  EXPECT_THAT(second.upo,
              HasSubstr("<NumerReferencyjny>" + number.substr(5) + "</NumerReferencyjny>"));
  for (const auto& request : Requests("GET", "/Status/"))
    EXPECT_EQ(request.path, "/api/Storage/Status/" + number.substr(5));
  EXPECT_EQ(LastError().first, 0);
}

TEST_F(UpoQueries, EachAnswerOfTheGatewayReachesTheHost) {
  const std::string stuck = SubmitOne("status-stuck");
  const std::string accepted = SubmitOne("ok");
  const std::string refused = "test:" + RefusedUpload();
  struct Case {
    std::string scenario, number;
    bool answered;
    int32_t status;
    std::string text;
    bool receipt = false;  // the UPO names the number
    size_t boxes = 0;
  };
  const Case cases[] = {
      {"status-stuck", stuck, true, 120, kProcessing},
      {"ok", accepted, true, 200, kUpoReady, true},
      {"ok", refused, true, 410, "Przesłane pliki nie są prawidłowym archiwum ZIP."},
      // A number the gateway does not know is answered 400 with "Errors".
      {"ok", "test:0123456789abcdef", true, 300, "Nieprawidłowy numer referencyjny."},
      {"status-code-text", accepted, true, 301, "Dokument w trakcie przetwarzania."},
      // Answers without anything usable: status 0 and empty texts.
      {"status-500-html", accepted, true, 0, ""},
      {"status-code-abc", accepted, false, 0, ""},
      {"status-json-deep", accepted, true, 0, ""},
      {"tls-gateway-unknown-ca", accepted, false, 0, "", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario + " " + c.number);
    NextCase(c.scenario);
    const Answer answer = AskUpo(false, c.number);
    EXPECT_EQ(answer.answered, c.answered);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.text, c.text);
    if (c.receipt) {
      EXPECT_THAT(answer.upo,
                  HasSubstr("<NumerReferencyjny>" + c.number.substr(5) + "</NumerReferencyjny>"));
    } else {
      EXPECT_EQ(answer.upo, "");
    }
    EXPECT_EQ(Requests("GET", "/Status/" + c.number.substr(5)).size(), c.boxes ? 0u : 1u);
    EXPECT_EQ(platform::TakeRecordedMessageBoxes().size(), c.boxes);
    EXPECT_EQ(LastError().first, 0);  // a question that fails sets no error
  }
}

TEST_F(UpoQueries, BreakGetUpoEndsARunningQuestionFromTheHostsLoop) {
  const std::string number = SubmitOne("ok");
  const std::u16string plain = platform::Utf8ToUtf16(number.substr(5));
  // By its number, then with null (every running question).
  for (const char16_t* breakWith : {plain.c_str(), static_cast<const char16_t*>(nullptr)}) {
    SCOPED_TRACE(breakWith ? "by number" : "all");
    NextCase("status-slow");
    int broken = -1;
    platform::CurrentLoop()->post([&broken, breakWith] { broken = BreakGetUPO(breakWith); });
    const Answer answer = AskUpo(true, number);
    EXPECT_EQ(broken, 1);
    EXPECT_FALSE(answer.answered);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.text, "");
    EXPECT_EQ(answer.upo, "");
    EXPECT_EQ(LastError(), std::make_pair(-20100, std::string(kBrokenText)));
  }

  // No question runs any more.
  EXPECT_FALSE(BreakGetUPO(platform::Utf8ToUtf16(number).c_str()));
  EXPECT_EQ(LastError(), std::make_pair(-20, "Nie znaleziono uruchomionego GetUPO dla numeru " +
                                                 number.substr(5) + "."));
  EXPECT_FALSE(BreakGetUPO(nullptr));
  EXPECT_EQ(LastError(), std::make_pair(-21, std::string("Nie znaleziono uruchomionych GetUPO ")));
}

}  // namespace
}  // namespace qerlin::test
