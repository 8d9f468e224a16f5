// Every fault the gateway, the storage service or the host's set-up can bring, as the host
// receives it: the last error after WaitForEnd, the finish callback's code and text, and the
// reference numbers kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "submission_fixture.h"
#include "support/test_timeouts.h"

namespace qerlin::test {
namespace {

using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string Refusal(const std::string& reasons) {
  return "Wystąpił problem \"" + reasons + "\" z certyfikatem strony 127.0.0.1.";
}

const char* const kStarted = "Rozpoczęto przesyłanie pliku.";  // an upload that was never finished
const char* const kAccepted = "Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO.";

struct FaultCase {
  std::string scenario;
  int32_t code;
  std::string text;  // the session's error text (its start when `prefixOnly`)
  bool prefixOnly = false;
  bool numberKept = false;  // the document's number is reported
  int32_t status = 0;       // what the status question brings for it
  std::string statusText{};
  size_t boxes = 0;  // message boxes shown
  Credential credential = Credential::CertBytes;
  bool garbageGatewayKey = false;
  std::string gatewayKeyFile{};  // instead of the emulator's key
  bool testMode = true;
  bool bigDocument = false;               // two parts
  int puts = -1;                          // PUTs the storage received; -1: not counted
  std::optional<GatewayLimits> limits{};  // the gateway's limits while the case runs
};

// Limits that refuse a trickling answer within seconds, each shortened only for the request it
// tests: the other requests keep the normal limits, however slowly the machine runs them.
const std::chrono::milliseconds kShortDeadline = Scaled(2s);
const std::chrono::milliseconds kShortWindow = Scaled(1s);
GatewayLimits ShortDeadlineFor(GatewayRequest kind) {
  GatewayLimits limits;
  switch (kind) {
    case GatewayRequest::InitUpload:
      limits.initUploadDeadline = kShortDeadline;
      break;
    case GatewayRequest::FinishUpload:
      limits.finishUploadDeadline = kShortDeadline;
      break;
    case GatewayRequest::Status:
      limits.statusDeadline = kShortDeadline;
      break;
  }
  return limits;
}
GatewayLimits ShortStorageWindow() {
  GatewayLimits limits;
  limits.transferLowSpeed = {.bytesPerSecond = 1024, .window = kShortWindow};
  return limits;
}
// A limit as the error texts give it.
std::string LimitText(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
}
const std::string kPastDeadline =
    "Przekroczono limit czasu żądania (" + LimitText(kShortDeadline) + ").";
const std::string kTooSlow =
    "Przesyłanie danych zbyt wolne: mniej niż 1024 B/s przez " + LimitText(kShortWindow) + ".";

// Replaces the gateway's limits while it lives.
class ShortLimits {
 public:
  explicit ShortLimits(const std::optional<GatewayLimits>& limits) : on_(limits.has_value()) {
    if (on_) SetGatewayLimitsForTesting(limits);
  }
  ~ShortLimits() {
    if (on_) SetGatewayLimitsForTesting(std::nullopt);
  }
  ShortLimits(const ShortLimits&) = delete;
  ShortLimits& operator=(const ShortLimits&) = delete;

 private:
  bool on_;
};

class SubmissionFaults : public SubmissionTest {
 protected:
  void Run(const FaultCase& c) {
    SCOPED_TRACE(c.scenario + " with " + CredentialName(c.credential));
    NextCase(c.scenario);
    const ShortLimits limits(c.limits);
    if (!c.gatewayKeyFile.empty()) {
      SetPublicKeyFile(platform::Utf8ToUtf16(c.gatewayKeyFile).c_str(), u"");
    } else if (c.garbageGatewayKey) {
      WriteFile(work() / "garbage-key.pem",
                "-----BEGIN CERTIFICATE-----\nnie klucz\n-----END CERTIFICATE-----\n");
      SetPublicKeyFile(platform::Utf8ToUtf16((work() / "garbage-key.pem").string()).c_str(), u"");
    } else {
      SetPublicKeyFile(platform::Utf8ToUtf16(gateway_->gatewayKeyFile().string()).c_str(), u"");
    }
    UseCredential(c.credential);
    Queue(InMemory("JPK_V7M.xml",
                   c.bigDocument ? JpkDocumentWithRandomNote(10'500'000) : JpkDocument()));
    const auto start = std::chrono::steady_clock::now();
    void* session = Submit(c.testMode, c.credential);
    ASSERT_NE(session, nullptr) << LastError().second;
    const std::vector<std::string> numbers = WaitNumbers(session);
    elapsed = std::chrono::steady_clock::now() - start;

    const auto [code, text] = LastError();
    EXPECT_EQ(code, c.code);
    // The access token of a storage address never reaches the host.
    EXPECT_EQ(text.find("sig="), std::string::npos) << text;
    if (c.prefixOnly) {
      EXPECT_THAT(text, StartsWith(c.text));
    } else {
      EXPECT_EQ(text, c.text);
    }

    ASSERT_EQ(numbers.size(), c.numberKept ? 1u : 0u);
    const auto finishes = CallbackLog::Instance().Finishes();
    ASSERT_EQ(finishes.size(), 1u);  // once per number, or once without one
    const CallbackLog::Finish& f = finishes[0];
    EXPECT_EQ(f.referenceNumber, c.numberKept ? (c.testMode ? "test:" : "") + numbers[0] : "");
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.statusText, c.statusText);
    if (c.status != 200) {
      EXPECT_EQ(f.upo, "");
    }
    EXPECT_FALSE(f.userBreak);
    EXPECT_EQ(f.err, code);
    EXPECT_EQ(f.errMsg, text);

    const auto boxes = platform::TakeRecordedMessageBoxes();
    EXPECT_EQ(boxes.size(), c.boxes);
    for (const auto& box : boxes) EXPECT_TRUE(text.ends_with(box.text)) << box.text;
    if (c.puts >= 0) {
      EXPECT_EQ(Requests("PUT", "/blob/").size(), static_cast<size_t>(c.puts));
    }
    if (c.code == 0) {
      ExpectDeliveredIntact(numbers[0], InMemory("JPK_V7M.xml", JpkDocument()), c.credential,
                            c.testMode);
    }
  }

  // The upload was tried three times with the one answer to the one header, and not finished.
  void ExpectThreeAttemptsOfOneHeader(const std::string& scenario) {
    EXPECT_GE(elapsed, 1000ms) << scenario << ": two pauses of 500 ms between the three attempts";
    EXPECT_EQ(Requests("POST", "/InitUploadSigned").size(), 1u) << scenario;
    EXPECT_TRUE(Requests("POST", "/FinishUpload").empty()) << scenario;
  }

  std::chrono::steady_clock::duration elapsed{};
};

TEST_F(SubmissionFaults, EachFaultReachesTheHostWithItsCodeAndText) {
  const std::string startedOnly = kStarted;
  const FaultCase cases[] = {
      {"init-400-code-number", -4, "SendXML: 120: Podpis dokumentu InitUpload jest nieprawidłowy."},
      {"init-400-code-text", -4, "SendXML: 120: Podpis dokumentu InitUpload jest nieprawidłowy."},
      {"init-400-code-missing", -4, "SendXML: -1: Żądanie jest nieprawidłowe."},
      {"init-400-code-object", -4, "SendXML: 400: Żądanie jest nieprawidłowe."},
      {"init-503-json", -4, "SendXML: 503: Usługa jest chwilowo niedostępna."},
      {"init-500-html", -4,
       "SendXML: 500: <html><head><title>500 - Internal server error.</title></head>"
       "<body><h1>Server Error</h1></body></html>"},
      // Answers nested too deeply are not read as JSON: the raw text is the message.
      {.scenario = "init-json-deep",
       .code = -4,
       .text = "SendXML: 400: {\"Code\":120,\"Message\":[[[[",
       .prefixOnly = true},
      {.scenario = "finish-json-deep",
       .code = -6,
       .text = "FinishUpload: 500: {\"Message\":[[[[",
       .prefixOnly = true,
       .numberKept = true,
       .status = 100,
       .statusText = startedOnly},
      {.scenario = "status-json-deep", .code = 0, .text = "", .numberKept = true},
      // A part refused once is sent again with the next attempt.
      {.scenario = "storage-503-once",
       .code = 0,
       .text = "",
       .numberKept = true,
       .status = 200,
       .statusText = kAccepted,
       .puts = 2},
      // Blanks around the number are not part of it.
      {.scenario = "reference-blanks",
       .code = 0,
       .text = "",
       .numberKept = true,
       .status = 200,
       .statusText = kAccepted},
      {.scenario = "upload-list-no-headers",
       .code = 0,
       .text = "",
       .numberKept = true,
       .status = 200,
       .statusText = kAccepted},
      {.scenario = "upload-header-duplicate",
       .code = 0,
       .text = "",
       .numberKept = true,
       .status = 200,
       .statusText = kAccepted},
      {.scenario = "finish-500-json",
       .code = -6,
       .text = "FinishUpload: 500: Błąd zakończenia sesji.",
       .numberKept = true,
       .status = 100,
       .statusText = startedOnly},
      {.scenario = "finish-502-html",
       .code = -6,
       .text = "FinishUpload: 502: <html><body>Bad Gateway</body></html>",
       .numberKept = true,
       .status = 100,
       .statusText = startedOnly},
      // Status answers that carry nothing usable leave status 0 and empty texts.
      {.scenario = "status-code-abc", .code = 0, .text = "", .numberKept = true},
      {.scenario = "status-500-html", .code = 0, .text = "", .numberKept = true},
      {.scenario = "status-code-text",
       .code = 0,
       .text = "",
       .numberKept = true,
       .status = 301,
       .statusText = "Dokument w trakcie przetwarzania."},
      {.scenario = "processing",
       .code = 0,
       .text = "",
       .numberKept = true,
       .status = 120,
       .statusText = "Sesja została poprawnie zakończona. Dane zostały poprawnie zapisane. "
                     "Plik zostanie zweryfikowany."},
      {.scenario = "tls-gateway-unknown-ca",
       .code = -4,
       .text = "SendXML: -4: " + Refusal("Unknown CA"),
       .boxes = 1},
      {.scenario = "tls-gateway-other-host",
       .code = -4,
       .text = "SendXML: -4: " + Refusal("Identity mismatch"),
       .boxes = 1,
       .credential = Credential::AuthData},
      {.scenario = "tls-gateway-expired",
       .code = -4,
       .text = "SendXML: -4: " + Refusal("Expiried"),
       .boxes = 1},
      {.scenario = "tls-gateway-intermediate",
       .code = 0,
       .text = "",
       .numberKept = true,
       .status = 200,
       .statusText = kAccepted,
       .credential = Credential::AuthData},
      {.scenario = "ok", .code = -1, .text = "Brak certyfikatu.", .credential = Credential::None},
      // Production: the test key loaded by the cases above is kept for the module's life.
      {.scenario = "ok",
       .code = -1,
       .text = "CryptAESKey: There were errors reading key material:",
       .prefixOnly = true,
       .garbageGatewayKey = true,
       .testMode = false},
  };
  for (const FaultCase& c : cases) Run(c);
  // A device as the key file is not read: the submission fails with a code and a text
  // (production: the test key loaded above is kept for the module's life).
  Run({.scenario = "ok",
       .code = -1,
       .text = "CryptAESKey: No gateway public key is available",
       .prefixOnly = true,
       .gatewayKeyFile = "/dev/zero",
       .testMode = false});
  // Nothing reached the gateway without a certificate or a usable gateway key.
  EXPECT_TRUE(Requests("POST", "/InitUploadSigned").empty());
}

TEST_F(SubmissionFaults, AnUploadIsTriedThreeTimesAndItsNumberStillReported) {
  const std::string startedOnly = kStarted;
  const FaultCase cases[] = {
      {.scenario = "upload-list-surplus",
       .code = -5,
       .text = "SendBlobs: Incorrect json file",
       .numberKept = true,
       .status = 100,
       .statusText = startedOnly,
       .puts = 0},
      // The address is named without its query, which holds the storage's access token.
      {.scenario = "upload-url-invalid",
       .code = -5,
       .text = "SendBlobs: Invalid address: https://127.0.0.1:",
       .prefixOnly = true,
       .numberKept = true,
       .status = 100,
       .statusText = startedOnly,
       .puts = 0},
      // A part the storage never keeps.
      {.scenario = "storage-403-first",
       .code = -5,
       .text = "SendBlobs: Część 1 nie została zapisana: HTTP 403.",
       .numberKept = true,
       .status = 100,
       .statusText = startedOnly,
       .puts = 3},
      // An answer that is no JSON object gives no number and no upload.
      {.scenario = "init-200-not-json",
       .code = -5,
       .text = "SendBlobs: Incorrect json file",
       .puts = 0},
      // A number with a control character is no number: one finish callback, without it.
      {.scenario = "reference-crlf",
       .code = -5,
       .text = "SendBlobs: Incorrect json file",
       .puts = 0},
      {.scenario = "reference-nul",
       .code = -5,
       .text = "SendBlobs: Incorrect json file",
       .puts = 0},
  };
  for (const FaultCase& c : cases) {
    Run(c);
    ExpectThreeAttemptsOfOneHeader(c.scenario);
  }
}

// An answer that trickles in never holds a submission up: the small requests end at their
// deadline, an upload once it moves too little.
TEST_F(SubmissionFaults, ATricklingAnswerEndsAtTheLimitThatItBroke) {
  const FaultCase cases[] = {
      {.scenario = "init-trickle",
       .code = -4,
       .text = "SendXML: -4: " + kPastDeadline,
       .limits = ShortDeadlineFor(GatewayRequest::InitUpload)},
      {.scenario = "storage-trickle-first",
       .code = -5,
       .text = "SendBlobs: " + kTooSlow,
       .numberKept = true,
       .status = 100,
       .statusText = kStarted,
       .puts = 3,
       .limits = ShortStorageWindow()},
      {.scenario = "finish-trickle",
       .code = -6,
       .text = "FinishUpload: -6: " + kPastDeadline,
       .numberKept = true,
       .status = 100,
       .statusText = kStarted,
       .limits = ShortDeadlineFor(GatewayRequest::FinishUpload)},
      // The status question fails: status 0 and empty texts, no error.
      {.scenario = "status-trickle",
       .code = 0,
       .text = "",
       .numberKept = true,
       .limits = ShortDeadlineFor(GatewayRequest::Status)},
  };
  for (const FaultCase& c : cases) Run(c);
}

TEST_F(SubmissionFaults, AConnectionLostDuringTheSecondPartFailsAfterThreeWholeAttempts) {
  Run({.scenario = "storage-drop-second",
       .code = -5,
       .text = "SendBlobs: ",
       .prefixOnly = true,
       .numberKept = true,
       .status = 100,
       .statusText = kStarted,
       .bigDocument = true,
       .puts = 6});  // both parts, three times
  ExpectThreeAttemptsOfOneHeader("storage-drop-second");
}

TEST_F(SubmissionFaults, AFailureOfTheSecondDocumentKeepsTheFirstAndLeavesTheThirdUntouched) {
  UseCredential(Credential::CertBytes);
  for (const char* name : {"a.xml", "b.xml", "c.xml"}) Queue(InMemory(name, JpkDocument(name)));
  // The gateway fails from the second document on.
  CallbackLog::Instance().onProgress = [this](CallbackLog::Progress& p, QBool*) {
    if (p.text.rfind("Obliczanie skrótu", 0) == 0 && p.text.ends_with("(1)"))
      emulator().setScenario("init-500-html");
  };
  void* session = Submit(/*testMode=*/false, Credential::CertBytes);
  ASSERT_NE(session, nullptr);
  const std::vector<std::string> numbers = WaitNumbers(session);
  ASSERT_EQ(numbers.size(), 1u);
  ASSERT_EQ(emulator().verdicts().size(), 1u);
  EXPECT_EQ(emulator().verdicts()[0].referenceNumber, numbers[0]);
  EXPECT_EQ(Requests("POST", "/InitUploadSigned").size(), 2u);  // the third never went out

  const auto [code, text] = LastError();
  EXPECT_EQ(code, -4);
  EXPECT_THAT(text, StartsWith("SendXML: 500: <html>"));
  const auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].referenceNumber, numbers[0]);  // production: no prefix
  EXPECT_EQ(finishes[0].err, -4);
  EXPECT_EQ(finishes[0].errMsg, text);
}

// A file checked when it was queued and written over in UTF-16 before it is sent: the earlier
// document goes, this one is refused before its header is signed, and nothing of it is sent.
TEST_F(SubmissionFaults, AFileChangedAfterItWasQueuedIsRefusedBeforeItsHeader) {
  UseCredential(Credential::CertBytes);
  Queue(InFile("pierwszy.xml", JpkDocument("Pierwszy.")));
  Queue(InFile("zmieniony.xml", JpkDocument("Zmieniony.")));
  const std::filesystem::path changed = work() / "dokumenty" / "zmieniony.xml";
  std::string utf16 = "\xFF\xFE";
  for (char16_t unit : platform::Utf8ToUtf16(JpkDocument("Zmieniony."))) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  WriteFile(changed, utf16);

  void* session = Submit(/*testMode=*/false, Credential::CertBytes);
  ASSERT_NE(session, nullptr);
  const std::vector<std::string> numbers = WaitNumbers(session);
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_EQ(Requests("POST", "/InitUploadSigned").size(), 1u);
  const std::string text = "InitUpload: Plik \"" + changed.string() +
                           "\" nie może zostać wysłany: jest zapisany w kodowaniu UTF-16, a "
                           "bramka przyjmuje dokumenty JPK wyłącznie w kodowaniu UTF-8.";
  EXPECT_EQ(LastError(), std::make_pair(-1, text));
  const auto finishes = CallbackLog::Instance().Finishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].referenceNumber, numbers[0]);
  EXPECT_EQ(finishes[0].err, -1);
  EXPECT_EQ(finishes[0].errMsg, text);
}

}  // namespace
}  // namespace qerlin::test
