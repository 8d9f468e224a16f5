#include "gateway/gateway_client.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>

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

// The proxy for an address: the HTTPS record for https addresses, the HTTP one for the rest;
// none when the record is not enabled or names no server.
std::optional<platform::HttpProxy> ProxyFor(const std::string& url) {
  const ProxyParams params = GetProxyParams(IsHttpsAddress(url));
  if (!params.Enabled || params.Serwer.empty()) return std::nullopt;
  return platform::HttpProxy{params.Serwer, params.Port, params.UserName, params.Password};
}

// The request every client starts from: the settings hook runs first, then the proxy is chosen
// for the address (the records are read afresh, so changes reach the next request).
platform::HttpRequest CreateClient(const std::string& url) {
  CallLoadInternetSettingsProc();
  platform::HttpRequest request;
  request.url = url;
  request.proxy = ProxyFor(url);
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

// Gateway requests end when the module stops the session or the caller cancels.
void BindCancel(platform::HttpRequest& request, const GatewayCall& call) {
  request.cancel = call.cancel;
  WorkerContext* worker = call.worker;
  if (worker) request.onUploadProgress = [worker](int64_t) { return !worker->stopRequested(); };
}

std::string FailureText(const platform::HttpResult& result, const ServerCertificateCheck& check) {
  if (!check.refusal().empty()) return check.refusal();
  return result.error;
}

std::optional<Json> JsonObjectOf(const std::string& body) {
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
  for (const Json& header : *list) {
    if (!header.is_object()) continue;
    std::string key = TextOf(header, "Key");
    std::string value = TextOf(header, "Value");
    if (!platform::IsSafeHeaderName(key) || !platform::IsSafeHeaderValue(value)) {
      errMsg = "Invalid header in HeaderList: " + Printable(key);
      return std::nullopt;
    }
    // A later header of the same name replaces an earlier one.
    auto same = std::find_if(part.headers.begin(), part.headers.end(),
                             [&](const auto& h) { return EqualsIgnoreAsciiCase(h.name, key); });
    if (same != part.headers.end()) same->value = std::move(value);
    else part.headers.push_back({std::move(key), std::move(value)});
  }
  return part;
}

std::string OriginFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string origin = value && *value ? value : fallback;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace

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
    ServerCertificateCheck check(TrustKind::Gateway, call.cancel);
    platform::HttpRequest request = CreateRESTClient(BaseURL(call.testMode), check);
    request.method = "POST";
    request.url = GetInitUploadURL(call.testMode, call.enableValidateSignInTestMode);
    request.headers = {{"Content-Type", "application/xml; charset=utf-8"},
                       {"Accept", "application/json"}};
    request.body = platform::AsBytes(headerBytes);
    BindCancel(request, call);

    // No lock is held while the gateway answers: the session took its credentials at start.
    const platform::HttpResult result = platform::PerformHttpRequest(request);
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
  referenceNumber = TextOf(*answer, "ReferenceNumber");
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
    ServerCertificateCheck check(TrustKind::Storage, call.cancel);
    client.peerCheck = check.callback();
    client.cancel = call.cancel;
    client.uploadBufferSize = std::max(kMinSendBuffer, total / kSendBufferFills);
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
      // Whatever the storage answered, the part counts as sent.
      if (result.answered()) continue;
      errMsg = FailureText(result, check);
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

    ServerCertificateCheck check(TrustKind::Gateway, call.cancel);
    platform::HttpRequest request = CreateRESTClient(BaseURL(call.testMode), check);
    request.method = "POST";
    request.url = BaseURL(call.testMode) + "/api/Storage/FinishUpload";
    request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                       {"Accept", "application/json"}};
    request.body = platform::AsBytes(bodyText);
    BindCancel(request, call);

    // No lock is held while the gateway answers: the session took its credentials at start.
    const platform::HttpResult result = platform::PerformHttpRequest(request);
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
    ServerCertificateCheck check(TrustKind::Gateway, call.cancel);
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
