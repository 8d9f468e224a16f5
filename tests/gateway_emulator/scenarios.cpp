/*
 * Builds the emulator's fixed table of scenarios as data. Each Scenario is written with designated
 * initialisers, so any field not named keeps its default and behaves as in "ok". Small helpers
 * make the bodies that repeat: JSON replies, deeply nested arrays, trickled replies and header
 * lists. Scenarios builds the table once on first use and returns it by reference, and
 * FindScenario looks a name up in it. Entries are grouped by the step they disturb: status
 * polling, InitUploadSigned, the upload list, the storage, FinishUpload, status answers and TLS.
 */
#include "scenarios.h"

namespace qerlin::gateway {

namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

// Thirty seconds, the delay shared by the "slow" scenarios: init-slow, storage-slow-second and
// status-slow.
constexpr milliseconds kLong{30000};

// Content types of the canned replies; kAzureXml goes with the storage's XML error bodies.
const char* kJson = "application/json";
const char* kHtml = "text/html";
const char* kAzureXml = "application/xml";

// A canned JSON reply sent without trickling; its body may carry the "{RequestId}" and
// "{ReferenceNumber}" placeholders that are replaced when it is served.
CannedReply Json(int status, std::string body) { return {status, kJson, std::move(body)}; }

// JSON arrays nested `depth` levels deep (2 bytes a level).
std::string NestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// With kDeep at 100,000, NestedArrays(kDeep) is 200,000 bytes of brackets, which tests how deep a
// client's JSON parser recurses; init-400-brackets-in-message uses the same count of open brackets
// inside a string.
constexpr size_t kDeep = 100000;

// An answer of `status` whose body (1,000 bytes) comes at one byte every 100 ms.
CannedReply Trickled(int status, const char* contentType = kJson) {
  // At 100 ms between bytes the body arrives at about 10 bytes a second, so a client that waits
  // for all of it waits well over a minute; the status line and headers still go out at once. The
  // content type defaults to JSON, and storage-trickle-first passes text/plain.
  return {status, contentType, R"({"Message":")" + std::string(984, '.') + R"("})",
          milliseconds(100)};
}

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Wraps a fixed header list in the function type of extraUploadHeaders, which is called each time
// a HeaderList is written; the lambda keeps its own copy and returns a fresh copy on every call.
std::function<HeaderPairs()> Headers(HeaderPairs headers) {
  return [headers = std::move(headers)] { return headers; };
}

// `count` headers of their own, x-ms-meta-n0, x-ms-meta-n1, ...
HeaderPairs ManyHeaders(size_t count) {
  HeaderPairs headers;
  // Each name differs and every value is "1": ManyHeaders(3) gives x-ms-meta-n0, x-ms-meta-n1 and
  // x-ms-meta-n2. upload-header-list-huge calls it with 100,000 only when a list is written, so
  // the stored table stays small.
  for (size_t i = 0; i < count; ++i) headers.emplace_back("x-ms-meta-n" + std::to_string(i), "1");
  return headers;
}

// Sits in the unnamed namespace, so only Scenarios below calls it, and that caller keeps the
// result.
std::vector<Scenario> MakeScenarios() {
  // "ok" sets nothing beyond its name and summary and stays first. Every other entry changes only
  // the fields it names. "reference-nul" uses the s literal so the embedded NUL stays inside the
  // std::string instead of ending the text. processingPolls -1 keeps the 120 answers going
  // forever. The Hangs flags keep an answer open as the header describes for hanging requests. In
  // storage-503-once, times 1 faults only the first PUT of part 0.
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
      {.name = "init-json-deep",
       .summary = "InitUploadSigned refused with 400, its \"Message\" nested 100,000 levels deep",
       .initUpload = Json(400, R"({"Code":120,"Message":)" + NestedArrays(kDeep) + "}")},
      {.name = "init-400-brackets-in-message",
       .summary = "InitUploadSigned refused with 400, brackets and an escaped quote in \"Message\"",
       .initUpload = Json(400, R"({"Code":121,"Message":"Pole \")" + std::string(kDeep, '[') +
                                   R"(\" jest nieprawidłowe."})")},
      {.name = "init-trickle",
       .summary = "InitUploadSigned answered 200 with a body that trickles in at 10 bytes a second",
       .initUpload = Trickled(200)},
      {.name = "init-slow",
       .summary = "InitUploadSigned answered after 30 s",
       .initUploadDelay = kLong},
      {.name = "init-hang",
       .summary = "InitUploadSigned never answers, until the client goes away",
       .initUploadHangs = true},

      {.name = "reference-crlf",
       .summary = "\"ReferenceNumber\" holds CR LF and a second number",
       .referenceNumberAs = "{ReferenceNumber}\r\n{ReferenceNumber}0"},
      {.name = "reference-nul",
       .summary = "\"ReferenceNumber\" holds a NUL character after its first three",
       .referenceNumberAs = "REF\0{ReferenceNumber}"s},
      {.name = "reference-blanks",
       .summary = "\"ReferenceNumber\" comes with blanks around it",
       .referenceNumberAs = "  {ReferenceNumber} "},
      {.name = "upload-list-surplus",
       .summary = "\"RequestToUploadFileList\" has one item more than there are parts",
       .uploadListSurplus = 1},
      {.name = "upload-url-invalid",
       .summary = "the upload addresses hold a blank, so that no client can use them",
       .uploadUrlAs = "{Origin}/blob/{Blob} kopia?sv=2019-07-07&sr=b&sp=cw&sig={Token}"},
      {.name = "upload-list-no-headers",
       .summary = "the items of \"RequestToUploadFileList\" have no \"HeaderList\"",
       .omitHeaderList = true},
      {.name = "upload-header-crlf",
       .summary = "a \"HeaderList\" value holds CR LF and a header of its own",
       .extraUploadHeaders = Headers({{"x-ms-meta-note", "a\r\nX-Injected: 1"}})},
      {.name = "upload-header-list-huge",
       .summary = "every \"HeaderList\" holds 100,000 headers",
       .extraUploadHeaders = [] { return ManyHeaders(100000); }},
      {.name = "upload-header-value-huge",
       .summary = "a \"HeaderList\" value of 5 MB",
       .extraUploadHeaders =
           [] {
             // 5 * 1024 * 1024 = 5,242,880 bytes of 'a'; built inside the lambda, the string
             // exists only while a list is written, not in the table.
             return HeaderPairs{{"x-ms-meta-note", std::string(5 * 1024 * 1024, 'a')}};
           }},
      {.name = "upload-header-framing",
       .summary = "a \"HeaderList\" sets Content-Length 0, Host and Transfer-Encoding",
       .extraUploadHeaders = Headers(
           {{"Content-Length", "0"}, {"Host", "storage.invalid"}, {"transfer-encoding", "gzip"}})},
      {.name = "upload-header-duplicate",
       .summary = "a \"HeaderList\" names x-ms-meta-note twice; the later value counts",
       .extraUploadHeaders = Headers({{"x-ms-meta-note", "first"}, {"X-MS-META-NOTE", "second"}})},

      {.name = "storage-403-first",
       .summary = "the storage answers 403 to the PUT of the first part and does not keep it",
       .partFaults = {{.part = 0,
                       .reply =
                           CannedReply{403, kAzureXml,
                                       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error>"
                                       "<Code>AuthenticationFailed</Code><Message>Server failed to "
                                       "authenticate the request.</Message></Error>"}}}},
      {.name = "storage-trickle-first",
       .summary =
           "the storage answers the PUT of the first part with a body that trickles in at 10 "
           "bytes a second",
       .partFaults = {{.part = 0, .reply = Trickled(201, "text/plain")}}},
      {.name = "storage-503-once",
       .summary = "the storage answers the first PUT of the first part 503 and keeps the next",
       .partFaults = {{.part = 0,
                       .reply = CannedReply{503, kAzureXml,
                                            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error>"
                                            "<Code>ServerBusy</Code><Message>The server is busy."
                                            "</Message></Error>"},
                       .times = 1}}},
      {.name = "storage-drop-second",
       .summary = "the storage closes the connection while the second part comes in",
       .partFaults = {{.part = 1, .dropConnection = true}}},
      {.name = "storage-slow-second",
       .summary = "the storage answers the PUT of the second part after 30 s",
       .partFaults = {{.part = 1, .delay = kLong}}},

      {.name = "finish-500-json",
       .summary = "FinishUpload answered 500 with a JSON message",
       .finish = Json(500, R"({"Message":"Błąd zakończenia sesji.","RequestId":"{RequestId}"})")},
      {.name = "finish-json-deep",
       .summary = "FinishUpload answered 500, its \"Message\" nested 100,000 levels deep",
       .finish = Json(500, R"({"Message":)" + NestedArrays(kDeep) + "}")},
      {.name = "finish-trickle",
       .summary = "FinishUpload answered 200 with a body that trickles in at 10 bytes a second",
       .finish = Trickled(200)},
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
      {.name = "status-json-deep",
       .summary = "status answered 200, its \"Description\" nested 100,000 levels deep",
       .status = Json(200, R"({"Code":200,"Upo":"","Description":)" + NestedArrays(kDeep) + "}")},
      {.name = "status-trickle",
       .summary = "status answered 200 with a body that trickles in at 10 bytes a second",
       .status = Trickled(200)},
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
  // A function-local static: the table is built on the first call, with initialisation that C++
  // makes thread-safe, and the same vector is returned afterwards, so references and pointers into
  // it stay valid.
  static const std::vector<Scenario> scenarios = MakeScenarios();
  return scenarios;
}

const Scenario* FindScenario(const std::string& name) {
  // A linear, case-sensitive search by exact name that returns the first match, which is the only
  // one since the table's names all differ.
  for (const Scenario& scenario : Scenarios())
    if (scenario.name == name) return &scenario;
  // An unknown name gives nullptr, which callers have to check.
  return nullptr;
}

}  // namespace qerlin::gateway
