// Clients of CreateHTTP against HTTP servers and proxies of the test's own on 127.0.0.1.
#include "settings/create_http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asking_proxy.h"
#include "fake_prompt.h"
#include "loopback_server.h"
#include "settings/http_auth.h"
#include "settings/proxy_address.h"
#include "support/digest_proxy.h"
#include "support/proxy_free_environment.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "support/tinyproxy.h"

namespace qerlin::settings {
namespace {

// Builds settings that choose an own proxy. The address goes through FProxy.SetAsString, the user
// and password are stored as given, and FUseUserProxy is set. FIgnoreProxy is left untouched, so
// callers that want no proxy set it afterwards.
THaldenLIBInternetSettings OwnProxy(const std::string& address, const std::string& user = "",
                                    const std::string& password = "") {
  THaldenLIBInternetSettings settings;
  settings.FProxy.SetAsString(address);
  settings.FUserName = user;
  settings.FPassword = password;
  settings.FUseUserProxy = true;
  return settings;
}

using CreateHTTPProxy = test::ProxyFreeEnvironment;

// Each case resets http_proxy and https_proxy before building a client, while no_proxy stays set
// for the whole test. Null settings and ignoring settings expect no server at all. Default
// settings expect the environment's entry for the client's kind.
TEST_F(CreateHTTPProxy, TakesTheProxyOfTheChosenBranch) {
  // Set once for every case. Only the "system" cases expect it copied into NoProxy, which shows
  // that the other branches do not read the environment.
  setenv("no_proxy", "localhost,.internal", 1);
  // These settings carry an address and credentials on purpose: the expected empty server and user
  // show that FIgnoreProxy wins over both.
  THaldenLIBInternetSettings ignoring = OwnProxy("a:1", "u", "p");
  ignoring.FIgnoreProxy = true;
  THaldenLIBInternetSettings none;
  THaldenLIBInternetSettings system;
  struct Case {
    const char* name;
    const THaldenLIBInternetSettings* settings;
    bool forHTTPS;
    const char* environment;  // http_proxy and https_proxy, "http|https"
    const char* server;
    int32_t port;
    const char* user;
    const char* noProxy;
  } cases[] = {
      {"no settings", nullptr, false, "e:1|e:2", "", 0, "", ""},
      {"no proxy", &ignoring, false, "e:1|e:2", "", 0, "", ""},
      {"nothing chosen, none in the system", &none, false, "|", "", 0, "", ""},
      {"system, http pair", &system, false, "e:1|f:2", "e", 1, "", "localhost,.internal"},
      {"system, https pair", &system, true, "e:1|f:2", "f", 2, "", "localhost,.internal"},
      {"system, one proxy", &system, true, "e:1|", "e", 1, "", "localhost,.internal"},
  };
  for (const Case& c : cases) {
    const std::string environment = c.environment;
    // The string is split at its bar: "e:1|f:2" gives http "e:1" and https "f:2", "e:1|" gives an
    // empty https that stays unset, and "|" leaves both unset.
    const std::string http = environment.substr(0, environment.find('|'));
    const std::string https = environment.substr(environment.find('|') + 1);
    // Both are cleared first so that a value from the previous case cannot carry into this one.
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    if (!http.empty()) setenv("http_proxy", http.c_str(), 1);
    if (!https.empty()) setenv("https_proxy", https.c_str(), 1);
    // Only the proxy parameters of the new client are read; no request is sent. In "system, one
    // proxy" the HTTPS client has no https_proxy and expects e:1, so the http entry serves both
    // kinds.
    const platform::ProxyParameters params = CreateHTTP(c.settings, c.forHTTPS)->ProxyParams();
    EXPECT_EQ(params.ProxyServer, c.server) << c.name;
    EXPECT_EQ(params.ProxyPort, c.port) << c.name;
    EXPECT_EQ(params.ProxyUsername, c.user) << c.name;
    EXPECT_EQ(params.NoProxy, c.noProxy) << c.name;
  }
}

// An own proxy that names no port is refused as the gateway's records refuse it: its client fails
// every request with the reason.
TEST_F(CreateHTTPProxy, TheOwnProxyUsesItsPairForTheKindOfClientAndItsCredentials) {
  // Set so that the cases can show it has no effect: every case expects an empty NoProxy and never
  // the server e.
  setenv("http_proxy", "e:1", 1);
  setenv("no_proxy", "localhost", 1);
  struct Case {
    const char* address;
    bool forHTTPS;
    const char* server;
    int32_t port;
    const char* refusal;
  } cases[] = {
      {"a:8080", false, "a", 8080, ""},
      {"a:8080", true, "a", 8080, ""},
      {"http=a:1;https=b:2", false, "a", 1, ""},
      {"http=a:1;https=b:2", true, "b", 2, ""},
      {"http=a:1;https=", true, "a", 1, ""},
      {"a", false, "", 0, kBadProxyPortText},
      {"a:port", false, "", 0, kBadProxyPortText},
  };
  // For "http=a:1;https=b:2" the client's kind picks the entry, and "http=a:1;https=" with an
  // empty https entry falls back to a:1. "a" and "a:port" name no usable port, so server and port
  // stay empty and Refusal carries kBadProxyPortText.
  for (const Case& c : cases) {
    const THaldenLIBInternetSettings settings = OwnProxy(c.address, "jan", "tajne");
    const platform::ProxyParameters params = CreateHTTP(&settings, c.forHTTPS)->ProxyParams();
    EXPECT_EQ(params.ProxyServer, c.server) << c.address;
    EXPECT_EQ(params.ProxyPort, c.port) << c.address;
    EXPECT_EQ(params.Refusal, c.refusal) << c.address;
    // Expected on in every case, the refused ones included.
    EXPECT_TRUE(params.BasicAuthentication);
    // A refused proxy loses its credentials too: *c.refusal is nonzero only when the refusal text
    // is non-empty.
    EXPECT_EQ(params.ProxyUsername, *c.refusal ? "" : "jan");
    EXPECT_EQ(params.ProxyPassword, *c.refusal ? "" : "tajne");
    EXPECT_EQ(params.NoProxy, "") << "the environment has no say over the own proxy";
  }
}

// registry_ belongs to the fixture. A ProxyEnable value that is no integer is not swallowed:
// CreateHTTP itself throws std::runtime_error.
TEST_F(CreateHTTPProxy, ASystemRegistryValueThatIsNoIntegerReachesTheCaller) {
  registry_.createKey(kSystemProxyKey);
  registry_.writeString(kSystemProxyKey, "ProxyEnable", "on");
  THaldenLIBInternetSettings settings;
  EXPECT_THROW(CreateHTTP(&settings, false), std::runtime_error);
}

// --- On the wire ----------------------------------------------------------------------------

class CreateHTTPWire : public test::ProxyFreeEnvironment {
 protected:
  // Routes on the exact target, and every other target, /none included, gets 404 "missing".
  // /echo-cookie returns the request's Cookie header as its body, so a test can read what the
  // client sent. /loop redirects to itself without end.
  static test::Answer Serve(const test::SeenRequest& request) {
    const std::string& target = request.target;
    if (target == "/page") return {200, "page", {}};
    if (target == "/set-cookie") return {200, "set", {{"Set-Cookie", "session=abc; Path=/"}}};
    if (target == "/echo-cookie") return {200, request.header("cookie"), {}};
    if (target == "/redirect") return {302, "", {{"Location", "/page"}}};
    if (target == "/to-file") return {302, "", {{"Location", "file:///etc/passwd"}}};
    if (target == "/loop") return {302, "", {{"Location", "/loop"}}};
    return {404, "missing", {}};
  }

  // Records every request it receives; the tests count and inspect them through requests().
  test::LoopbackServer server_{Serve};
};

// A null settings pointer gives a direct client. Each of the two fixed headers must appear exactly
// once, and none of the listed optional headers may be sent at all.
TEST_F(CreateHTTPWire, RequestsCarryTheFixedHeadersAndNothingElseOfTheirOwn) {
  const auto client = CreateHTTP(nullptr, false);
  const platform::TMainIdHTTP::Response response = client->Get(server_.origin() + "/page");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "page");

  // Exactly one request means the client made no extra request or retry of its own.
  ASSERT_EQ(server_.requests().size(), 1u);
  const test::SeenRequest seen = server_.requests().front();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.header("accept"), "text/html, */*");
  EXPECT_EQ(seen.header("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
  // count() checks that the header went out exactly once, not only that some value matched.
  EXPECT_EQ(seen.headers.count("accept"), 1u);
  EXPECT_EQ(seen.headers.count("user-agent"), 1u);
  for (const char* absent :
       {"range", "content-length", "authorization", "proxy-authorization", "cookie", "expect"})
    EXPECT_FALSE(seen.has(absent)) << absent;
}

// The cookie set by the first response returns on the same client's next request. A fresh client
// sends none, so each client keeps its own cookies.
TEST_F(CreateHTTPWire, CookiesStayWithTheirClient) {
  const auto client = CreateHTTP(nullptr, false);
  client->Get(server_.origin() + "/set-cookie");
  EXPECT_EQ(client->Get(server_.origin() + "/echo-cookie").body, "session=abc");
  EXPECT_EQ(CreateHTTP(nullptr, false)->Get(server_.origin() + "/echo-cookie").body, "");
}

TEST_F(CreateHTTPWire, RedirectsAreFollowedOnlyToHttpAndOnlySoFar) {
  const auto client = CreateHTTP(nullptr, false);
  const platform::TMainIdHTTP::Response followed = client->Get(server_.origin() + "/redirect");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "page");

  // A redirect to a file URL throws, and so does a file URL given directly. A 404, by contrast,
  // comes back as a status rather than as an exception.
  EXPECT_THROW(client->Get(server_.origin() + "/to-file"), platform::HttpRequestError);
  // Counting from here keeps the requests of earlier calls out of the loop's tally. The loop
  // target is requested kMaxRedirects + 1 times: the first request plus each redirect followed,
  // after which the client throws.
  const size_t before = server_.requests().size();
  EXPECT_THROW(client->Get(server_.origin() + "/loop"), platform::HttpRequestError);
  EXPECT_EQ(server_.requests().size() - before,
            static_cast<size_t>(platform::TMainIdHTTP::kMaxRedirects) + 1);
  EXPECT_THROW(client->Get("file:///etc/passwd"), platform::HttpRequestError);
  EXPECT_EQ(client->Get(server_.origin() + "/none").status, 404);
}

// An HTTPS server on 127.0.0.1 whose certificate is signed by nobody anyone trusts.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer() {
    test::CertificateOptions options;
    options.commonName = "127.0.0.1";
    options.ipAddresses = {"127.0.0.1"};
    const test::TestCertificate certificate = test::IssueCertificate(options, nullptr);
    test::WriteText(dir_.path() / "server.pem", certificate.certificatePem());
    test::WriteText(dir_.path() / "server.key", certificate.privateKeyPem());
    server_ = std::make_unique<test::LoopbackServer>((dir_.path() / "server.pem").string(),
                                                     (dir_.path() / "server.key").string());
  }
  test::LoopbackServer& server() { return *server_; }

 private:
  // Declared before server_, so the folder and its files are destroyed only after the server that
  // reads them.
  test::TempDir dir_;
  std::unique_ptr<test::LoopbackServer> server_;
};

// Passes only if Get throws HttpRequestError with "certificate" in its message. A response of any
// status is recorded as a failure, and other exception types leave the test.
void ExpectCertificateRefused(platform::TMainIdHTTP& client, const std::string& url) {
  try {
    client.Get(url);
    ADD_FAILURE() << "an untrusted server was accepted";
  } catch (const platform::HttpRequestError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
}

// The server's request list must stay empty: the handshake is refused before any HTTP request is
// sent.
TEST_F(CreateHTTPWire, AServerWhoseCertificateNobodyTrustsIsRefused) {
  UntrustedTlsServer tls;
  ExpectCertificateRefused(*CreateHTTP(nullptr, false), tls.server().origin() + "/page");
  EXPECT_TRUE(tls.server().requests().empty());
}

// --- Through a proxy ------------------------------------------------------------------------

class CreateHTTPThroughProxy : public CreateHTTPWire {
 protected:
  // The base SetUp runs before the tinyproxy check, so a skipped test still has a fully set-up
  // base fixture for TearDown.
  void SetUp() override {
    CreateHTTPWire::SetUp();
    if (!test::TinyProxy::Installed())
      GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
  }
  // Clears the login prompt factory before the base tears down, so a prompt installed by one test
  // cannot answer in a later one.
  void TearDown() override {
    SetLoginPromptFactory({});
    CreateHTTPWire::TearDown();
  }

  std::string pageUrl() const { return server_.origin() + "/page"; }
  static std::string ProxyAddress(const test::TinyProxy& proxy) {
    return "127.0.0.1:" + std::to_string(proxy.port());
  }

  // Holds each test's tinyproxy files; its path is given to the TinyProxy constructor.
  test::TempDir dir_;
};

TEST_F(CreateHTTPThroughProxy, NoProxyKeepsTheEnvironmentsProxyOut) {
  test::TinyProxy proxy(dir_.path());
  ASSERT_TRUE(proxy.running()) << proxy.output();
  setenv("http_proxy", ("http://" + ProxyAddress(proxy)).c_str(), 1);

  THaldenLIBInternetSettings ignoring = OwnProxy(ProxyAddress(proxy));
  ignoring.FIgnoreProxy = true;
  EXPECT_EQ(CreateHTTP(&ignoring, false)->Get(pageUrl()).body, "page");
  EXPECT_EQ(CreateHTTP(nullptr, false)->Get(pageUrl()).body, "page");
  // Zero means the proxy handled neither of the first two downloads.
  EXPECT_EQ(proxy.requestsContaining(pageUrl()), 0) << proxy.log();

  // Without a choice the system proxy (from the environment) carries the request...
  THaldenLIBInternetSettings system;
  EXPECT_EQ(CreateHTTP(&system, false)->Get(pageUrl()).body, "page");
  EXPECT_EQ(proxy.requestsContaining(pageUrl()), 1) << proxy.log();
  // ...except to the hosts of no_proxy.
  setenv("no_proxy", "127.0.0.1", 1);
  EXPECT_EQ(CreateHTTP(&system, false)->Get(pageUrl()).body, "page");
  EXPECT_EQ(proxy.requestsContaining(pageUrl()), 1) << proxy.log();
  // Four requests in all: two direct, one through the proxy and one direct because of no_proxy.
  EXPECT_EQ(server_.requests().size(), 4u);
}

// The proxy wants jan:tajne. The right credentials get the page after two proxy requests. The
// wrong ones never get through, so the server's total stays at one.
TEST_F(CreateHTTPThroughProxy, TheOwnProxyGetsTheSettingsCredentials) {
  test::TinyProxy proxy(dir_.path(), "jan", "tajne");
  ASSERT_TRUE(proxy.running()) << proxy.output();

  const THaldenLIBInternetSettings right = OwnProxy(ProxyAddress(proxy), "jan", "tajne");
  const platform::TMainIdHTTP::Response response = CreateHTTP(&right, false)->Get(pageUrl());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "page");
  // Asked once without credentials: they go out only after the proxy's 407 named Basic.
  EXPECT_EQ(proxy.requestsContaining(pageUrl()), 2) << proxy.log();
  // The proxy takes its credentials; the server never sees them.
  EXPECT_FALSE(server_.requests().back().has("proxy-authorization"));

  // Wrong credentials get no page (tinyproxy refuses them with its own status).
  const THaldenLIBInternetSettings wrong = OwnProxy(ProxyAddress(proxy), "jan", "zle");
  // The wrong credentials may end either in a non-200 status or in HttpRequestError. Both are
  // accepted; what counts is that the server sees no second request.
  try {
    EXPECT_NE(CreateHTTP(&wrong, false)->Get(pageUrl()).status, 200);
  } catch (const platform::HttpRequestError&) {
  }
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The settings carry no credentials, so the proxy's refusal makes the installed prompt ask once.
// The next client of the same proxy starts with the stored login and asks nothing. A client of
// another proxy starts with none and empties the store.
TEST_F(CreateHTTPThroughProxy, AProxyThatAsksGetsThePromptsAnswerWhichLaterClientsReuse) {
  test::TinyProxy proxy(dir_.path(), "jan", "tajne");
  ASSERT_TRUE(proxy.running()) << proxy.output();
  auto prompt = std::make_shared<test::FakePrompt>("jan", "tajne", true);
  // Keeps the fake prompt installed until the end of the test; TearDown clears the factory as
  // well.
  test::PromptInstalled installed(prompt);

  const THaldenLIBInternetSettings settings = OwnProxy(ProxyAddress(proxy));
  EXPECT_EQ(CreateHTTP(&settings, false)->Get(pageUrl()).body, "page");
  EXPECT_EQ(prompt->asked(), 1);
  // The prompt's text ends with the proxy address exactly as given in the settings, host:port.
  EXPECT_EQ(prompt->text(), "Wpisz dane dostępu do serwera proxy: " + ProxyAddress(proxy));
  ASSERT_TRUE(ModuleHTTPAuth());
  EXPECT_EQ(ModuleHTTPAuth()->login(), "jan");

  // The next client of the same proxy starts with the stored credentials.
  const auto next = CreateHTTP(&settings, false);
  // The stored login is already in the parameters when the client is built, before any request.
  EXPECT_EQ(next->ProxyParams().ProxyUsername, "jan");
  EXPECT_EQ(next->Get(pageUrl()).body, "page");
  EXPECT_EQ(prompt->asked(), 1);

  // A client of another proxy gets none, and the store forgets them.
  const THaldenLIBInternetSettings other = OwnProxy("127.0.0.1:1");
  // Building a client of another proxy is enough to empty the store: login() reads "" right
  // afterwards, with no request sent.
  EXPECT_EQ(CreateHTTP(&other, false)->ProxyParams().ProxyUsername, "");
  EXPECT_EQ(ModuleHTTPAuth()->login(), "");
}

// The HTTPS target is reached through CONNECT, and a 407 to the CONNECT asks the prompt as well.
// Once past the proxy, the untrusted certificate still ends the request, and the TLS server
// receives no HTTP request.
TEST_F(CreateHTTPThroughProxy, ARefusedTunnelToAnHttpsServerAlsoAsksThePrompt) {
  test::TinyProxy proxy(dir_.path(), "jan", "tajne");
  ASSERT_TRUE(proxy.running()) << proxy.output();
  auto prompt = std::make_shared<test::FakePrompt>("jan", "tajne", true);
  test::PromptInstalled installed(prompt);
  UntrustedTlsServer tls;

  const THaldenLIBInternetSettings settings = OwnProxy(ProxyAddress(proxy));
  // Through the tunnel the server's certificate is still checked, and refused.
  ExpectCertificateRefused(*CreateHTTP(&settings, false), tls.server().origin() + "/page");
  EXPECT_EQ(prompt->asked(), 1);
  // Without credentials, with the prompt's answer (but none before the proxy named Basic), then in
  // Basic.
  EXPECT_EQ(proxy.requestsContaining("CONNECT 127.0.0.1:" + std::to_string(tls.server().port())), 3)
      << proxy.log();
  EXPECT_TRUE(tls.server().requests().empty());
}

// A proxy that keeps refusing ends the request with an error and leaves no credentials stored.
// The first answer of the prompt waits for the proxy's 407 to name Basic; later ones go in Basic
// at once.
TEST_F(CreateHTTPProxy, ARefusingProxyEndsTheRequestAndTheCredentialsAreForgotten) {
  // AskingProxy answers every request by itself, so each request of the client counts once in
  // proxy.requests().
  test::LoopbackServer proxy(test::AskingProxy);
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    std::shared_ptr<test::FakePrompt> prompt;  // null: none installed
    int asked;
    size_t requests;
    const char* text;  // the words of every request of the library for the refusal
  } cases[] = {
      {"no prompt", nullptr, 0, 1, "Serwer proxy wymaga nazwy użytkownika i hasła."},
      {"declined", std::make_shared<test::FakePrompt>("jan", "tajne", false), 1, 1,
       "Serwer proxy wymaga nazwy użytkownika i hasła."},
      {"wrong answer", std::make_shared<test::FakePrompt>("jan", "zle", true),
       platform::TMainIdHTTP::kMaxProxyAuthRetries, platform::TMainIdHTTP::kMaxProxyAuthRetries + 2,
       "Serwer proxy odrzucił nazwę użytkownika lub hasło."},
  };
  // Each case counts from its own starting point, since the proxy lives across all cases. The
  // CONNECT test took three requests for one answer, and here each further wrong answer adds one
  // more request. That gives kMaxProxyAuthRetries + 2 requests for kMaxProxyAuthRetries answers.
  for (const Case& c : cases) {
    const size_t before = proxy.requests().size();
    std::unique_ptr<test::PromptInstalled> installed;
    // Installs a prompt only for the cases that have one; the unique_ptr removes it at the end of
    // each iteration.
    if (c.prompt) installed = std::make_unique<test::PromptInstalled>(c.prompt);
    const THaldenLIBInternetSettings settings = OwnProxy(address);
    try {
      // The URL only names a target: AskingProxy never forwards, so port 9 is never contacted.
      CreateHTTP(&settings, false)->Get("http://127.0.0.1:9/schema.xsd");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const platform::HttpRequestError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;
    }
    if (c.prompt) {
      EXPECT_EQ(c.prompt->asked(), c.asked) << c.name;
    }
    EXPECT_EQ(proxy.requests().size() - before, c.requests) << c.name;
    // After every failed request the store is empty, even when the prompt gave an answer.
    EXPECT_EQ(ModuleHTTPAuth()->login(), "") << c.name;
  }

  // A right answer gets through after one refusal.
  auto prompt = std::make_shared<test::FakePrompt>("jan", "tajne", true);
  test::PromptInstalled installed(prompt);
  const THaldenLIBInternetSettings settings = OwnProxy(address);
  // The body "through" is AskingProxy's answer to a request with the right Basic header.
  EXPECT_EQ(CreateHTTP(&settings, false)->Get("http://127.0.0.1:9/schema.xsd").body, "through");
  EXPECT_EQ(ModuleHTTPAuth()->login(), "jan");
}

// --- One way to every proxy ------------------------------------------------------------------

// A listener on 127.0.0.1 that keeps the first bytes of each connection and closes it: it shows
// in which protocol a client speaks to it.
class FirstBytes {
 public:
  // ListenOnLoopback opens the socket and fills port_. A thread then accepts connections one at a
  // time, keeps up to 64 bytes from a single recv and closes each connection. It ends when accept
  // fails.
  FirstBytes() {
    fd_ = test::ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[64];
        // A single recv is enough, because the tests compare only the first byte.
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n > 0) {
          // seen_ is shared with seen(), which runs on the test's thread, so both lock the mutex.
          std::lock_guard guard(mutex_);
          seen_.emplace_back(buffer, static_cast<size_t>(n));
        }
        close(client);
      }
    });
  }
  // shutdown makes the blocked accept fail so that the thread returns and can be joined. The
  // descriptor is closed only after the join, so the thread never sees a closed descriptor.
  ~FirstBytes() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> seen() const {
    std::lock_guard guard(mutex_);
    return seen_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Mutable so that the const seen() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

// The system's proxy from the environment is spoken to in the scheme its address names; one in a
// scheme the library does not speak fails the download with the reason, never going direct.
TEST_F(CreateHTTPWire, TheEnvironmentsProxyIsSpokenToInItsScheme) {
  // The SOCKS cases expect their protocol's version number as the first byte.
  struct Case {
    const char* scheme;
    char firstByte;     // of what the proxy receives; 0: nothing may reach it
    const char* error;  // what the failure says, when it says it in the library's words
  } cases[] = {
      {"socks4", 0x04, nullptr},
      {"socks4a", 0x04, nullptr},
      {"socks5", 0x05, nullptr},
      {"socks5h", 0x05, nullptr},
      {"https", 0x16, nullptr},  // a TLS handshake with the proxy itself
      {"ftp", 0,
       "Nieobsługiwany rodzaj serwera proxy w zmiennej http_proxy (obsługiwane: http, https, "
       "socks4, socks4a, socks5, socks5h)."},
  };
  THaldenLIBInternetSettings system;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    // A fresh listener for each case, so seen() holds only this case's connections.
    FirstBytes proxy;
    setenv("http_proxy",
           (std::string(c.scheme) + "://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    try {
      // The listener closes every connection, so every case must end in HttpRequestError. Its text
      // is compared only where the case gives one.
      CreateHTTP(&system, false)->Get(server_.origin() + "/page");
      ADD_FAILURE() << "the download got through a proxy that answers nothing";
    } catch (const platform::HttpRequestError& e) {
      if (c.error) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
    const std::vector<std::string> seen = proxy.seen();
    // For ftp nothing may reach the listener: the scheme is refused before any connection is made.
    if (c.firstByte == 0) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen.front().front(), c.firstByte) << seen.front();
    }
  }
  // The origin server must stay untouched across all cases, so no scheme fell back to a direct
  // download.
  EXPECT_TRUE(server_.requests().empty()) << "a download went around the proxy";
}

// Downloads through a proxy that wants Digest: the own proxy with the settings' credentials, and
// the environment's with those of its address (percent-encoded there). No download sends Basic,
// not even the first, and the server never sees the credentials.
TEST_F(CreateHTTPWire, ADigestProxyCarriesEveryDownloadAndNeverHearsBasic) {
  // The same checks run twice: first with the credentials in the settings, then in the proxy URL,
  // where the password's ':' and '@' are written %3A and %40. In each round three fresh clients
  // download once each.
  for (const bool fromEnvironment : {false, true}) {
    SCOPED_TRACE(fromEnvironment ? "environment" : "own proxy");
    test::DigestProxy proxy({"ewa", "Ewa:PW@1"});
    THaldenLIBInternetSettings settings;
    if (fromEnvironment) {
      setenv("http_proxy", ("http://ewa:Ewa%3APW%401@" + proxy.address()).c_str(), 1);
    } else {
      settings = OwnProxy(proxy.address(), "ewa", "Ewa:PW@1");
    }
    const size_t before = server_.requests().size();
    for (int download = 0; download < 3; ++download)
      EXPECT_EQ(CreateHTTP(&settings, false)->Get(server_.origin() + "/page").body, "page");
    EXPECT_EQ(server_.requests().size() - before, 3u);
    // Covers every request the server has seen, those of the first round included.
    for (const test::SeenRequest& seen : server_.requests())
      EXPECT_FALSE(seen.has("proxy-authorization"));
    // The first request to the proxy carries no authorization scheme. With withScheme("Basic") at
    // zero, no request of the round sent Basic.
    EXPECT_EQ(proxy.requests().front().authorizationScheme(), "");
    EXPECT_EQ(proxy.withScheme("Basic"), 0);
    // Three 200 answers from the proxy, one for each download.
    EXPECT_EQ(proxy.answered(200), 3);
    // Cleared so that the environment's proxy ends with its round; the first round never set it.
    unsetenv("http_proxy");
  }
}

}  // namespace
}  // namespace qerlin::settings
