/*
 * Sends HTTP requests for TMainIdHTTP through PerformHttpRequest. Proxy settings and handlers are
 * kept under mutex_ and copied at the start of each attempt. Each request is built from that copy
 * plus the process-wide time limits. Every outcome ends in one status notification, followed by
 * either a returned response or an HttpRequestError. When a proxy refuses, the authorization
 * handler may supply credentials, which are written back for a retry.
 */
#include "platform/net/download_client.h"

namespace qerlin::platform {

namespace {

std::mutex g_limitsMutex;
std::optional<DownloadTimeLimits> g_replacedLimits;

}  // namespace

DownloadTimeLimits CurrentDownloadTimeLimits() {
  std::lock_guard guard(g_limitsMutex);
  // With no replacement set, the default-constructed limits apply.
  return g_replacedLimits.value_or(DownloadTimeLimits{});
}

#ifdef QERLINUI_TEST_HOOKS
void SetDownloadTimeLimitsForTesting(std::optional<DownloadTimeLimits> limits) {
  std::lock_guard guard(g_limitsMutex);
  g_replacedLimits = limits;
}
#endif  // QERLINUI_TEST_HOOKS

ProxyParameters TMainIdHTTP::ProxyParams() const {
  std::lock_guard guard(mutex_);
  return proxy_;
}

void TMainIdHTTP::SetProxyParams(ProxyParameters params) {
  std::lock_guard guard(mutex_);
  proxy_ = std::move(params);
}

void TMainIdHTTP::SetOnProxyAuthorization(
    std::function<void(ProxyAuthentication&, bool& handled)> handler) {
  std::lock_guard guard(mutex_);
  onProxyAuthorization_ = std::move(handler);
}

void TMainIdHTTP::SetOnStatus(std::function<void(TransferStatus)> handler) {
  std::lock_guard guard(mutex_);
  onStatus_ = std::move(handler);
}

void TMainIdHTTP::SetOnProxyRefused(std::function<void()> handler) {
  std::lock_guard guard(mutex_);
  onProxyRefused_ = std::move(handler);
}

TMainIdHTTP::Response TMainIdHTTP::Get(const std::string& url, const std::atomic<bool>* cancel,
                                       size_t maxResponseSize) {
  return DoRequest("GET", url, {}, cancel, maxResponseSize);
}

HttpRequest TMainIdHTTP::makeRequest(const std::string& method, const std::string& url,
                                     ByteView source, const ProxyParameters& proxy,
                                     const std::atomic<bool>* cancel, size_t maxResponseSize) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {{"Accept", kAccept}, {"User-Agent", kUserAgent}};
  request.body = source;
  // An empty ProxyServer means a direct connection, and NoProxy is then not passed on.
  if (!proxy.ProxyServer.empty()) {
    // Credentials go to the proxy only when BasicAuthentication is set. Otherwise the user name
    // and password are left empty.
    HttpProxy httpProxy{proxy.ProxyServer, proxy.ProxyPort, "", "", proxy.ProxyScheme};
    if (proxy.BasicAuthentication) {
      httpProxy.userName = proxy.ProxyUsername;
      httpProxy.password = proxy.ProxyPassword;
    }
    request.proxy = std::move(httpProxy);
    request.noProxy = proxy.NoProxy;
  }
  request.maxRedirects = kMaxRedirects;
  request.cookies = &cookies_;
  request.http11Only = true;
  request.cancel = cancel;
  const DownloadTimeLimits limits = CurrentDownloadTimeLimits();
  request.deadline = limits.deadline;
  request.lowSpeed = limits.lowSpeed;
  // A maxResponseSize of 0 keeps whatever limit the request has by default.
  if (maxResponseSize > 0) request.maxResponseSize = maxResponseSize;
  return request;
}

void TMainIdHTTP::notify(TransferStatus status) {
  // The handler is copied under the lock and called after it is released, so a handler that calls
  // SetOnStatus does not deadlock on mutex_.
  std::function<void(TransferStatus)> handler;
  {
    std::lock_guard guard(mutex_);
    handler = onStatus_;
  }
  if (handler) handler(status);
}

TMainIdHTTP::Response TMainIdHTTP::DoRequest(const std::string& method, const std::string& url,
                                             ByteView source, const std::atomic<bool>* cancel,
                                             size_t maxResponseSize) {
  // Every pass rereads proxy_, so credentials stored by a handled authorization are used by the
  // next attempt.
  for (int attempt = 0;; ++attempt) {
    ProxyParameters proxy;
    std::function<void(ProxyAuthentication&, bool&)> authorize;
    std::function<void()> refused;
    {
      std::lock_guard guard(mutex_);
      proxy = proxy_;
      authorize = onProxyAuthorization_;
      refused = onProxyRefused_;
    }
    // A set Refusal fails the call before any network traffic, with the refusal text as the error.
    if (!proxy.Refusal.empty()) {
      notify(TransferStatus::Failed);
      throw HttpRequestError(proxy.Refusal);
    }
    const HttpResult result =
        PerformHttpRequest(makeRequest(method, url, source, proxy, cancel, maxResponseSize));
    // A cancelled request reports Aborted rather than Failed before it throws.
    if (result.outcome == HttpResult::Outcome::Cancelled) {
      notify(TransferStatus::Aborted);
      throw HttpRequestError(result.error);
    }
    const bool proxyRefused = result.proxyRefused;
    // attempt starts at 0, so the handler is asked at most kMaxProxyAuthRetries times. Once
    // attempt reaches that count, a refusal falls through to the failure below.
    if (proxyRefused && authorize && attempt < kMaxProxyAuthRetries) {
      // The handler starts from the credentials used in the refused attempt.
      ProxyAuthentication auth{proxy.ProxyUsername, proxy.ProxyPassword};
      bool handled = false;
      authorize(auth, handled);
      if (handled) {
        std::lock_guard guard(mutex_);
        // The credentials are stored on the object itself, so later requests through it use them
        // too.
        proxy_.BasicAuthentication = true;
        proxy_.ProxyUsername = auth.userName;
        proxy_.ProxyPassword = auth.password;
        continue;
      }
    }
    // The refusal handler runs before Failed is reported and the error is thrown.
    if (proxyRefused) {
      if (refused) refused();
      notify(TransferStatus::Failed);
      throw HttpRequestError(result.error);
    }
    if (!result.answered()) {
      notify(TransferStatus::Failed);
      throw HttpRequestError(result.error);
    }
    notify(TransferStatus::Finished);
    return {result.status, result.body};
  }
}

}  // namespace qerlin::platform
