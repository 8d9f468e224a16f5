#include "scenarios.h"

namespace qerlin::gateway {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLong{30000};

const char* kJson = "application/json";
const char* kHtml = "text/html";
const char* kAzureXml = "application/xml";

CannedReply Json(int status, std::string body) { return {status, kJson, std::move(body)}; }

std::vector<Scenario> MakeScenarios() {
  return {
      {.name = "ok", .summary = "every request checked and answered as the gateway would"},
      {.name = "processing",
       .summary = "the first two status questions after the finish answer 120",
       .processingPolls = 2},
      {.name = "status-stuck",
       .summary = "status questions after the finish answer 120 forever",
       .processingPolls = -1},

      {.name = "init-400-code-number",
       .summary = "InitUploadSigned refused with 400, \"Code\" a number",
       .initUpload =
           Json(400, R"({"Message":"Podpis dokumentu InitUpload jest nieprawidłowy.","Code":120,)"
                     R"("Errors":["Signature verification failed"],"RequestId":"{RequestId}"})")},
      {.name = "init-400-code-text",
       .summary = "InitUploadSigned refused with 400, \"Code\" a text",
       .initUpload =
           Json(400, R"({"Message":"Podpis dokumentu InitUpload jest nieprawidłowy.","Code":"120",)"
                     R"("Errors":["Signature verification failed"],"RequestId":"{RequestId}"})")},
      {.name = "init-400-code-missing",
       .summary = "InitUploadSigned refused with 400 without \"Code\"",
       .initUpload =
           Json(400, R"({"Message":"Żądanie jest nieprawidłowe.","RequestId":"{RequestId}"})")},
      {.name = "init-400-code-object",
       .summary = "InitUploadSigned refused with 400, \"Code\" an object",
       .initUpload =
           Json(400, R"({"Message":"Żądanie jest nieprawidłowe.","Code":{"Value":120}})")},
      {.name = "init-503-json",
       .summary = "InitUploadSigned answered 503 with a JSON message",
       .initUpload = Json(
           503, R"({"Message":"Usługa jest chwilowo niedostępna.","RequestId":"{RequestId}"})")},
      {.name = "init-500-html",
       .summary = "InitUploadSigned answered 500 with an HTML page",
       .initUpload = CannedReply{500, kHtml,
                                 "<html><head><title>500 - Internal server error.</title></head>"
                                 "<body><h1>Server Error</h1></body></html>"}},
      {.name = "init-200-not-json",
       .summary = "InitUploadSigned answered 200 with a body that is no JSON object",
       .initUpload = CannedReply{200, kJson, "[]"}},
      {.name = "init-slow",
       .summary = "InitUploadSigned answered after 30 s",
       .initUploadDelay = kLong},
      {.name = "init-hang",
       .summary = "InitUploadSigned never answers, until the client goes away",
       .initUploadHangs = true},

      {.name = "upload-list-surplus",
       .summary = "\"RequestToUploadFileList\" has one item more than there are parts",
       .uploadListSurplus = 1},
      {.name = "upload-list-no-headers",
       .summary = "the items of \"RequestToUploadFileList\" have no \"HeaderList\"",
       .omitHeaderList = true},
      {.name = "upload-header-crlf",
       .summary = "a \"HeaderList\" value holds CR LF and a header of its own",
       .extraUploadHeaders = {{"x-ms-meta-note", "a\r\nX-Injected: 1"}}},
      {.name = "upload-header-duplicate",
       .summary = "a \"HeaderList\" names x-ms-meta-note twice; the later value counts",
       .extraUploadHeaders = {{"x-ms-meta-note", "first"}, {"X-MS-META-NOTE", "second"}}},

      {.name = "storage-403-first",
       .summary = "the storage answers 403 to the PUT of the first part and does not keep it",
       .partFaults = {{.part = 0,
                       .reply =
                           CannedReply{403, kAzureXml,
                                       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error>"
                                       "<Code>AuthenticationFailed</Code><Message>Server failed to "
                                       "authenticate the request.</Message></Error>"}}}},
      {.name = "storage-drop-second",
       .summary = "the storage closes the connection while the second part comes in",
       .partFaults = {{.part = 1, .dropConnection = true}}},
      {.name = "storage-slow-second",
       .summary = "the storage answers the PUT of the second part after 30 s",
       .partFaults = {{.part = 1, .delay = kLong}}},

      {.name = "finish-500-json",
       .summary = "FinishUpload answered 500 with a JSON message",
       .finish = Json(500, R"({"Message":"Błąd zakończenia sesji.","RequestId":"{RequestId}"})")},
      {.name = "finish-hang",
       .summary = "FinishUpload never answers, until the client goes away",
       .finishHangs = true},
      {.name = "finish-502-html",
       .summary = "FinishUpload answered 502 with an HTML page",
       .finish = CannedReply{502, kHtml, "<html><body>Bad Gateway</body></html>"}},

      {.name = "status-slow",
       .summary = "status questions answered after 30 s",
       .statusDelay = kLong},
      {.name = "status-hang",
       .summary = "status questions never answered, until the client goes away",
       .statusHangs = true},
      {.name = "status-code-abc",
       .summary = "status answered 200 with \"Code\" abc",
       .status = Json(200, R"({"Code":"abc","Description":"Nieznany","Details":"","Upo":"",)"
                           R"("Timestamp":"2026-01-01T00:00:00Z"})")},
      {.name = "status-code-text",
       .summary = "status answered 200 with \"Code\" as the text 301",
       .status = Json(200, R"({"Code":"301","Description":"Dokument w trakcie przetwarzania.",)"
                           R"("Details":"","Upo":null,"Timestamp":"2026-01-01T00:00:00Z"})")},
      {.name = "status-500-html",
       .summary = "status answered 500 with an HTML page",
       .status = CannedReply{500, kHtml, "<html><body>Error</body></html>"}},

      {.name = "tls-gateway-other-host",
       .summary = "the gateway presents a certificate for another host name",
       .gatewayCertificate = ServerCertificate::OtherHost},
      {.name = "tls-gateway-unknown-ca",
       .summary = "the gateway presents a certificate from an unknown CA",
       .gatewayCertificate = ServerCertificate::UnknownCa},
      {.name = "tls-gateway-expired",
       .summary = "the gateway presents an expired certificate",
       .gatewayCertificate = ServerCertificate::Expired},
      {.name = "tls-gateway-intermediate",
       .summary = "the gateway's certificate comes from an intermediate CA that it sends along",
       .gatewayCertificate = ServerCertificate::Intermediate},
      {.name = "tls-storage-unknown-ca",
       .summary = "the storage presents a certificate from an unknown CA",
       .storageCertificate = ServerCertificate::UnknownCa},
  };
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = MakeScenarios();
  return scenarios;
}

const Scenario* FindScenario(const std::string& name) {
  for (const Scenario& scenario : Scenarios())
    if (scenario.name == name) return &scenario;
  return nullptr;
}

}  // namespace qerlin::gateway
