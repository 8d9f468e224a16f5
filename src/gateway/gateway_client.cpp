#include "gateway/gateway_client.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "gateway/gateway_answers.h"
#include "gateway/tls_check.h"
#include "platform/net/http_client.h"
#include "platform/text/text.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"

namespace qerlin {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProductionOrigin = "https://e-dokumenty.mf.gov.pl";
constexpr const char* kTestOrigin = "https://test-e-dokumenty.mf.gov.pl";
constexpr int64_t kMinSendBuffer = 65535;
constexpr int64_t kSendBufferFills = 500;

bool IsHttpsAddress(const std::string& url) {
  return platform::StartsWithIgnoreAsciiCase(url, "https");
}

// The request every client starts from: the settings hook runs first, then the proxy is chosen
// for the address (the records are read afresh, so changes reach the next request): the HTTPS
// record for https addresses, the HTTP one for the rest; none when the record is not enabled or
// names no server. A record that names a proxy which cannot be used fails the request with its
// reason: it never goes around the proxy.
platform::HttpRequest CreateClient(const std::string& url) {
  CallLoadInternetSettingsProc();
  platform::HttpRequest request;
  request.url = url;
  ProxyParams params = GetProxyParams(IsHttpsAddress(url));
  if (params.Enabled && !params.Refusal.empty()) throw std::runtime_error(params.Refusal);
  if (params.Enabled && !params.Serwer.empty()) {
    request.proxy = platform::HttpProxy{params.Serwer, params.Port, params.UserName,
                                        params.Password, params.Scheme};
    request.noProxy = params.NoProxy;
  }
  platform::SecureWipe(params.Password);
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
void BindCancel(platform::HttpRequest& request, const GatewayCall& call, GatewayRequest kind) {
  request.deadline = CurrentGatewayLimits().deadlineOf(kind);
  request.cancel = call.cancel;
  WorkerContext* worker = call.worker;
  if (worker) request.onUploadProgress = [worker](int64_t) { return !worker->stopRequested(); };
}

// A POST of `body` to the gateway's `url`, answered in JSON. `body` must outlive the request.
platform::HttpRequest GatewayPost(const GatewayCall& call, ServerCertificateCheck& check,
                                  GatewayRequest kind, std::string url, const char* contentType,
                                  const std::string& body) {
  platform::HttpRequest request = CreateRESTClient(BaseURL(call.testMode), check);
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", contentType}, {"Accept", "application/json"}};
  request.body = platform::AsBytes(body);
  BindCancel(request, call, kind);
  return request;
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

#ifdef QERLINUI_TEST_HOOKS
void SetGatewayLimitsForTesting(std::optional<GatewayLimits> limits) {
  std::lock_guard guard(LimitsMutex());
  Limits() = limits.value_or(GatewayLimits{});
}
#endif  // QERLINUI_TEST_HOOKS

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
    // No lock is held while the gateway answers: the session took its credentials at start.
    const platform::HttpResult result = platform::PerformHttpRequest(
        GatewayPost(call, check, GatewayRequest::InitUpload,
                    GetInitUploadURL(call.testMode, call.enableValidateSignInTestMode),
                    "application/xml; charset=utf-8", headerBytes));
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
  std::optional<std::vector<PartUpload>> read =
      ReadUploadList(answer, parts.size(), referenceNumber, errMsg);
  if (!read) return false;
  const std::vector<PartUpload>& uploads = *read;

  blobNames.assign(parts.size(), std::string());
  int64_t total = 0;
  for (const TSendData& part : parts) total += static_cast<int64_t>(part.Data.size());
  WorkerContext* worker = call.worker;
  if (worker) worker->progress().FileSize = total;
  if (parts.empty()) return true;

  try {
    // One storage client for the document: its proxy follows the first address's scheme, and its
    // parts share a kept-alive connection wherever the storage keeps it open.
    platform::HttpClient connection;
    platform::HttpRequest client = CreateHTTPSClient(uploads.front().url);
    ServerCertificateCheck check(TrustKind::Storage, call.cancel);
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

      platform::HttpResult result = connection.perform(request);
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

    ServerCertificateCheck check(TrustKind::Gateway, call.cancel);
    const platform::HttpResult result = platform::PerformHttpRequest(
        GatewayPost(call, check, GatewayRequest::FinishUpload,
                    BaseURL(call.testMode) + "/api/Storage/FinishUpload",
                    "application/json; charset=utf-8", bodyText));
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
    BindCancel(request, call, GatewayRequest::Status);

    platform::HttpResult result = platform::PerformHttpRequest(request);
    if (result.outcome == platform::HttpResult::Outcome::Cancelled) return 0;
    if (!result.answered()) return kFailed;
    return ReadStatusAnswer(static_cast<int>(result.status), result.body, output);
  } catch (const std::exception&) {
    return kFailed;
  }
}

}  // namespace qerlin
