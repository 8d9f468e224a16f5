#include "gateway/gateway_client.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "credentials/engine_lock.h"
#include "gateway/tls_check.h"
#include "platform/http_client.h"
#include "platform/text.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"

namespace qerlin {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProductionOrigin = "https://e-dokumenty.mf.gov.pl";
constexpr const char* kTestOrigin = "https://test-e-dokumenty.mf.gov.pl";
constexpr const char* kIncorrectJson = "Incorrect json file";
constexpr int64_t kMinSendBuffer = 65535;
constexpr int64_t kSendBufferFills = 500;

using platform::EqualsIgnoreAsciiCase;

bool IsHttpsAddress(const std::string& url) {
  return platform::StartsWithIgnoreAsciiCase(url, "https");
}

// The request every client starts from: the settings hook runs first, then the proxy is chosen
// for the address (the records are read afresh, so changes reach the next request): the HTTPS
// record for https addresses, the HTTP one for the rest; none when the record is not enabled or
// names no server.
platform::HttpRequest CreateClient(const std::string& url) {
  CallLoadInternetSettingsProc();
  platform::HttpRequest request;
  request.url = url;
  const ProxyParams params = GetProxyParams(IsHttpsAddress(url));
  if (params.Enabled && !params.Serwer.empty()) {
    request.proxy =
        platform::HttpProxy{params.Serwer, params.Port, params.UserName, params.Password};
    request.noProxy = params.NoProxy;
  }
  return request;
}

// A gateway request: the gateway's certificate check is installed.
platform::HttpRequest CreateRESTClient(const std::string& url, ServerCertificateCheck& check) {
  platform::HttpRequest request = CreateClient(url);
  request.peerCheck = check.callback();
  return request;
}

// A storage request; its caller installs the storage certificate check.
platform::HttpRequest CreateHTTPSClient(const std::string& url) { return CreateClient(url); }

// Gateway requests end when the module stops the session or the caller cancels, and at their
// deadline.
void BindCancel(platform::HttpRequest& request, const GatewayCall& call) {
  request.deadline = CurrentGatewayLimits().requestDeadline;
  request.cancel = call.cancel;
  WorkerContext* worker = call.worker;
  if (worker) request.onUploadProgress = [worker](int64_t) { return !worker->stopRequested(); };
}

std::string FailureText(const platform::HttpResult& result, const ServerCertificateCheck& check) {
  if (!check.refusal().empty()) return check.refusal();
  return result.error;
}

// The text without the query of `url` wherever it appears: a storage address carries its access
// token there, and error texts reach the host.
std::string WithoutQueryOf(std::string text, const std::string& url) {
  const size_t query = url.find_first_of("?#");
  if (query == std::string::npos) return text;
  const std::string secret = url.substr(query);
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.erase(at, secret.size());
  return text;
}

// The gateway's answers nest four levels deep at most. Copying or printing a JSON value recurses
// once per level, so an answer nested thousands of levels deep would overflow the stack of
// whichever thread reads it: such an answer is not read as JSON at all.
constexpr size_t kMaxJsonNesting = 32;

// Whether the text's arrays and objects nest deeper than `limit`, found in one pass over the
// text without building anything from it.
bool NestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<Json> JsonObjectOf(const std::string& body) {
  if (NestsDeeperThan(body, kMaxJsonNesting)) return std::nullopt;
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

// A member as text: strings as they are, a missing member or null as empty, anything else in
// its JSON form.
std::string TextOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A member holding an integer, as a JSON number or as text; nullopt for anything else.
std::optional<int32_t> IntegerOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return ParseInteger(it->get_ref<const std::string&>());
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      return std::nullopt;
    return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

// The result of a 400 answer of InitUploadSigned: the gateway's "Code"; -1 when it is missing
// or holds no integer; 400 when it cannot be read as text at all.
int InitUploadErrorCode(const Json& object) {
  auto it = object.find("Code");
  if (it != object.end() && (it->is_object() || it->is_array())) return 400;
  return IntegerOf(object, "Code").value_or(-1);
}

// The message of an answer other than 200: the gateway's "Message", or the raw text.
std::string ErrorMessageOf(const std::string& body) {
  if (auto json = JsonObjectOf(body)) return TextOf(*json, "Message");
  return body;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

// The storage asks for a handful of headers per part; a list beyond these bounds is refused
// before anything is sent (libcurl would fail on it with a misleading "Out of memory").
constexpr size_t kMaxHeaderListEntries = 100;
constexpr size_t kMaxHeaderEntrySize = 8192;  // name and value

// Headers that frame the request: the client sets them from the address and the part itself.
bool IsFramingHeader(const std::string& name) {
  return EqualsIgnoreAsciiCase(name, "Host") || EqualsIgnoreAsciiCase(name, "Content-Length") ||
         EqualsIgnoreAsciiCase(name, "Transfer-Encoding");
}

// A header name as an error text shows it: printable, and cut short when it is long.
std::string ShownHeaderName(const std::string& name) {
  constexpr size_t kShown = 64;
  if (name.size() <= kShown) return Printable(name);
  return Printable(name.substr(0, kShown)) + "...";
}

// The document's reference number from the answer, without the blanks around it; nullopt when
// there is none or it holds a control character. Such a number would be cut short at the host
// (NUL) or become two numbers in the CR LF-joined list, while the status question asked about
// another one.
std::optional<std::string> ReferenceNumberOf(const Json& answer) {
  std::string number = TextOf(answer, "ReferenceNumber");
  const size_t first = number.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  number = number.substr(first, number.find_last_not_of(' ') - first + 1);
  const bool control = std::any_of(number.begin(), number.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) return std::nullopt;
  return number;
}

// One part's upload, read from its item of "RequestToUploadFileList".
struct PartUpload {
  std::string url;
  std::string blobName;
  std::vector<platform::HttpHeader> headers;
};

// Reads an item; nullopt with `errMsg` set when it cannot be used.
std::optional<PartUpload> ReadUploadItem(const Json& item, std::string& errMsg) {
  if (!item.is_object() || !item.contains("Url") || !item["Url"].is_string()) {
    errMsg = kIncorrectJson;
    return std::nullopt;
  }
  PartUpload part;
  part.url = item["Url"].get<std::string>();
  part.blobName = TextOf(item, "BlobName");
  auto list = item.find("HeaderList");
  if (list == item.end() || list->is_null()) return part;
  if (!list->is_array()) {
    errMsg = kIncorrectJson;
    return std::nullopt;
  }
  if (list->size() > kMaxHeaderListEntries) {
    errMsg = "Liczba nagłówków na liście \"HeaderList\": " + std::to_string(list->size()) +
             " (dopuszczalne najwyżej " + std::to_string(kMaxHeaderListEntries) + ").";
    return std::nullopt;
  }
  for (const Json& header : *list) {
    if (!header.is_object()) continue;
    std::string key = TextOf(header, "Key");
    std::string value = TextOf(header, "Value");
    if (key.size() + value.size() > kMaxHeaderEntrySize) {
      errMsg = "Nagłówek \"" + ShownHeaderName(key) + "\" z listy \"HeaderList\" ma " +
               std::to_string(key.size() + value.size()) + " B (dopuszczalne najwyżej " +
               std::to_string(kMaxHeaderEntrySize) + " B).";
      return std::nullopt;
    }
    if (!platform::IsSafeHeaderName(key) || !platform::IsSafeHeaderValue(value)) {
      errMsg = "Invalid header in HeaderList: " + ShownHeaderName(key);
      return std::nullopt;
    }
    if (IsFramingHeader(key)) continue;
    // A later header of the same name replaces an earlier one.
    auto same = std::find_if(part.headers.begin(), part.headers.end(),
                             [&](const auto& h) { return EqualsIgnoreAsciiCase(h.name, key); });
    if (same != part.headers.end()) same->value = std::move(value);
    else part.headers.push_back({std::move(key), std::move(value)});
  }
  return part;
}

std::mutex& LimitsMutex() {
  static std::mutex m;
  return m;
}
GatewayLimits& Limits() {
  static GatewayLimits limits;
  return limits;
}

std::string OriginFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string origin = value && *value ? value : fallback;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace

GatewayLimits CurrentGatewayLimits() {
  std::lock_guard guard(LimitsMutex());
  return Limits();
}

void SetGatewayLimitsForTesting(std::optional<GatewayLimits> limits) {
  std::lock_guard guard(LimitsMutex());
  Limits() = limits.value_or(GatewayLimits{});
}

std::string BaseURL(bool testMode) {
  return testMode ? OriginFromEnvironment("QERLINUI_GATEWAY_URL_TEST", kTestOrigin)
                  : OriginFromEnvironment("QERLINUI_GATEWAY_URL", kProductionOrigin);
}

std::string GetInitUploadURL(bool testMode, bool enableValidateSignInTestMode) {
  std::string url = BaseURL(testMode) + "/api/Storage/InitUploadSigned";
  if (testMode)
    url += enableValidateSignInTestMode ? "?enableValidateQualifiedSignature=true"
                                        : "?enableValidateQualifiedSignature=false";
  return url;
}

std::string GetStatusURL(bool testMode, const std::string& referenceNumber) {
  return BaseURL(testMode) + "/api/Storage/Status/" +
         platform::EscapeUrlPathSegment(referenceNumber);
}

int SendXML(const GatewayCall& call, const std::string& headerBytes,
            std::optional<nlohmann::ordered_json>& answer, std::string& errMsg) {
  answer.reset();
  try {
    ServerCertificateCheck check(TrustKind::Gateway);
    platform::HttpRequest request = CreateRESTClient(BaseURL(call.testMode), check);
    request.method = "POST";
    request.url = GetInitUploadURL(call.testMode, call.enableValidateSignInTestMode);
    request.headers = {{"Content-Type", "application/xml; charset=utf-8"},
                       {"Accept", "application/json"}};
    request.body = platform::AsBytes(headerBytes);
    BindCancel(request, call);

    platform::HttpResult result;
    {
      std::lock_guard lock(EngineLock());
      result = platform::PerformHttpRequest(request);
    }
    if (!result.answered()) {
      errMsg = FailureText(result, check);
      return -4;
    }
    const int status = static_cast<int>(result.status);
    std::optional<Json> json = JsonObjectOf(result.body);
    if (status == 200) {
      answer = std::move(json);
      return 200;
    }
    if (!json) {
      errMsg = result.body;
      return status;
    }
    errMsg = TextOf(*json, "Message");
    return status == 400 ? InitUploadErrorCode(*json) : status;
  } catch (const std::exception& e) {
    errMsg = e.what();
    return -4;
  }
}

bool SendBlobs(const GatewayCall& call, const nlohmann::ordered_json* answer,
               const TSendDataArray& parts, std::string& referenceNumber, std::string& errMsg,
               std::vector<std::string>& blobNames) {
  if (!answer || !answer->is_object()) {
    errMsg = kIncorrectJson;
    return false;
  }
  std::optional<std::string> number = ReferenceNumberOf(*answer);
  if (!number) {
    errMsg = kIncorrectJson;
    return false;
  }
  referenceNumber = std::move(*number);
  auto list = answer->find("RequestToUploadFileList");
  if (list == answer->end() || !list->is_array() || list->size() != parts.size()) {
    errMsg = kIncorrectJson;
    return false;
  }
  // Every item is read before the first part goes out.
  std::vector<PartUpload> uploads;
  for (const Json& item : *list) {
    auto upload = ReadUploadItem(item, errMsg);
    if (!upload) return false;
    uploads.push_back(std::move(*upload));
  }

  blobNames.assign(parts.size(), std::string());
  int64_t total = 0;
  for (const TSendData& part : parts) total += static_cast<int64_t>(part.Data.size());
  WorkerContext* worker = call.worker;
  if (worker) worker->progress().FileSize = total;
  if (parts.empty()) return true;

  try {
    // One storage client for the document: its proxy follows the first address's scheme.
    platform::HttpRequest client = CreateHTTPSClient(uploads.front().url);
    ServerCertificateCheck check(TrustKind::Storage);
    client.peerCheck = check.callback();
    client.cancel = call.cancel;
    client.uploadBufferSize = std::max(kMinSendBuffer, total / kSendBufferFills);
    client.lowSpeed = CurrentGatewayLimits().transferLowSpeed;
    client.method = "PUT";

    for (size_t i = 0; i < parts.size(); ++i) {
      const PartUpload& upload = uploads[i];
      blobNames[i] = upload.blobName;
      platform::HttpRequest request = client;
      request.url = upload.url;
      request.headers = upload.headers;
      request.body = parts[i].Data;
      const auto index = static_cast<int64_t>(i);
      request.onUploadProgress = [worker, index](int64_t sent) {
        if (!worker) return true;
        worker->uploadPosition(sent, index);
        return !worker->userBreak() && !worker->stopRequested();
      };

      platform::HttpResult result = platform::PerformHttpRequest(request);
      const bool userBreak = worker && worker->userBreak();
      if (userBreak) return false;
      // The storage keeps a part when it answers 201; any other answer is a failed attempt,
      // which the caller tries again.
      if (result.answered() && result.status >= 200 && result.status < 300) continue;
      errMsg = result.answered()
                   ? "Część " + std::to_string(i + 1) + " nie została zapisana: HTTP " +
                         std::to_string(result.status) + "."
                   : WithoutQueryOf(FailureText(result, check), upload.url);
      return false;
    }
  } catch (const std::exception& e) {
    if (!(worker && worker->userBreak())) errMsg = e.what();
    return false;
  }
  return true;
}

int FinishUpload(const GatewayCall& call, const std::string& referenceNumber,
                 const std::vector<std::string>& blobNames, std::string& errMsg) {
  try {
    Json body = Json::object();
    body["ReferenceNumber"] = referenceNumber;
    body["AzureBlobNameList"] = blobNames;
    const std::string bodyText = body.dump();

    ServerCertificateCheck check(TrustKind::Gateway);
    platform::HttpRequest request = CreateRESTClient(BaseURL(call.testMode), check);
    request.method = "POST";
    request.url = BaseURL(call.testMode) + "/api/Storage/FinishUpload";
    request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                       {"Accept", "application/json"}};
    request.body = platform::AsBytes(bodyText);
    BindCancel(request, call);

    platform::HttpResult result;
    {
      std::lock_guard lock(EngineLock());
      result = platform::PerformHttpRequest(request);
    }
    if (!result.answered()) {
      if (call.worker && call.worker->userBreak()) return 0;
      errMsg = FailureText(result, check);
      return -6;
    }
    const int status = static_cast<int>(result.status);
    if (status != 200) errMsg = ErrorMessageOf(result.body);
    return status;
  } catch (const std::exception& e) {
    if (call.worker && call.worker->userBreak()) return 0;
    errMsg = e.what();
    return -6;
  }
}

int GetStatus(const GatewayCall& call, TOutputRec& output, const std::string& referenceNumber) {
  constexpr int kFailed = -20000;
  try {
    if (call.cancel && call.cancel->load()) return 0;
    ServerCertificateCheck check(TrustKind::Gateway);
    platform::HttpRequest request = CreateRESTClient(BaseURL(call.testMode), check);
    request.url = GetStatusURL(call.testMode, referenceNumber);
    request.headers = {{"Accept", "application/json"}};
    BindCancel(request, call);

    platform::HttpResult result = platform::PerformHttpRequest(request);
    if (result.outcome == platform::HttpResult::Outcome::Cancelled) return 0;
    if (!result.answered()) return kFailed;
    const int status = static_cast<int>(result.status);
    std::optional<Json> json = JsonObjectOf(result.body);
    if (!json) return status;
    if (status == 200) {
      std::optional<int32_t> code = IntegerOf(*json, "Code");
      if (!code) return kFailed;
      output.FStatus = *code;
      output.FStatusText = TextOf(*json, "Description");
      output.FUPO = TextOf(*json, "Upo");
      return status;
    }
    output.FStatus = IntegerOf(*json, "Errors").value_or(0);
    output.FStatusText = TextOf(*json, "Message");
    return status;
  } catch (const std::exception&) {
    return kFailed;
  }
}

}  // namespace qerlin
