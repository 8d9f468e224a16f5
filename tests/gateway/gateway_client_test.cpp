// The gateway and storage client against the emulator: each scenario row names what the
// emulator serves and what the client must report.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "emulator_session.h"
#include "platform/net/http_client.h"
#include "platform/text/text.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
#include "support/test_timeouts.h"

namespace qerlin::gateway {
namespace {

using Json = nlohmann::ordered_json;

// Fixed authorization block that the fixture's submission helper puts into each hand-made
// submission, so every scenario sends a header with the same content.
const std::string kAuthData =
    R"(<podp:DaneAutoryzujace xmlns:podp="http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/">)"
    R"(<podp:NIP>5260250274</podp:NIP><podp:ImiePierwsze>Jan</podp:ImiePierwsze>)"
    R"(<podp:Nazwisko>Kowalski</podp:Nazwisko><podp:DataUrodzenia>1980-05-17</podp:DataUrodzenia>)"
    R"(<podp:Kwota>0.00</podp:Kwota></podp:DaneAutoryzujace>)";

// The origins come from two environment variables or built-in defaults, and only test mode adds
// the signature-validation query, spelled true or false from the flag.
TEST(GatewayAddresses, OriginsAndTheTestModeQuery) {
  // Both variables are cleared first so the built-in origins are seen whatever the environment of
  // the test run holds.
  unsetenv("QERLINUI_GATEWAY_URL");
  unsetenv("QERLINUI_GATEWAY_URL_TEST");
  EXPECT_EQ(BaseURL(false), "https://e-dokumenty.mf.gov.pl");
  EXPECT_EQ(BaseURL(true), "https://test-e-dokumenty.mf.gov.pl");

  // The production rows show that the validate flag is ignored outside test mode: both give the
  // bare InitUploadSigned address.
  struct Case {
    bool testMode, validate;
    const char* url;
  } cases[] = {
      {false, false, "https://e-dokumenty.mf.gov.pl/api/Storage/InitUploadSigned"},
      {false, true, "https://e-dokumenty.mf.gov.pl/api/Storage/InitUploadSigned"},
      {true, false,
       "https://test-e-dokumenty.mf.gov.pl/api/Storage/"
       "InitUploadSigned?enableValidateQualifiedSignature=false"},
      {true, true,
       "https://test-e-dokumenty.mf.gov.pl/api/Storage/"
       "InitUploadSigned?enableValidateQualifiedSignature=true"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetInitUploadURL(c.testMode, c.validate), c.url);

  // The environment replaces the origins at each call.
  setenv("QERLINUI_GATEWAY_URL", "https://127.0.0.1:1/", 1);
  // The first value ends in a slash and the second does not; both must yield an origin without a
  // trailing slash, since each path is appended with its own leading slash.
  setenv("QERLINUI_GATEWAY_URL_TEST", "https://127.0.0.1:2", 1);
  EXPECT_EQ(BaseURL(false), "https://127.0.0.1:1");
  EXPECT_EQ(
      GetInitUploadURL(true, false),
      "https://127.0.0.1:2/api/Storage/InitUploadSigned?enableValidateQualifiedSignature=false");
  // A number cannot change the path or add a query.
  EXPECT_EQ(GetStatusURL(true, "ab12"), "https://127.0.0.1:2/api/Storage/Status/ab12");
  // The reference number is percent-encoded as one path segment: '/' becomes %2F, '?' %3F and '#'
  // %23, while the dots stay, so "../x?y#z" cannot climb the path or start a query or fragment.
  EXPECT_EQ(GetStatusURL(true, "../x?y#z"),
            "https://127.0.0.1:2/api/Storage/Status/..%2Fx%3Fy%23z");
  // Cleared again so tests that follow in the same process see the default origins.
  unsetenv("QERLINUI_GATEWAY_URL");
  unsetenv("QERLINUI_GATEWAY_URL_TEST");
}

// Each test gets a fresh emulator session; call_ runs in test mode and reports progress and breaks
// through worker_, which the tests read back.
class GatewayClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema file must be available before an emulator session is started.
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    session_ = std::make_unique<EmulatorSession>();
  }

  // Builds a submission split into the given number of parts; the 40000-character document gives
  // enough bytes to spread over several parts, and the certificate is taken from this session's
  // emulator.
  HandMadeSubmission submission(size_t parts) {
    HandMadeSubmissionOptions options;
    options.partCount = parts;
    options.document = R"(<?xml version="1.0"?><JPK>)" + std::string(40000, 'a') + "</JPK>";
    options.gatewayCertificatePem = emulator().gatewayKeyCertificatePem();
    options.authData = kAuthData;
    return MakeHandMadeSubmission(options);
  }

  GatewayEmulator& emulator() { return session_->emulator(); }

  // Copies the logged PUTs, which are the part uploads to storage, so counts and headers can be
  // checked after the log changes.
  std::vector<LoggedRequest> puts() {
    std::vector<LoggedRequest> result;
    for (auto& request : emulator().requests())
      if (request.method == "PUT") result.push_back(request);
    return result;
  }

  std::unique_ptr<EmulatorSession> session_;
  TestWorker worker_;
  // Tests that only need a plain call build their own GatewayCall without a worker.
  GatewayCall call_{.testMode = true, .worker = &worker_};
};

// The result is the code named in the gateway's JSON where it is a number or numeric text (120,
// 121), -1 where the 400 answer names none, and the HTTP status otherwise; the message is the
// JSON's text, or the raw body for an HTML answer.
TEST_F(GatewayClient, SendXmlReportsTheGatewaysAnswer) {
  const std::string html =
      "<html><head><title>500 - Internal server error.</title></head><body><h1>Server "
      "Error</h1></body></html>";
  struct Case {
    const char* scenario;
    int result;
    std::string errMsg;
    bool answer;
  } cases[] = {
      {"ok", 200, "untouched", true},
      {"init-400-code-number", 120, "Podpis dokumentu InitUpload jest nieprawidłowy.", false},
      {"init-400-code-text", 120, "Podpis dokumentu InitUpload jest nieprawidłowy.", false},
      {"init-400-code-missing", -1, "Żądanie jest nieprawidłowe.", false},
      {"init-400-code-object", 400, "Żądanie jest nieprawidłowe.", false},
      {"init-503-json", 503, "Usługa jest chwilowo niedostępna.", false},
      {"init-500-html", 500, html, false},
      {"init-200-not-json", 200, "untouched", false},
      // Brackets inside a text do not count as nesting; a deeply nested answer is no JSON.
      {"init-400-brackets-in-message", 121,
       "Pole \"" + std::string(100000, '[') + "\" jest nieprawidłowe.", false},
      {"init-json-deep", 400, FindScenario("init-json-deep")->initUpload->body, false},
  };
  HandMadeSubmission upload = submission(1);
  for (const Case& c : cases) {
    emulator().setScenario(c.scenario);
    std::optional<Json> answer = Json::object();  // a previous answer is dropped
    // The sentinel shows whether SendXML wrote a message: a successful answer and a 200 that is
    // not JSON must both leave it alone.
    std::string errMsg = "untouched";
    EXPECT_EQ(SendXML(call_, upload.header, answer, errMsg), c.result) << c.scenario;
    EXPECT_EQ(errMsg, c.errMsg) << c.scenario;
    EXPECT_EQ(answer.has_value(), c.answer) << c.scenario;
    // For a one-part submission the gateway's answer lists exactly one item to upload.
    if (c.answer) {
      EXPECT_TRUE((*answer)["ReferenceNumber"].is_string());
      EXPECT_EQ((*answer)["RequestToUploadFileList"].size(), 1u);
    }
  }
}

// In every mode exactly one POST carries the header unchanged as an XML body; only test mode puts
// the validation flag in the query.
TEST_F(GatewayClient, SendXmlPostsTheHeaderToTheAddressOfTheMode) {
  HandMadeSubmission upload = submission(1);
  struct Case {
    bool testMode, validate;
    const char* query;
  } cases[] = {{false, false, ""},
               {false, true, ""},
               {true, false, "enableValidateQualifiedSignature=false"},
               {true, true, "enableValidateQualifiedSignature=true"}};
  for (const Case& c : cases) {
    // Cleared so that requests()[0] is this iteration's POST and not one from an earlier case.
    emulator().clearRequests();
    std::optional<Json> answer;
    std::string errMsg;
    GatewayCall call{.testMode = c.testMode, .enableValidateSignInTestMode = c.validate};
    ASSERT_EQ(SendXML(call, upload.header, answer, errMsg), 200) << errMsg;
    auto requests = emulator().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/Storage/InitUploadSigned");
    EXPECT_EQ(requests[0].query, c.query);
    EXPECT_EQ(requests[0].body, upload.header);
    // rfind at position 0 is a prefix test, so a charset parameter after the media type is
    // allowed.
    EXPECT_EQ(requests[0].header("Content-Type").rfind("application/xml", 0), 0u);
  }
}

TEST_F(GatewayClient, AWholeUploadIsAcceptedAndFinishUploadNamesTheBlobsInOrder) {
  HandMadeSubmission upload = submission(3);
  UploadRun run = RunUpload(upload, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  // The verdict is looked up by the reference number the run received; an empty result would mean
  // the emulator never saw that upload.
  auto verdict = emulator().verdict(run.referenceNumber);
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->accepted()) << verdict->description;
  ASSERT_EQ(run.blobNames.size(), 3u);
  // The blob names the client collected must match the parts in the order the emulator recorded
  // them.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(run.blobNames[i], verdict->parts[i].blobName);

  // Progress: the total of all parts, and each part's bytes under its own index.
  int64_t total = 0;
  for (const auto& part : upload.parts) total += static_cast<int64_t>(part.Data.size());
  // FileSize holds the sum of all part sizes, not the size of one part.
  EXPECT_EQ(worker_.progress().FileSize, total);
  // positions holds (part index, bytes sent) pairs; the last pair for each part must reach its
  // full size, e.g. part 0 of N bytes ends with (0, N).
  for (int64_t part = 0; part < 3; ++part) {
    int64_t last = -1;
    for (auto [index, sent] : worker_.positions)
      if (index == part) last = sent;
    EXPECT_EQ(last, static_cast<int64_t>(upload.parts[part].Data.size())) << part;
  }

  auto requests = emulator().requests();
  // FinishUpload is the last request of a run, after every PUT.
  const LoggedRequest& finish = requests.back();
  EXPECT_EQ(finish.path, "/api/Storage/FinishUpload");
  Json expected = Json::object();
  expected["ReferenceNumber"] = run.referenceNumber;
  expected["AzureBlobNameList"] = run.blobNames;
  // ordered_json keeps insertion order, so the body must carry ReferenceNumber before
  // AzureBlobNameList in exactly this serialization.
  EXPECT_EQ(finish.body, expected.dump());
  // Each part with the headers the gateway listed for it, on a connection of its own.
  for (const LoggedRequest& put : puts()) {
    EXPECT_EQ(put.header("x-ms-blob-type"), "BlockBlob");
    // partIndex in the log ties each PUT to its part, whose HashValue must be sent as Content-MD5.
    EXPECT_EQ(put.header("Content-MD5"),
              upload.parts[static_cast<size_t>(put.partIndex)].HashValue);
  }
}

// Each row: SendXML must succeed, then SendBlobs must give the listed result and message, putCount
// PUTs must reach storage, and FinishUpload is called only when finish is non-zero; e.g. a list of
// 100002 headers against a limit of 100 is refused before any PUT.
TEST_F(GatewayClient, UploadScenarios) {
  struct Case {
    const char* scenario;
    size_t parts;
    bool sent;
    std::string errMsg;  // after SendBlobs; "untouched" when it must not change
    size_t putCount;
    int finish;  // 0: not called
    std::string finishMsg;
  } cases[] = {
      {"upload-list-surplus", 2, false, "Incorrect json file", 0, 0, ""},
      {"upload-header-crlf", 2, false, "Invalid header in HeaderList: x-ms-meta-note", 0, 0, ""},
      {"upload-header-list-huge", 1, false,
       "Liczba nagłówków na liście \"HeaderList\": 100002 (dopuszczalne najwyżej 100).", 0, 0, ""},
      {"upload-header-value-huge", 1, false,
       "Nagłówek \"x-ms-meta-note\" z listy \"HeaderList\" ma 5242894 B (dopuszczalne najwyżej "
       "8192 B).",
       0, 0, ""},
      // Framing is the client's own: the listed values are not sent, the parts arrive whole.
      {"upload-header-framing", 2, true, "untouched", 2, 200, ""},
      {"upload-list-no-headers", 2, true, "untouched", 2, 200, ""},
      {"upload-header-duplicate", 2, true, "untouched", 2, 200, ""},
      // A part the storage does not keep fails the upload at once.
      {"storage-403-first", 2, false, "Część 1 nie została zapisana: HTTP 403.", 1, 0, ""},
      {"finish-500-json", 2, true, "untouched", 2, 500, "Błąd zakończenia sesji."},
      {"finish-502-html", 1, true, "untouched", 1, 502, "<html><body>Bad Gateway</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    emulator().setScenario(c.scenario);
    emulator().clearRequests();
    HandMadeSubmission upload = submission(c.parts);
    std::optional<Json> answer;
    std::string errMsg = "untouched";
    // ASSERT rather than EXPECT, because the dereference of answer below is only valid after a
    // 200.
    ASSERT_EQ(SendXML(call_, upload.header, answer, errMsg), 200) << errMsg;
    std::string reference;
    std::vector<std::string> blobs;
    EXPECT_EQ(SendBlobs(call_, &*answer, upload.parts, reference, errMsg, blobs), c.sent);
    EXPECT_EQ(errMsg, c.errMsg);
    // The reference number is taken before anything can fail.
    EXPECT_EQ(reference, (*answer)["ReferenceNumber"].get<std::string>());
    EXPECT_EQ(puts().size(), c.putCount);
    // Rows whose upload already failed stop here, as FinishUpload must not be reached.
    if (!c.finish) continue;
    errMsg = "untouched";
    EXPECT_EQ(FinishUpload(call_, reference, blobs, errMsg), c.finish);
    if (c.finish == 200) {
      EXPECT_EQ(errMsg, "untouched");
      EXPECT_TRUE(emulator().verdict(reference)->accepted());
    } else {
      // Only the start of the message is fixed; the client may append more after it.
      EXPECT_EQ(errMsg.rfind(c.finishMsg, 0), 0u) << errMsg;
    }
  }
}

TEST_F(GatewayClient, HeadersFollowTheHeaderListOnly) {
  // Without a "HeaderList" a part goes out with the client's own headers only.
  emulator().setScenario("upload-list-no-headers");
  UploadRun run = RunUpload(submission(1), call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  ASSERT_EQ(puts().size(), 1u);
  // An empty value means the PUT carried no such header, as the list named none.
  EXPECT_EQ(puts()[0].header("x-ms-blob-type"), "");
  EXPECT_EQ(puts()[0].header("Content-MD5"), "");

  // A later header of the same name replaces an earlier one.
  emulator().setScenario("upload-header-duplicate");
  emulator().clearRequests();
  run = RunUpload(submission(1), call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  const auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  int notes = 0;
  // Header names are matched without regard to case, so a duplicate differing only in case would
  // also be counted.
  for (const auto& [name, value] : sent[0].headers) {
    if (!platform::EqualsIgnoreAsciiCase(name, "x-ms-meta-note")) continue;
    ++notes;
    EXPECT_EQ(value, "second");
  }
  EXPECT_EQ(notes, 1);
}

TEST_F(GatewayClient, TheListCannotSetTheFramingOfAPut) {
  emulator().setScenario("upload-header-framing");
  HandMadeSubmission upload = submission(1);
  UploadRun run = RunUpload(upload, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  ASSERT_EQ(puts().size(), 1u);
  const LoggedRequest put = puts()[0];
  EXPECT_EQ(put.header("Host"), emulator().storageOrigin().substr(8));  // past "https://"
  // The part goes out with a Content-Length of its exact size and no chunking, whatever the list
  // asked for.
  EXPECT_EQ(put.header("Content-Length"), std::to_string(upload.parts[0].Data.size()));
  EXPECT_EQ(put.header("Transfer-Encoding"), "");
  EXPECT_EQ(put.header("x-ms-blob-type"), "BlockBlob");  // the other listed headers go out
}

// Without an answer nothing is read and the reference stays "kept"; with an item that has a
// BlobName but no address the reference is already copied ("r1") before the item fails, and no PUT
// is made.
TEST_F(GatewayClient, SendBlobsWithoutAnAnswerOrWithAnItemWithoutAddress) {
  HandMadeSubmission upload = submission(1);
  std::string reference = "kept", errMsg;
  std::vector<std::string> blobs;
  EXPECT_FALSE(SendBlobs(call_, nullptr, upload.parts, reference, errMsg, blobs));
  EXPECT_EQ(errMsg, "Incorrect json file");
  EXPECT_EQ(reference, "kept");

  Json answer =
      Json::parse(R"({"ReferenceNumber":"r1","RequestToUploadFileList":[{"BlobName":"b"}]})");
  errMsg.clear();
  EXPECT_FALSE(SendBlobs(call_, &answer, upload.parts, reference, errMsg, blobs));
  EXPECT_EQ(errMsg, "Incorrect json file");
  EXPECT_EQ(reference, "r1");
  EXPECT_TRUE(puts().empty());
}

// The emulator drops the connection during the second PUT; the client must fail with a message and
// never start the third part.
TEST_F(GatewayClient, AConnectionClosedDuringAPutFailsTheUploadBeforeTheNextPart) {
  emulator().setScenario("storage-drop-second");
  HandMadeSubmission upload = submission(3);
  UploadRun run = RunUpload(upload, call_);
  EXPECT_FALSE(run.sent);
  EXPECT_FALSE(run.errMsg.empty());
  auto sent = puts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].partIndex, 1);
  EXPECT_FALSE(sent[1].bodyComplete);
}

// Steps are run by hand rather than through RunUpload so SendBlobs's own result and message can be
// checked.
TEST_F(GatewayClient, ABreakDuringTheSecondOfThreePutsCancelsItAndStopsBeforeTheThird) {
  // The storage holds its answer to the second part back; the host breaks meanwhile.
  emulator().setScenario("storage-slow-second");
  HandMadeSubmission upload = submission(3);
  const auto secondSize = static_cast<int64_t>(upload.parts[1].Data.size());
  worker_.onUploadPosition = [&](TestWorker& worker, int64_t sent, int64_t part) {
    // Acts only once: on the final position of part 1 and while no break is set yet.
    if (part != 1 || sent != secondSize || worker.progress().UserBreak) return;
    // Once the storage holds the whole part and sits on its answer, the host breaks.
    const bool held = test::EventuallyTrue(
        [&] {
          for (const LoggedRequest& r : emulator().requests())
            if (r.partIndex == 1 && r.bodyComplete && r.bodySize == static_cast<size_t>(secondSize))
              return true;
          return false;
        },
        std::chrono::seconds(5));
    // If the storage never logs the whole part within five seconds, no break is set, the third
    // part is sent and the count below fails.
    if (held) worker.progress().UserBreak = true;
  };
  UploadRun run;
  run.errMsg = "untouched";
  run.sendXml = SendXML(call_, upload.header, run.answer, run.errMsg);
  ASSERT_EQ(run.sendXml, 200) << run.errMsg;
  EXPECT_FALSE(
      SendBlobs(call_, &*run.answer, upload.parts, run.referenceNumber, run.errMsg, run.blobNames));
  // A break ends the upload without writing a message, unlike a failed PUT.
  EXPECT_EQ(run.errMsg, "untouched");

  auto sent = puts();
  ASSERT_EQ(sent.size(), 2u);  // no third part
  EXPECT_EQ(sent[1].partIndex, 1);
  EXPECT_FALSE(sent[1].answered);  // the client went away before the storage answered
  // No position is ever reported for part 2, so the break stopped the loop before the third part
  // began.
  for (auto [part, bytes] : worker_.positions) EXPECT_LE(part, 1);
}

TEST_F(GatewayClient, FailedRequestsGiveTheirCodesAndABreakLeavesTheMessageAlone) {
  // A free loopback port with nothing listening makes every gateway request fail to connect.
  setenv("QERLINUI_GATEWAY_URL_TEST",
         ("https://127.0.0.1:" + std::to_string(test::FreeLoopbackPort())).c_str(), 1);
  HandMadeSubmission upload = submission(1);
  std::optional<Json> answer;
  std::string errMsg;
  // A connection failure gives negative codes that name the call: -4 for SendXML, -6 for
  // FinishUpload.
  EXPECT_EQ(SendXML(call_, upload.header, answer, errMsg), -4);
  EXPECT_FALSE(errMsg.empty());

  errMsg.clear();
  EXPECT_EQ(FinishUpload(call_, "r", {"b"}, errMsg), -6);
  EXPECT_FALSE(errMsg.empty());

  worker_.progress().UserBreak = true;
  errMsg = "untouched";
  // With the break set, FinishUpload returns 0 and leaves the message alone.
  EXPECT_EQ(FinishUpload(call_, "r", {"b"}, errMsg), 0);
  EXPECT_EQ(errMsg, "untouched");

  TOutputRec output;
  output.FStatus = 7;
  // With the break still set, GetStatus gives -20000 and leaves FStatus as it was.
  EXPECT_EQ(GetStatus(call_, output, "r"), -20000);
  EXPECT_EQ(output.FStatus, 7);
}

// The stalled answer must end at the stall limit: the second timeout value, one second, is what
// the message reports.
TEST_F(GatewayClient, AStalledAnswerEndsWithTheStallTimeout) {
  emulator().setScenario("init-slow");
  platform::SetHttpTimeouts({std::chrono::milliseconds(5000), std::chrono::seconds(1)});
  std::optional<Json> answer;
  std::string errMsg;
  EXPECT_EQ(SendXML(call_, submission(1).header, answer, errMsg), -4);
  EXPECT_EQ(errMsg, "Przesyłanie danych zbyt wolne: mniej niż 1 B/s przez 1 s.");
  // Restores the default timeouts so later tests are not held to one second.
  platform::SetHttpTimeouts({});
}

// Numeric text in the status code is read as a number (301); an unknown reference gives 400 with
// status 300; an unreadable code gives -20000 and a 500 gives 500, both leaving the output
// untouched.
TEST_F(GatewayClient, GetStatusFillsTheOutputFromTheAnswer) {
  UploadRun run = RunUpload(submission(1), call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  GatewayCall statusCall{.testMode = true};

  struct Case {
    const char* scenario;
    std::string reference;
    int result;
    int status;
    std::string text;
    bool upo;
  } cases[] = {
      {"ok", run.referenceNumber, 200, 200,
       "Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO.", true},
      {"status-code-text", run.referenceNumber, 200, 301, "Dokument w trakcie przetwarzania.",
       false},
      {"ok", "0000", 400, 300, "Nieprawidłowy numer referencyjny.", false},
      {"status-code-abc", run.referenceNumber, -20000, -1, "before", false},
      {"status-500-html", run.referenceNumber, 500, -1, "before", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    emulator().setScenario(c.scenario);
    TOutputRec output;
    // Sentinel values show which fields GetStatus wrote and which it left.
    output.FStatus = -1;
    output.FStatusText = output.FUPO = "before";
    EXPECT_EQ(GetStatus(statusCall, output, c.reference), c.result);
    EXPECT_EQ(output.FStatus, c.status);
    EXPECT_EQ(output.FStatusText, c.text);
    if (c.upo) EXPECT_NE(output.FUPO.find("Potwierdzenie"), std::string::npos);
    else if (c.result == 200) EXPECT_EQ(output.FUPO, "");
    else EXPECT_EQ(output.FUPO, "before");  // only a 200 answer carries a receipt
  }
}

// A stuck document answers 200 with status 120 and no receipt on every poll; repeated polling does
// not advance it.
TEST_F(GatewayClient, GetStatusWhileProcessingAndStuck) {
  emulator().setScenario("status-stuck");
  UploadRun run = RunUpload(submission(1), call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  for (int i = 0; i < 3; ++i) {
    TOutputRec output;
    EXPECT_EQ(GetStatus(GatewayCall{.testMode = true}, output, run.referenceNumber), 200);
    EXPECT_EQ(output.FStatus, 120);
    EXPECT_EQ(output.FUPO, "");
  }
}

}  // namespace
}  // namespace qerlin::gateway
