// The HTTP client of the schema, stylesheet and page downloads: fixed request headers, cookies
// kept between its requests, redirects followed (http and https only, at most
// kMaxRedirects), an optional proxy authenticated as every request of the library authenticates
// it (http_client.h), and a proxy-authorization handler that may supply credentials when the
// proxy asks for them. Safe to share between threads; each request opens its own connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/net/http_client.h"

namespace qerlin::platform {

// The credentials a client offers a proxy; its authorization handler may fill them in.
struct ProxyAuthentication {
  std::string userName;
  std::string password;
};

// What became of a transfer, as a client reports it to its status handler.
enum class TransferStatus { Finished, Failed, Aborted };

// A request that got no answer: the connection failed, the proxy refused it, a redirect led
// somewhere the client does not go, or the transfer was cancelled.
class HttpRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client's proxy. An empty server means no proxy, and then none from the environment.
struct ProxyParameters {
  bool BasicAuthentication = false;  // the user name and password are offered to the proxy
  std::string ProxyServer;
  int32_t ProxyPort = 0;  // 0: the proxy's default port
  std::string ProxyUsername;
  std::string ProxyPassword;
  std::string NoProxy;      // hosts reached directly (libcurl's no_proxy syntax)
  std::string ProxyScheme;  // libcurl's proxy scheme ("http", "socks5h", ...); "" is http
  // Why the proxy chosen for the client cannot be used: every request fails with it instead of
  // going around the proxy. "" for a usable proxy (or none).
  std::string Refusal;
};

// Every download of the client (schemas, stylesheets, the pages that list them) ends within
// this time, however its answer comes in.
inline constexpr std::chrono::milliseconds kDownloadDeadline{std::chrono::seconds(120)};
// A download fails once it moves less than 1 KiB a second over 30 seconds.
inline constexpr LowSpeedLimit kDownloadLowSpeed{1024, std::chrono::seconds(30)};

struct DownloadTimeLimits {
  std::chrono::milliseconds deadline = kDownloadDeadline;
  LowSpeedLimit lowSpeed = kDownloadLowSpeed;
};
// The limits in force: the constants above unless a test replaced them.
DownloadTimeLimits CurrentDownloadTimeLimits();
#ifdef QERLINUI_TEST_HOOKS
// Replaces the limits (tests make them short); nullopt restores the constants.
void SetDownloadTimeLimitsForTesting(std::optional<DownloadTimeLimits> limits);
#endif  // QERLINUI_TEST_HOOKS

class TMainIdHTTP {
 public:
  static constexpr const char* kAccept = "text/html, */*";
  static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  static constexpr int kMaxRedirects = 15;
  // How often one request is repeated with credentials from the authorization handler.
  static constexpr int kMaxProxyAuthRetries = 3;

  struct Response {
    long status = 0;
    std::string body;
  };

  ProxyParameters ProxyParams() const;
  void SetProxyParams(ProxyParameters params);
  // Called when the proxy asks for authentication; setting `handled` repeats the request with
  // the credentials it filled in.
  void SetOnProxyAuthorization(std::function<void(ProxyAuthentication&, bool& handled)> handler);
  // Told how each transfer ended.
  void SetOnStatus(std::function<void(TransferStatus)> handler);
  // Called when the proxy still refuses the credentials, before the failure is thrown.
  void SetOnProxyRefused(std::function<void()> handler);

  // A GET; the answer whatever its status. Throws HttpRequestError when there is none, also
  // when the body would exceed `maxResponseSize` (0: the HTTP layer's own limit).
  Response Get(const std::string& url, const std::atomic<bool>* cancel = nullptr,
               size_t maxResponseSize = 0);
  // Every request passes here. A refused proxy (ProxyParameters::Refusal) fails it at once. A
  // proxy that still refuses the credentials is reported to the refusal handler; the failure is
  // then thrown like any other, with the words every request of the library uses for it.
  Response DoRequest(const std::string& method, const std::string& url, ByteView source,
                     const std::atomic<bool>* cancel = nullptr, size_t maxResponseSize = 0);

 private:
  HttpRequest makeRequest(const std::string& method, const std::string& url, ByteView source,
                          const ProxyParameters& proxy, const std::atomic<bool>* cancel,
                          size_t maxResponseSize);
  void notify(TransferStatus status);

  mutable std::mutex mutex_;
  ProxyParameters proxy_;
  std::function<void(ProxyAuthentication&, bool&)> onProxyAuthorization_;
  std::function<void(TransferStatus)> onStatus_;
  std::function<void()> onProxyRefused_;
  HttpCookieJar cookies_;
};

}  // namespace qerlin::platform
