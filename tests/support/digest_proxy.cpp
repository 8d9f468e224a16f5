#include "support/digest_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "support/test_support.h"

namespace qerlin::test {

namespace {

constexpr const char* kRealm = "qerlin-proxy";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The name=value fields of a "Digest ..." value, quotes taken off.
std::map<std::string, std::string> DigestFields(const std::string& value) {
  // Skips the scheme word up to the first space, then reads name=value pairs split by commas and
  // spaces; names are lower-cased, and quoted values keep their commas, so Digest username="jan",
  // qop=auth gives username jan and qop auth. A value with no space at all gives an empty map.
  std::map<std::string, std::string> fields;
  size_t at = value.find(' ');
  while (at != std::string::npos && at < value.size()) {
    while (at < value.size() && (value[at] == ' ' || value[at] == ',')) ++at;
    const size_t eq = value.find('=', at);
    if (eq == std::string::npos) break;
    const std::string name = Lower(value.substr(at, eq - at));
    std::string field;
    size_t end = eq + 1;
    if (end < value.size() && value[end] == '"') {
      const size_t close = value.find('"', end + 1);
      field = value.substr(end + 1, close - end - 1);
      end = close == std::string::npos ? value.size() : close + 1;
    } else {
      end = std::min(value.find(',', end), value.size());
      field = value.substr(eq + 1, end - eq - 1);
    }
    fields[name] = field;
    at = end;
  }
  return fields;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads into `buffered` until it holds a request head; returns the head and leaves what follows.
std::optional<std::string> ReadHead(int fd, std::string& buffered) {
  for (;;) {
    const size_t end = buffered.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The head keeps the CRLF of its last header line, which ParseHead needs to find that line's
      // end; the blank line is dropped and any bytes after it stay buffered for the body.
      std::string head = buffered.substr(0, end + 2);
      buffered.erase(0, end + 4);
      return head;
    }
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffered.append(chunk, static_cast<size_t>(n));
  }
}

bool ReadBody(int fd, std::string& buffered, size_t length, std::string& body) {
  while (buffered.size() < length) {
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered.append(chunk, static_cast<size_t>(n));
  }
  body = buffered.substr(0, length);
  buffered.erase(0, length);
  return true;
}

DigestProxy::Request ParseHead(const std::string& head) {
  DigestProxy::Request request;
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t space = line.find(' ');
  request.method = line.substr(0, space);
  request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
  // Each header line ends in CRLF, the last one included, so the loop steps past it and stops at
  // the head's end; lines with no colon are skipped.
  for (size_t at = lineEnd + 2; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    const std::string header = head.substr(at, end - at);
    const size_t colon = header.find(':');
    if (colon != std::string::npos) {
      const size_t value = header.find_first_not_of(' ', colon + 1);
      request.headers.emplace(Lower(header.substr(0, colon)),
                              value == std::string::npos ? "" : header.substr(value));
    }
    at = end + 2;
  }
  return request;
}

// The port of "127.0.0.1:<port>" (a CONNECT target) or "http://127.0.0.1:<port>/..." (a plain
// request's); 0 for any other host. `path` receives a plain request's path.
int LoopbackPortOf(const std::string& target, std::string& path) {
  std::string rest = target;
  if (rest.rfind("http://", 0) == 0) rest.erase(0, 7);
  const size_t slash = rest.find('/');
  path = slash == std::string::npos ? "/" : rest.substr(slash);
  const std::string authority = rest.substr(0, slash);
  if (authority.rfind("127.0.0.1:", 0) != 0) return 0;
  return std::atoi(authority.c_str() + 10);
}

// Copies bytes both ways until either side closes.
void Relay(int client, int upstream) {
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char chunk[16384];
  for (;;) {
    // Waits without a timeout; the destructor's shutdown of both tracked sockets is what wakes it
    // when the proxy stops.
    if (poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = recv(fds[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      if (!SendAll(fds[1 - i].fd, std::string(chunk, static_cast<size_t>(n)))) return;
    }
  }
}

std::string Answer(int status, const std::string& reason, const std::string& headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
         "Content-Length: 0\r\n\r\n";
}

}  // namespace

bool DigestAnswerIsRight(const std::string& authorization, const std::string& method,
                         const std::string& user, const std::string& password,
                         const std::string& realm, const std::string& nonce) {
  // Only a Digest answer can match, and its user, realm and nonce must equal the ones this proxy
  // issued.
  if (authorization.rfind("Digest ", 0) != 0) return false;
  std::map<std::string, std::string> f = DigestFields(authorization);
  if (f["username"] != user || f["realm"] != realm || f["nonce"] != nonce) return false;
  const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = Md5Hex(method + ":" + f["uri"]);
  // With qop, the nonce count, client nonce and qop sit between the nonce and HA2; without it only
  // the nonce does.
  const std::string expected = f["qop"].empty() ? Md5Hex(ha1 + ":" + nonce + ":" + ha2)
                                                : Md5Hex(ha1 + ":" + nonce + ":" + f["nc"] + ":" +
                                                         f["cnonce"] + ":" + f["qop"] + ":" + ha2);
  return f["response"] == expected;
}

std::string DigestProxy::Request::header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

std::string DigestProxy::Request::authorizationScheme() const {
  const std::string value = header("proxy-authorization");
  return value.substr(0, value.find(' '));
}

DigestProxy::DigestProxy(Options options)
    : options_(std::move(options)),
      nonce_(Md5Hex(std::to_string(reinterpret_cast<uintptr_t>(this)))) {
  listener_ = ListenOnLoopback(port_);
  acceptor_ = std::thread([this] { accept(); });
}

DigestProxy::~DigestProxy() {
  // Set before the listener is shut down so track() refuses every socket from here on; the
  // shutdown then makes accept4 fail and the acceptor return.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  {
    std::lock_guard guard(mutex_);
    // Under the same mutex as track(), so each socket is either shut down here or was refused
    // there; shutdown wakes the recv or poll its thread is blocked in.
    for (const int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  // Read without the lock because the acceptor, the only thread that adds to it, has already been
  // joined.
  for (std::thread& connection : connections_) connection.join();
}

std::string DigestProxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<DigestProxy::Request> DigestProxy::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

// Counts recorded requests by the first word of their proxy-authorization, so an empty scheme
// counts those sent without credentials.
int DigestProxy::withScheme(const std::string& scheme) const {
  const std::vector<Request> all = requests();
  return static_cast<int>(std::count_if(
      all.begin(), all.end(), [&](const Request& r) { return r.authorizationScheme() == scheme; }));
}

int DigestProxy::answered(int answer) const {
  const std::vector<Request> all = requests();
  return static_cast<int>(
      std::count_if(all.begin(), all.end(), [&](const Request& r) { return r.answer == answer; }));
}

void DigestProxy::record(Request request) {
  std::lock_guard guard(mutex_);
  requests_.push_back(std::move(request));
}

bool DigestProxy::track(int fd) {
  std::lock_guard guard(mutex_);
  if (stopping_) return false;
  open_.insert(fd);
  return true;
}

void DigestProxy::untrack(int fd) {
  {
    std::lock_guard guard(mutex_);
    open_.erase(fd);
  }
  close(fd);
}

void DigestProxy::accept() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    if (!track(client)) {
      close(client);
      return;
    }
    std::lock_guard guard(mutex_);
    connections_.emplace_back([this, client] {
      serve(client);
      untrack(client);
    });
  }
}

std::string DigestProxy::challenge() const {
  const std::string basic = "Proxy-Authenticate: Basic realm=\"" + std::string(kRealm) + "\"\r\n";
  if (options_.basicOnly) return basic;
  const std::string digest = "Proxy-Authenticate: Digest realm=\"" + std::string(kRealm) +
                             "\", nonce=\"" + nonce_ + "\", qop=\"auth\", algorithm=MD5\r\n";
  return options_.offerBasicToo ? digest + basic : digest;
}

bool DigestProxy::authorised(const Request& request) const {
  const std::string given = request.header("proxy-authorization");
  // Without basicOnly only a Digest answer passes, even when Basic was offered too.
  if (!options_.basicOnly)
    return DigestAnswerIsRight(given, request.method, options_.user, options_.password, kRealm,
                               nonce_);
  const std::string pair = options_.user + ":" + options_.password;
  // Room for the Base64 of the pair plus the terminating NUL that EVP_EncodeBlock writes:
  // "jan:tajne" is 9 bytes, giving 12 characters in a 13-byte buffer, cut back to 12.
  std::string encoded(4 * ((pair.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(pair.data()),
                                     static_cast<int>(pair.size()));
  encoded.resize(static_cast<size_t>(length));
  return given == "Basic " + encoded;
}

void DigestProxy::serve(int client) {
  const std::string challenge = this->challenge();
  std::string buffered;
  for (;;) {
    const std::optional<std::string> head = ReadHead(client, buffered);
    if (!head) return;
    Request request = ParseHead(*head);
    std::string body;
    const std::string length = request.header("content-length");
    // The body named by Content-Length is read before any answer, so a refused request's body does
    // not spill into the next head.
    if (!length.empty() && !ReadBody(client, buffered, std::stoul(length), body)) return;
    if (!authorised(request)) {
      request.answer = 407;
      record(request);
      if (!SendAll(client, Answer(407, "Proxy Authentication Required", challenge))) return;
      // After a 407 the connection stays open for the retry with credentials.
      continue;
    }
    std::string path;
    const int port = LoopbackPortOf(request.target, path);
    if (port == 0) {
      request.answer = 403;
      record(request);
      SendAll(client, Answer(403, "Forbidden"));
      return;
    }
    const int upstream = ConnectToLoopback(port);
    request.answer = upstream < 0 ? 502 : 200;
    record(request);
    if (upstream < 0) {
      SendAll(client, Answer(502, "Bad Gateway"));
      return;
    }
    if (!track(upstream)) {
      close(upstream);
      return;
    }
    bool ready = false;
    if (request.method == "CONNECT") {
      // Bytes the client sent past the CONNECT head are passed on before relaying starts.
      ready = SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
              (buffered.empty() || SendAll(upstream, buffered));
    } else {
      // The absolute target becomes its path, the proxy's own headers and Connection are dropped,
      // and connection: close makes the upstream end after one answer so that Relay returns.
      std::string forwarded = request.method + " " + path + " HTTP/1.1\r\n";
      for (const auto& [name, value] : request.headers) {
        if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection")
          continue;
        forwarded += name + ": " + value + "\r\n";
      }
      ready = SendAll(upstream, forwarded + "connection: close\r\n\r\n" + body);
    }
    if (ready) Relay(client, upstream);
    // Only the upstream is closed here; the client socket is untracked and closed by the thread
    // that runs serve.
    untrack(upstream);
    return;
  }
}

}  // namespace qerlin::test
