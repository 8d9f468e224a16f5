// One HTTP(S) request over libcurl, with the safety settings every request of the library
// shares: only http and https (also where a redirect leads), no redirects unless asked for, an
// explicit proxy (or none, never one from the environment), connect and stall timeouts, the
// server's certificate always verified - by the system's stores or, when the caller installs
// one, by its own decision at every handshake (then no CA bundle is loaded for the connection:
// the check alone decides). A request has a connection of its own, unless it goes through an
// HttpClient, whose requests to one server share a kept-alive connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/net/tls_verify.h"

namespace qerlin::platform {

struct HttpTimeouts {
  std::chrono::milliseconds connect{30000};
  // A transfer that moves less than one byte per second for this long fails (requests without a
  // low-speed limit of their own).
  std::chrono::seconds stall{120};
};
// The timeouts of requests started from now on (tests and the demo shorten them).
void SetHttpTimeouts(const HttpTimeouts& timeouts);
HttpTimeouts GetHttpTimeouts();

// A transfer that moves fewer than `bytesPerSecond` on average over `window` fails.
struct LowSpeedLimit {
  int64_t bytesPerSecond = 1;
  std::chrono::milliseconds window{120000};
};

// A proxy, answered with the user name and password when a user name is given: in Basic to a
// proxy not known to want another scheme, else in the scheme its 407 asked for (Digest, NTLM or
// Negotiate, as libcurl has them; see proxy_schemes.h). A proxy's refusal (407) is told in
// Polish, alike for a tunnel and for a plain-HTTP request: a refused password, a missing one, or
// a scheme the library does not speak. Error texts are built from parts that never hold the
// credentials.
struct HttpProxy {
  std::string host;  // empty: no proxy
  int32_t port = 0;  // 0: the proxy's default port
  std::string userName;
  std::string password;
  std::string scheme;  // libcurl's proxy scheme ("http", "https", "socks5h", ...); empty: http
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// Cookies kept between the requests of one client, in libcurl's cookie-file lines. Safe to
// share between threads.
class HttpCookieJar {
 public:
  std::vector<std::string> lines() const;
  void replace(std::vector<std::string> lines);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Decides on the server's certificate during a handshake, on the requesting thread; `host` is
// the host of the request's URL. False refuses the server.
using PeerCheck = std::function<bool(const PeerCertificateChain& peer, const std::string& host)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // replace the library's own headers of the same name
  ByteView body;                    // sent with POST and PUT; must outlive the call
  std::optional<HttpProxy> proxy;
  // Hosts reached without the proxy, in libcurl's no_proxy syntax; empty: every host uses it.
  std::string noProxy;
  // Redirects followed, to http and https addresses only; 0 hands a redirect back as the answer.
  int maxRedirects = 0;
  // Cookies sent from and stored into this jar; none: no cookies.
  HttpCookieJar* cookies = nullptr;
  // HTTP/1.1 even where the server offers HTTP/2, so that headers go out exactly as given.
  bool http11Only = false;
  PeerCheck peerCheck;  // none: the system's certificate stores decide
  // Bytes of the body sent so far, on every progress turn; false cancels the transfer.
  std::function<bool(int64_t sent)> onUploadProgress;
  // Ends the transfer at once when it becomes true.
  const std::atomic<bool>* cancel = nullptr;
  // Send buffer size; 0 for the library's default. Kept within what libcurl accepts.
  int64_t uploadBufferSize = 0;
  // Largest answer body accepted.
  size_t maxResponseSize = size_t{32} * 1024 * 1024;
  // The whole request (connecting, sending, the answer) ends within this time; zero: no deadline.
  std::chrono::milliseconds deadline{0};
  // none: one byte per second over the stall time of HttpTimeouts.
  std::optional<LowSpeedLimit> lowSpeed;
};

struct HttpResult {
  enum class Outcome { Answered, Failed, Cancelled };
  Outcome outcome = Outcome::Failed;
  long status = 0;    // when answered
  std::string body;   // when answered
  std::string error;  // when failed
  // The proxy's answer to the tunnel request of an https address through it (0: none asked).
  long proxyConnectStatus = 0;
  // The proxy refused the tunnel or, for a plain-HTTP address, the request it was to carry (a
  // failure whose error tells why).
  bool proxyRefused = false;
  bool answered() const { return outcome == Outcome::Answered; }
};

// Runs the request on the calling thread over a connection of its own. Never throws for network
// or protocol failures.
HttpResult PerformHttpRequest(const HttpRequest& request);

// Requests run one after another on one thread that keep their connection open for the next
// request to the same server (the parts of one document). A TLS session is never resumed: a
// new connection makes a full handshake, and the request's peer check decides on it again.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // As PerformHttpRequest, over the kept connection when it is still open.
  HttpResult perform(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Counts of the TLS handshakes of requests with a peer check, since the process started: the
// TLS contexts set up, the peer checks run, and the certificates libcurl had loaded into the
// connections' trust stores by the time of a check (none: the check decides, so no bundle is
// read).
struct TlsHandshakeCounts {
  uint64_t contexts = 0;
  uint64_t preloadedCertificates = 0;
  uint64_t peerChecks = 0;
};
TlsHandshakeCounts GetTlsHandshakeCounts();

// Text that may go into a request header: no CR, LF or NUL (and for a name also no ':' and not
// empty), so that it cannot add headers or lines of its own.
bool IsSafeHeaderName(const std::string& name);
bool IsSafeHeaderValue(const std::string& value);

// The address without its query and fragment, which may hold an access token: the form in
// which an address may appear in an error text.
std::string AddressWithoutQuery(const std::string& url);

// The text with every byte outside the unreserved URL characters percent-encoded.
std::string EscapeUrlPathSegment(const std::string& text);

}  // namespace qerlin::platform
