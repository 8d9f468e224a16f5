#include "platform/net/http_client.h"

#include <curl/curl.h>
#include <cxxabi.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/handle.h"
#include "platform/libraries/library_init.h"
#include "platform/loop/stop_path.h"
#include "platform/net/proxy_schemes.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

using CurlEasyPtr = Handle<CURL, curl_easy_cleanup>;
using CurlMultiPtr = Handle<CURLM, curl_multi_cleanup>;
using CurlSlistPtr = Handle<curl_slist, curl_slist_free_all>;
using CurlUrlPtr = Handle<CURLU, curl_url_cleanup>;

struct CurlCharDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using CurlCharPtr = std::unique_ptr<char, CurlCharDeleter>;

constexpr long kMinUploadBuffer = 16L * 1024;
constexpr long kMaxUploadBuffer = 2L * 1024 * 1024;
constexpr long kPollMillis = 50;

std::mutex& TimeoutsMutex() {
  static std::mutex m;
  return m;
}
HttpTimeouts& Timeouts() {
  static HttpTimeouts timeouts;
  return timeouts;
}

// What the callbacks of one transfer share.
struct Transfer {
  const HttpRequest& request;
  std::string host;
  size_t bodyOffset = 0;
  std::string response;
  bool tooLarge = false;
  bool cancelled = false;
  int64_t moved = 0;  // bytes sent and received so far

  explicit Transfer(const HttpRequest& r) : request(r) {}

  // Also when the work of the requesting thread is stopped (a break, FinalizeDLL, exit): every
  // callback of a transfer runs on that thread.
  bool cancelRequested() const {
    return (request.cancel && request.cancel->load(std::memory_order_relaxed)) ||
           CurrentWorkStopped();
  }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->response.size() + bytes > transfer->request.maxResponseSize) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->response.append(data, bytes);
  return bytes;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const ByteView body = transfer->request.body;
  const size_t n = std::min(size * count, body.size() - transfer->bodyOffset);
  std::memcpy(buffer, body.data() + transfer->bodyOffset, n);
  transfer->bodyOffset += n;
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->moved = static_cast<int64_t>(received + sent);
  if (transfer->cancelRequested()) {
    transfer->cancelled = true;
    return 1;
  }
  if (!transfer->request.onUploadProgress) return 0;
  bool goOn = true;
  try {
    goOn = transfer->request.onUploadProgress(static_cast<int64_t>(sent));
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    goOn = false;
  }
  if (!goOn) transfer->cancelled = true;
  return goOn ? 0 : 1;
}

std::atomic<uint64_t> gTlsContexts{0};
std::atomic<uint64_t> gPreloadedCertificates{0};
std::atomic<uint64_t> gPeerChecks{0};

// The request whose check decides on a handshake of a connection. A TLS context lives as long as
// its connection, which may outlive the request that opened it, so the context refers to this
// slot (which outlives the connection) and never to a request.
struct PeerCheckSlot {
  Transfer* transfer = nullptr;
};

// Replaces OpenSSL's own path building: the caller's check decides on every handshake.
int VerifyPeer(X509_STORE_CTX* ctx, void* user) {
  auto* slot = static_cast<PeerCheckSlot*>(user);
  gPeerChecks.fetch_add(1, std::memory_order_relaxed);
  // What libcurl had put into the connection's trust store by now: nothing, since no bundle is
  // configured for it.
  if (X509_STORE* store = X509_STORE_CTX_get0_store(ctx)) {
    const int loaded = sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
    if (loaded > 0) gPreloadedCertificates.fetch_add(loaded, std::memory_order_relaxed);
  }
  PeerCertificateChain peer{X509_STORE_CTX_get0_cert(ctx), X509_STORE_CTX_get0_untrusted(ctx)};
  bool accepted = false;
  try {
    Transfer* transfer = slot->transfer;
    accepted = transfer && transfer->request.peerCheck(peer, transfer->host);
  } catch (...) {
    accepted = false;
  }
  if (accepted) return 1;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode InstallPeerCheck(CURL*, void* sslContext, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  gTlsContexts.fetch_add(1, std::memory_order_relaxed);
  SSL_CTX_set_cert_verify_callback(ctx, VerifyPeer, user);
  return CURLE_OK;
}

std::optional<std::string> HostOf(const std::string& url) {
  CurlUrlPtr parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
    return std::nullopt;
  CurlCharPtr owner(host);
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  return text;
}

std::string ProxyUrl(const HttpProxy& proxy) {
  std::string host = proxy.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = proxy.scheme.empty() ? std::string("http") : proxy.scheme;
  url += "://";
  url += host;
  if (proxy.port > 0) {
    url += ':';
    url += std::to_string(proxy.port);
  }
  return url;
}

bool HasHeader(const std::vector<HttpHeader>& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return EqualsIgnoreAsciiCase(h.name, name); });
}

// "120 s", or "1500 ms" for a time that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// Watches one transfer against its deadline and its low-speed limit; says which one it broke.
class TransferLimits {
 public:
  TransferLimits(const HttpRequest& request, const HttpTimeouts& timeouts)
      : start_(Clock::now()),
        deadline_(request.deadline),
        lowSpeed_(request.lowSpeed.value_or(LowSpeedLimit{
            1, std::chrono::duration_cast<std::chrono::milliseconds>(timeouts.stall)})),
        windowStart_(start_) {}

  // The text of the limit the transfer has broken by now, or nullopt.
  std::optional<std::string> broken(int64_t moved) {
    const Clock::time_point now = Clock::now();
    if (deadline_.count() > 0 && now - start_ >= deadline_)
      return "Przekroczono limit czasu żądania (" + DurationText(deadline_) + ").";
    if (lowSpeed_.window.count() <= 0 || now - windowStart_ < lowSpeed_.window) return std::nullopt;
    const int64_t needed = lowSpeed_.bytesPerSecond * lowSpeed_.window.count() / 1000;
    if (moved - movedAtWindowStart_ < needed)
      return "Przesyłanie danych zbyt wolne: mniej niż " +
             std::to_string(lowSpeed_.bytesPerSecond) + " B/s przez " +
             DurationText(lowSpeed_.window) + ".";
    windowStart_ = now;
    movedAtWindowStart_ = moved;
    return std::nullopt;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_;
  std::chrono::milliseconds deadline_;
  LowSpeedLimit lowSpeed_;
  Clock::time_point windowStart_;
  int64_t movedAtWindowStart_ = 0;
};

// The proxy's refusal of a tunnel: 407, or 401 from proxies (tinyproxy) that answer so.
bool ProxyRefused(long connectStatus) { return connectStatus == 407 || connectStatus == 401; }

// A proxy spoken to in HTTP (also over TLS), which answers 407 itself; SOCKS proxies do not.
bool SpeaksHttp(const std::optional<HttpProxy>& proxy) {
  return proxy && !proxy->host.empty() &&
         (proxy->scheme.empty() || proxy->scheme == "http" || proxy->scheme == "https");
}

// The proxy schemes libcurl answers besides Basic, as this build of it has them.
unsigned long ProxySchemesBeyondBasic() {
  unsigned long schemes = CURLAUTH_DIGEST;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->features & CURL_VERSION_NTLM) schemes |= CURLAUTH_NTLM;
  if (info->features & CURL_VERSION_SPNEGO) schemes |= CURLAUTH_NEGOTIATE;
  return schemes;
}

// The schemes the proxy's last 407 offered.
unsigned long OfferedProxySchemes(CURL* h) {
  long offered = 0;
  curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &offered);
  return static_cast<unsigned long>(offered);
}

// Why the proxy refused the tunnel or the request, told apart by the schemes a 407 offered.
std::string ProxyRefusalText(CURL* h, long status, const std::optional<HttpProxy>& proxy) {
  const unsigned long offered = OfferedProxySchemes(h);
  if (status == 407 && (offered & (CURLAUTH_BASIC | ProxySchemesBeyondBasic())) == 0)
    return "Serwer proxy wymaga uwierzytelnienia w sposób, którego biblioteka nie obsługuje "
           "(obsługiwane: Basic, Digest, NTLM, Negotiate).";
  if (!proxy || proxy->userName.empty()) return "Serwer proxy wymaga nazwy użytkownika i hasła.";
  return "Serwer proxy odrzucił nazwę użytkownika lub hasło.";
}

HttpResult Failure(std::string error) {
  HttpResult result;
  result.outcome = HttpResult::Outcome::Failed;
  result.error = std::move(error);
  return result;
}

}  // namespace

std::vector<std::string> HttpCookieJar::lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

void HttpCookieJar::replace(std::vector<std::string> lines) {
  std::lock_guard guard(mutex_);
  lines_ = std::move(lines);
}

void SetHttpTimeouts(const HttpTimeouts& timeouts) {
  std::lock_guard guard(TimeoutsMutex());
  Timeouts() = timeouts;
}

HttpTimeouts GetHttpTimeouts() {
  std::lock_guard guard(TimeoutsMutex());
  return Timeouts();
}

bool IsSafeHeaderName(const std::string& name) {
  if (name.empty()) return false;
  return name.find_first_of(std::string("\r\n:\0", 4)) == std::string::npos;
}

bool IsSafeHeaderValue(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string AddressWithoutQuery(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

std::string EscapeUrlPathSegment(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// The slot's request for as long as it runs.
class SlotBinding {
 public:
  SlotBinding(PeerCheckSlot& slot, Transfer& transfer) : slot_(slot) { slot_.transfer = &transfer; }
  ~SlotBinding() { slot_.transfer = nullptr; }
  SlotBinding(const SlotBinding&) = delete;
  SlotBinding& operator=(const SlotBinding&) = delete;

 private:
  PeerCheckSlot& slot_;
};

// Address, protocols, redirects, connection reuse and the connect timeout.
void SetTransferOptions(CURL* h, const HttpRequest& request, const HttpTimeouts& timeouts,
                        char* errorBuffer, bool keepConnection) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(request.maxRedirects, 0)));
  if (request.http11Only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  // A request has a connection of its own unless its client keeps one: a broken one never
  // spoils the next, and libcurl closes a connection that failed.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, keepConnection ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, keepConnection ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "QerlinUI");
}

// The proxy is always chosen here; libcurl must never take one from the environment.
void SetProxy(CURL* h, const HttpRequest& request, unsigned long proxySchemes) {
  if (!request.proxy || request.proxy->host.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(h, CURLOPT_PROXY, ProxyUrl(*request.proxy).c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, request.noProxy.c_str());
  if (request.proxy->userName.empty()) return;
  curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(proxySchemes));
  curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxy->userName.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxy->password.c_str());
}

void SetTls(CURL* h, const HttpRequest& request, PeerCheckSlot& slot) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.peerCheck) return;
  // The check decides alone: loading the system's CA bundle into every new TLS context would
  // cost most of a request's time for certificates nobody consults.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, InstallPeerCheck);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &slot);
}

// The request's headers into `headers` (which must outlive the transfer); the error, if any.
std::optional<std::string> SetHeaders(CURL* h, const HttpRequest& request, CurlSlistPtr& headers) {
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  for (const HttpHeader& header : request.headers) {
    if (!IsSafeHeaderName(header.name) || !IsSafeHeaderValue(header.value))
      return "Invalid request header: " + header.name;
    // "Name;" is libcurl's form for a header with an empty value.
    if (!addHeader(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
      return "Out of memory";
  }
  if (!HasHeader(request.headers, "Expect")) addHeader("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  return std::nullopt;
}

// The method, its body and the upload buffer.
void SetMethod(CURL* h, const HttpRequest& request, Transfer& transfer) {
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    // No seek function: a request that fails on a kept connection fails as a whole (libcurl
    // would otherwise send it again on its own), and the caller's attempts decide what follows.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.uploadBufferSize > 0) {
    long size = static_cast<long>(
        std::clamp<int64_t>(request.uploadBufferSize, kMinUploadBuffer, kMaxUploadBuffer));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, size);
  }
}

// The jar's cookies, and only those, go with the request.
void LoadCookies(CURL* h, const HttpRequest& request) {
  if (!request.cookies) return;
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");     // the cookie engine, without a file
  curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");  // none left from an earlier request
  for (const std::string& line : request.cookies->lines())
    curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
}

// The cookies as the transfer left them, back into the jar.
void SaveCookies(CURL* h, const HttpRequest& request) {
  if (!request.cookies) return;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
  CurlSlistPtr owner(list);
  std::vector<std::string> lines;
  for (curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
  request.cookies->replace(std::move(lines));
}

void SetCallbacks(CURL* h, Transfer& transfer) {
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
}

// Drives `h`, already added to `multi`, until it ends, is cancelled or breaks a limit (its text
// into `brokenLimit`); the multi interface lets the wait end within a poll interval. Returns
// libcurl's result for `h` and leaves it removed from `multi`.
CURLcode WaitForTransfer(CURL* h, CURLM* multi, TransferLimits& limits, Transfer& transfer,
                         std::optional<std::string>& brokenLimit) {
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (!running) break;
    if (transfer.cancelRequested()) {
      transfer.cancelled = true;
      break;
    }
    brokenLimit = limits.broken(transfer.moved);
    if (brokenLimit) break;
    curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
  }
  CURLcode code = CURLE_FAILED_INIT;
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) code = message->data.result;
  }
  curl_multi_remove_handle(multi, h);
  return code;
}

// The outcome of a transfer that ended with `code` and broke no limit.
HttpResult ReadResult(CURL* h, const HttpRequest& request, Transfer& transfer, CURLcode code,
                      const char* errorBuffer) {
  HttpResult result;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &result.proxyConnectStatus);
  if (transfer.cancelled && code != CURLE_OK) {
    result.outcome = HttpResult::Outcome::Cancelled;
    result.error = "Transfer cancelled";
    return result;
  }
  if (code != CURLE_OK) {
    result.outcome = HttpResult::Outcome::Failed;
    if (transfer.tooLarge) {
      result.error = "The server's answer is too large";
      return result;
    }
    if (ProxyRefused(result.proxyConnectStatus)) {
      result.proxyRefused = true;
      result.error = ProxyRefusalText(h, result.proxyConnectStatus, request.proxy);
      return result;
    }
    // libcurl's words: the request's host, the proxy's host and port, its own and the system's
    // reasons. The credentials reach libcurl only as its proxy-authentication options, which no
    // message of it repeats.
    result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    return result;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A plain-HTTP address's request that the proxy refused to carry.
  if (status == 407 && SpeaksHttp(request.proxy)) {
    result.outcome = HttpResult::Outcome::Failed;
    result.proxyRefused = true;
    result.error = ProxyRefusalText(h, status, request.proxy);
    return result;
  }
  result.outcome = HttpResult::Outcome::Answered;
  result.status = status;
  result.body = std::move(transfer.response);
  return result;
}

// Runs one request on `h` (reset here) through `multi`, whose connection cache keeps a
// connection for the next request when `keepConnection` is set.
HttpResult Perform(const HttpRequest& request, CURL* h, CURLM* multi, PeerCheckSlot& slot,
                   bool keepConnection, unsigned long proxySchemes) {
  Transfer transfer(request);
  std::optional<std::string> host = HostOf(request.url);
  if (!host) return Failure("Invalid address: " + AddressWithoutQuery(request.url));
  transfer.host = *host;
  SlotBinding binding(slot, transfer);

  // The cookie engine of the handle's last transfer goes first: curl_easy_reset would drop its
  // list of cookie files without freeing it (a request asked once more in another scheme runs
  // on the same handle).
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(h);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const HttpTimeouts timeouts = GetHttpTimeouts();
  SetTransferOptions(h, request, timeouts, errorBuffer, keepConnection);
  SetProxy(h, request, proxySchemes);
  SetTls(h, request, slot);
  CurlSlistPtr headers;
  if (std::optional<std::string> error = SetHeaders(h, request, headers))
    return Failure(std::move(*error));
  SetMethod(h, request, transfer);
  LoadCookies(h, request);
  SetCallbacks(h, transfer);

  if (curl_multi_add_handle(multi, h) != CURLM_OK)
    return Failure("libcurl could not start a transfer");
  TransferLimits limits(request, timeouts);
  std::optional<std::string> brokenLimit;
  const CURLcode code = WaitForTransfer(h, multi, limits, transfer, brokenLimit);
  SaveCookies(h, request);
  if (brokenLimit) return Failure(std::move(*brokenLimit));
  return ReadResult(h, request, transfer, code, errorBuffer);
}

// What the schemes a proxy offered say it asks for: those beyond Basic where it offers any
// (libcurl answers in the strongest), else Basic alone.
unsigned long AskedFor(unsigned long offered) {
  const unsigned long beyondBasic = offered & ProxySchemesBeyondBasic();
  return beyondBasic != 0 ? beyondBasic : offered & CURLAUTH_BASIC;
}

// Runs the request through its proxy. A proxy not known to have asked for anything is given every
// scheme libcurl speaks: libcurl then sends no credentials until the proxy's 407 names its
// schemes, and answers in the strongest of them. What the proxy asked for is remembered for the
// process, so later requests answer it directly: Basic at once only to a proxy that asked for
// Basic alone. A proxy that now refuses what it once asked for is asked once more in what its
// 407 names (it may have been set up anew).
HttpResult PerformThroughProxy(const HttpRequest& request, CURL* h, CURLM* multi,
                               PeerCheckSlot& slot, bool keepConnection) {
  if (!SpeaksHttp(request.proxy) || request.proxy->userName.empty())
    return Perform(request, h, multi, slot, keepConnection, CURLAUTH_BASIC);
  const HttpProxy& proxy = *request.proxy;
  const unsigned long known = KnownProxySchemes(proxy.host, proxy.port, proxy.userName);
  const unsigned long asked = known != 0 ? known : CURLAUTH_BASIC | ProxySchemesBeyondBasic();
  HttpResult result = Perform(request, h, multi, slot, keepConnection, asked);
  const unsigned long wanted = AskedFor(OfferedProxySchemes(h));
  if (wanted != 0 && wanted != known)
    RememberProxySchemes(proxy.host, proxy.port, proxy.userName, wanted);
  if (!result.proxyRefused || known == 0 || wanted == 0 || wanted == known) return result;
  return Perform(request, h, multi, slot, keepConnection, wanted);
}

}  // namespace

HttpResult PerformHttpRequest(const HttpRequest& request) {
  EnsureLibrariesInitialised();
  // The slot outlives the handles, and so the connection and its TLS context.
  PeerCheckSlot slot;
  CurlMultiPtr multi(curl_multi_init());
  CurlEasyPtr easy(curl_easy_init());
  if (!easy || !multi) return Failure("libcurl could not start a transfer");
  return PerformThroughProxy(request, easy.get(), multi.get(), slot, false);
}

struct HttpClient::Impl {
  PeerCheckSlot slot;  // declared first: it outlives the kept connection
  CurlMultiPtr multi{curl_multi_init()};
  CurlEasyPtr easy{curl_easy_init()};
};

HttpClient::HttpClient() {
  EnsureLibrariesInitialised();
  impl_ = std::make_unique<Impl>();
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::perform(const HttpRequest& request) {
  if (!impl_->easy || !impl_->multi) return Failure("libcurl could not start a transfer");
  return PerformThroughProxy(request, impl_->easy.get(), impl_->multi.get(), impl_->slot, true);
}

TlsHandshakeCounts GetTlsHandshakeCounts() {
  return {gTlsContexts.load(), gPreloadedCertificates.load(), gPeerChecks.load()};
}

}  // namespace qerlin::platform
